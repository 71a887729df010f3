/*
 * Builds the launcher's ImGui fonts. load_fonts asks find_font_file for a regular and a semibold
 * face, then add_font registers four sizes of them, each with the glyph_ranges list. When a file
 * is missing, unreadable or rejected by ImGui, add_font falls back to ImGui's built-in font at the
 * same pixel size. One `warned` flag is shared across the four calls, so only one warning line is
 * logged. The body font becomes io.FontDefault.
 */
#include "ui/fonts.h"

#include <spdlog/spdlog.h>

#include <fstream>

namespace ov::ui {

const ImWchar* glyph_ranges() {
  // Static, so the array outlives every atlas build: ImGui keeps the pointer and reads the ranges
  // again when it builds the atlas.
  static const ImWchar ranges[] = {
      0x0020, 0x00FF,  // Basic Latin, Latin-1 (¢)
      0x0400, 0x052F,  // Cyrillic and its supplement
      0x2000, 0x206F,  // general punctuation (— …)
      0x20A0, 0x20CF,  // currency signs
      0x2190, 0x21FF,  // arrows (←)
      0x2500, 0x25FF,  // box drawing, block elements, geometric shapes (◆ ▣ ▶ ●)
      0x2600, 0x26FF,  // miscellaneous symbols (⚙)
      0x2700, 0x27BF,  // dingbats (✓)
      0xFFFD, 0xFFFD,  // replacement character
      0,
  };
  return ranges;
}

namespace {

// Always returns a font: the file's face when it opens and ImGui accepts it, otherwise the
// built-in font. `warned` is set on the first fallback so later calls stay quiet.
ImFont* add_font(ImGuiIO& io, const std::string& file, float px, const char* who, bool& warned) {
  // An empty path or an unopenable file goes straight to the fallback without calling ImGui's
  // loader.
  if (!file.empty() && std::ifstream(file).good()) {
    ImFontConfig config;
    // Rasterising at 2x in each direction gives smoother glyph edges, at the cost of a larger
    // atlas.
    config.OversampleH = 2;
    config.OversampleV = 2;
    if (ImFont* font = io.Fonts->AddFontFromFileTTF(file.c_str(), px, &config, glyph_ranges())) return font;
  }
  if (!warned) {
    spdlog::warn("{}: no font with Cyrillic found — using the built-in font", who);
    warned = true;
  }
  ImFontConfig config;
  // Without SizePixels the built-in font keeps its own size, so this keeps the fallback at the
  // requested height, e.g. 22 px for the title at scale 1.
  config.SizePixels = px;
  return io.Fonts->AddFontDefault(&config);
}

}  // namespace

FontSet load_fonts(ImGuiIO& io, const char* who, float scale) {
  const std::string regular = find_font_file(false);
  const std::string semibold = find_font_file(true);
  bool warned = false;
  FontSet set;
  set.body = add_font(io, regular, 15.0f * scale, who, warned);
  set.small = add_font(io, regular, 13.0f * scale, who, warned);
  // With no semibold face, the regular file is used for the semibold and title fonts, so those
  // still get the system face. At scale 1.5 they come out at 25.5 px and 33 px.
  set.semibold = add_font(io, semibold.empty() ? regular : semibold, 17.0f * scale, who, warned);
  set.title = add_font(io, semibold.empty() ? regular : semibold, 22.0f * scale, who, warned);
  io.FontDefault = set.body;
  return set;
}

}  // namespace ov::ui
