// The launcher's font face on Linux: fontconfig's sans-serif choice, only
// when it covers Russian.
#include "ui/fonts.h"

#include <fontconfig/fontconfig.h>

namespace ov::ui {

// Asks fontconfig for its best sans-serif match at the requested weight, upright, for Russian and
// English. The match's file is kept only if that face itself lists Russian; otherwise the result
// is empty and load_fonts falls back.
std::string find_font_file(bool semibold) {
  if (!FcInit()) return {};
  std::string path;
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  FcPatternAddInteger(pattern, FC_WEIGHT, semibold ? FC_WEIGHT_SEMIBOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcLangSet* langs = FcLangSetCreate();
  FcLangSetAdd(langs, reinterpret_cast<const FcChar8*>("ru"));
  FcLangSetAdd(langs, reinterpret_cast<const FcChar8*>("en"));
  FcPatternAddLangSet(pattern, FC_LANG, langs);
  // Applies the configured substitution rules and then fills in unset defaults, both of which
  // FcFontMatch expects to have been done.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // The match is only the closest face, not necessarily one with Cyrillic, hence the language
  // check below.
  if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
    FcChar8* file = nullptr;
    FcLangSet* have = nullptr;
    // A face without Cyrillic would draw '?' for every Russian text.
    bool cyrillic = FcPatternGetLangSet(match, FC_LANG, 0, &have) == FcResultMatch &&
                    FcLangSetHasLang(have, reinterpret_cast<const FcChar8*>("ru")) == FcLangEqual;
    if (cyrillic && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
      // Copied before FcPatternDestroy, which frees the string `file` points into.
      path = reinterpret_cast<const char*>(file);
    }
    FcPatternDestroy(match);
  }
  // The pattern holds its own copy of the language set, so both are freed here.
  FcLangSetDestroy(langs);
  FcPatternDestroy(pattern);
  return path;
}

}  // namespace ov::ui
