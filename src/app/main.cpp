#include "app/app.h"

// On Windows SDL's entry wrapper (SDL2main) renames main to SDL_main and
// hands it the command line converted from UTF-16 to UTF-8.
#include <SDL.h>

int main(int argc, char** argv) { return ov::app_main(argc, argv); }
