/*
 * Converts both strings to wide text and shows an ownerless modal error box; MessageBoxW returns
 * zero only when it fails.
 */
#include "platform/message_box.h"

#include "platform/wide_text.h"

#include <windows.h>

#include <string>

namespace ov {

bool show_error_box(const std::string& title, const std::string& text) {
  const std::wstring wide_title = widen(title);
  const std::wstring wide_text = widen(text);
  return ::MessageBoxW(nullptr, wide_text.c_str(), wide_title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND) != 0;
}

}  // namespace ov
