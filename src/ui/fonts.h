#pragma once
// The launcher window's and the stream overlay's fonts: a sans face that
// covers Latin and Cyrillic, regular and semibold (fontconfig's sans-serif on
// Linux, Segoe UI on Windows),
// with glyph ranges wide enough for every character the screens draw.
#include <string>

#include <imgui.h>

namespace ov::ui {

struct FontSet {
  ImFont* body = nullptr;      // 15 px regular, the default font
  ImFont* small = nullptr;     // 13 px regular: labels, secondary text
  ImFont* semibold = nullptr;  // 17 px semibold: card titles
  ImFont* title = nullptr;     // 22 px semibold: screen titles
};

// Path of a font file covering Latin and Cyrillic, regular or semibold
// (bold when the family has no semibold); empty when there is none.
std::string find_font_file(bool semibold);

// Zero-terminated ImGui range list: ImGui's default (Latin-1) and Cyrillic
// ranges plus the punctuation, arrows, shapes and symbols the texts use
// (— ◆ ▣ ▶ ⚙ ✓ ← ¢ …). Lives for the whole process.
const ImWchar* glyph_ranges();

// Adds the four fonts to `io.Fonts` at `scale` × their pixel sizes and makes
// the body font the default. A face that cannot be loaded is replaced by
// ImGui's built-in font (one warning naming `who`).
FontSet load_fonts(ImGuiIO& io, const char* who, float scale = 1.0f);

}  // namespace ov::ui
