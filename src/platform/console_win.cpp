#include "platform/console.h"

#include <windows.h>

#include <cstdio>

namespace ov {

void attach_parent_console() {
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  // A GUI program's standard streams lead nowhere until pointed at the console;
  // streams already redirected by the parent (a pipe, a file) are kept.
  if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_UNKNOWN) std::freopen("CONOUT$", "w", stdout);
  if (GetFileType(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_UNKNOWN) std::freopen("CONOUT$", "w", stderr);
}

}  // namespace ov
