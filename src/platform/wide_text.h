#pragma once
// Windows only: the UTF-16 text the wide Windows calls take.
#include <string>

namespace ov {

// UTF-8 to UTF-16; invalid bytes become U+FFFD, empty or unconvertible text
// gives an empty string.
std::wstring widen(const std::string& text);

}  // namespace ov
