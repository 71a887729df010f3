#include "app/app.h"

int main(int argc, char** argv) { return ov::app_main(argc, argv); }
