#pragma once
#include <string>

namespace ov {

// Modal error box without an owner window (SDL's simple message box).
// Returns false when no box could be shown (for example without a display).
bool show_error_box(const std::string& title, const std::string& text);

}  // namespace ov
