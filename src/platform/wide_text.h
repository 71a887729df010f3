#pragma once
// Windows only: the UTF-16 text the wide Windows calls take, and back.
#include <string>

namespace ov {

// UTF-8 to UTF-16; invalid bytes become U+FFFD, empty or unconvertible text
// gives an empty string.
std::wstring widen(const std::string& text);
// UTF-16 to UTF-8 (for log lines); unpaired surrogates become U+FFFD.
std::string narrow(const std::wstring& text);

}  // namespace ov
