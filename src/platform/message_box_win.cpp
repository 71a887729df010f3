#include "platform/message_box.h"

#include <windows.h>

#include <string>

namespace ov {

namespace {

// UTF-8 to the UTF-16 the wide Windows calls take; invalid bytes become U+FFFD.
std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

}  // namespace

bool show_error_box(const std::string& title, const std::string& text) {
  const std::wstring wide_title = widen(title);
  const std::wstring wide_text = widen(text);
  return ::MessageBoxW(nullptr, wide_text.c_str(), wide_title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND) != 0;
}

}  // namespace ov
