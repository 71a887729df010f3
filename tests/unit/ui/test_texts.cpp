// The launcher's text tables: every key in both languages, the English
// table and the Russian rows fixed by the product text, rows that stay the
// same, money formats, and glyph coverage of every character by the fonts.
#include "ui/texts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ui/fonts.h"
#include "ui/language.h"

namespace {

using namespace ov::ui;

// Tests change the process-wide current language, so each test ends by restoring English;
// otherwise a later test that calls tr without a language would get Russian.
class TextsTest : public ::testing::Test {
 protected:
  void TearDown() override { set_current_language(Language::English); }
};

// Indexed by key number, so the order must match the TextKey enumeration. The null entry is the
// backend URL hint, which is checked by its prefix instead.
const char* const kEnglishExpected[kTextKeyCount] = {
    "Orvanta", "v0.1.0", "Servers", "Session", "Settings", "Sign out", "Welcome back", "Sign in to Orvanta",
    "Email address", "Password", "Sign in", "Remember me", "Don't have an account?", "Create one",
    "Please fill in all fields", "Invalid email or password", "Create account", "Join Orvanta today",
    "Display name", "Email address", "Password", "I want to", "Rent gaming PCs", "Share my gaming PC",
    "Create account", "Already have an account?", "Sign in", "Server Browser", "Choose a gaming PC to rent",
    "GPU model", "Min FPS", "Max price (¢/hr)", "Sort by", "Rating", "Price", "Refresh", "No servers available",
    "Loading...", "Online", "In session", "Offline", "Unavailable", "/hr", "sessions", "Details", "Back",
    "Specifications", "GPU", "CPU", "RAM", "VRAM", "Max resolution", "Max FPS", "Codecs", "Price / hour",
    "Rating", "Total sessions", "Rent this PC", "Creating session...", "My Session", "Preparing session...",
    "Establishing connection...", "Streaming", "No active session", "Launch stream", "Terminate session",
    "Ending...", "Cost:", "Duration:", "Browse servers", "Session ended", "Settings", "Language", "Backend URL",
    nullptr /* 74: hint, checked apart */, "Use HTTPS", "Save settings", "Settings saved", "OK", "Cancel", "Error",
    "Loading...", "Balance:", "MB", "GB", "fps", "ms", "—", "EN",
};

TEST_F(TextsTest, EnglishTableIsTheProductText) {
  for (int k = 0; k < kTextKeyCount; ++k) {
    if (!kEnglishExpected[k]) continue;
    EXPECT_STREQ(tr(static_cast<TextKey>(k), Language::English), kEnglishExpected[k]) << "key " << k;
  }
  // rfind with start 0 matches only at position 0, which makes it a prefix test for "e.g. ".
  EXPECT_EQ(std::string(tr(kTextBackendUrlHint, Language::English)).rfind("e.g. ", 0), 0u);
}

TEST_F(TextsTest, RussianRowsFixedByTheProductText) {
  const std::vector<std::pair<TextKey, const char*>> rows = {
      {kTextProductName, "Orvanta"},
      {kTextSignInSubtitle, "Войдите в Orvanta"},
      {kTextFillAllFields, "Заполните все поля"},
      {kTextInvalidCredentials, "Неверный email или пароль"},
      {kTextJoinSubtitle, "Присоединяйтесь к Orvanta"},
      {kTextIWantTo, "Хочу"},
      {kTextRoleRent, "Арендовать игровые ПК"},
      {kTextRoleShare, "Сдавать свой ПК"},
      {kTextMaxPrice, "Макс. цена (коп./ч)"},
      {kTextSortRating, "По рейтингу"},
      {kTextSortPrice, "По цене"},
      {kTextInSession, "Занят"},
      {kTextPerHour, "/час"},
      {kTextRam, "ОЗУ"},
      {kTextRentThisPc, "Арендовать"},
      {kTextCreatingSession, "Создание..."},
      {kTextPreparingSession, "Подготовка..."},
      {kTextEstablishingConnection, "Подключение..."},
      {kTextLaunchStream, "Запустить стрим"},
      {kTextBrowseServers, "К серверам"},
      {kTextSaveSettings, "Сохранить"},
      {kTextMegabytes, "МБ"},
      {kTextGigabytes, "ГБ"},
      {kTextFps, "фпс"},
      {kTextMilliseconds, "мс"},
      {kTextLanguageCode, "РУ"},
  };
  // These rows must match exactly; any other Russian row only has to differ from English, as
  // checked further on.
  for (const auto& [key, text] : rows) EXPECT_STREQ(tr(key, Language::Russian), text) << "key " << key;
  // The hint shows the same example address after "Напр.: ".
  const std::string en = tr(kTextBackendUrlHint, Language::English);
  const std::string ru = tr(kTextBackendUrlHint, Language::Russian);
  // The Russian hint is "Напр.: " plus whatever follows "e.g. " in the English hint, so both show
  // the same example address.
  EXPECT_EQ(ru, "Напр.: " + en.substr(std::strlen("e.g. ")));
}

TEST_F(TextsTest, EveryKeyHasATextInBothLanguagesAndOnlyTheSharedRowsAreEqual) {
  // Index set of the rows that are equal in both languages. From the English table these are the
  // product name, version, GPU, CPU, VRAM, OK and the dash. Any other row equal to its English
  // text fails as untranslated.
  const std::set<int> shared = {0, 1, 47, 48, 50, 78, 87};
  for (int k = 0; k < kTextKeyCount; ++k) {
    const auto key = static_cast<TextKey>(k);
    const std::string en = tr(key, Language::English);
    const std::string ru = tr(key, Language::Russian);
    EXPECT_FALSE(en.empty()) << "key " << k;
    EXPECT_FALSE(ru.empty()) << "key " << k;
    if (shared.count(k)) EXPECT_EQ(en, ru) << "key " << k;
    else EXPECT_NE(en, ru) << "key " << k << " is not translated";
  }
}

// Without a language argument tr follows set_current_language. Keys below 0 or at kTextKeyCount
// give an empty string.
TEST_F(TextsTest, LookupFollowsTheCurrentLanguageAndRejectsKeysOutOfRange) {
  set_current_language(Language::Russian);
  EXPECT_STREQ(tr(kTextSignIn), "Войти");
  set_current_language(Language::English);
  EXPECT_STREQ(tr(kTextSignIn), "Sign in");
  EXPECT_STREQ(tr(static_cast<TextKey>(-1)), "");
  EXPECT_STREQ(tr(static_cast<TextKey>(kTextKeyCount)), "");
}

// Amounts are cents split into whole units and a two-digit fraction, so 5 becomes 0.05 and 0
// becomes 0.00. English puts "$" in front, Russian puts " руб." after. The per-hour form appends
// "/hr" or "/ч", and the one-argument overloads follow the current language.
TEST_F(TextsTest, MoneyFormatsByLanguage) {
  struct Case {
    int64_t cents;
    const char* money_en;
    const char* money_ru;
    const char* hour_en;
    const char* hour_ru;
  };
  const Case cases[] = {
      {12345, "$123.45", "123.45 руб.", "$123.45/hr", "123.45 руб./ч"},
      {250, "$2.50", "2.50 руб.", "$2.50/hr", "2.50 руб./ч"},
      {0, "$0.00", "0.00 руб.", "$0.00/hr", "0.00 руб./ч"},
      {5, "$0.05", "0.05 руб.", "$0.05/hr", "0.05 руб./ч"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_money(c.cents, Language::English), c.money_en);
    EXPECT_EQ(format_money(c.cents, Language::Russian), c.money_ru);
    EXPECT_EQ(format_price_per_hour(c.cents, Language::English), c.hour_en);
    EXPECT_EQ(format_price_per_hour(c.cents, Language::Russian), c.hour_ru);
  }
  set_current_language(Language::Russian);
  EXPECT_EQ(format_money(12345), "123.45 руб.");
  EXPECT_EQ(format_price_per_hour(250), "2.50 руб./ч");
  set_current_language(Language::English);
  EXPECT_EQ(format_money(12345), "$123.45");
}

// Decodes UTF-8 into code points (the tables are valid UTF-8).
std::vector<char32_t> code_points(const std::string& s) {
  std::vector<char32_t> out;
  // The lead byte gives the sequence length: below 0x80 one byte, 110xxxxx two, 1110xxxx three,
  // anything else four. Its payload bits are masked and each continuation byte adds 6 bits. For
  // example, C3 A9 gives (0x03 << 6) | 0x29 = U+00E9.
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += static_cast<size_t>(len);
  }
  return out;
}

// glyph_ranges is a flat list of inclusive [first, last] pairs ended by a zero entry; a code point
// is covered if it falls in any pair.
bool covered(char32_t cp) {
  for (const ImWchar* r = glyph_ranges(); r[0]; r += 2)
    if (cp >= r[0] && cp <= r[1]) return true;
  return false;
}

// Every table text in both languages, plus the marks and fixed formats the screens draw
// themselves, must resolve to glyphs the loaded fonts contain.
TEST_F(TextsTest, FontGlyphRangesCoverEveryCharacterTheScreensDraw) {
  std::vector<std::string> texts;
  for (int k = 0; k < kTextKeyCount; ++k) {
    texts.push_back(tr(static_cast<TextKey>(k), Language::English));
    texts.push_back(tr(static_cast<TextKey>(k), Language::Russian));
  }
  // Drawn outside the tables: marks, icons and fixed formats.
  for (const char* extra : {"◆", "▣", "▶", "⚙", "✓  ", "←", "...", "руб./ч", "?"}) texts.push_back(extra);
  for (const std::string& t : texts)
    for (char32_t cp : code_points(t)) EXPECT_TRUE(covered(cp)) << "U+" << std::hex << static_cast<int>(cp) << " in " << t;
}

}  // namespace
