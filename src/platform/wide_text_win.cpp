/*
 * Converts UTF-8 to UTF-16 by asking MultiByteToWideChar for the length first, then filling a
 * string of exactly that size.
 */
#include "platform/wide_text.h"

#include <windows.h>

namespace ov {

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

}  // namespace ov
