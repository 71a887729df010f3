// Formatting and layout rules of the browser, detail and session screens, and
// the connection details turned into a stream record.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ui/browse_format.h"
#include "ui/texts.h"

namespace ov::ui {
namespace {

// Memory sizes below 1024 MB print in MB. From 1024 up they print as whole gigabytes, using
// integer division by 1024, so 2000 and 2047 both give 1. The int64 maximum 9223372036854775807
// divides to 9007199254740991 with no overflow.
TEST(MemoryText, WholeGigabytesFrom1024MegabytesUp) {
  struct Case {
    int64_t mb;
    const char* chip;    // "%d%s"
    const char* detail;  // "%d %s"
  } cases[] = {
      {0, "0MB", "0 MB"},
      {512, "512MB", "512 MB"},
      {1023, "1023MB", "1023 MB"},
      {1024, "1GB", "1 GB"},
      {2000, "1GB", "1 GB"},  // integer division, not rounding
      {2047, "1GB", "1 GB"},
      {2048, "2GB", "2 GB"},
      {24576, "24GB", "24 GB"},
      {-5, "-5MB", "-5 MB"},  // a bogus negative size stays in MB
      {std::numeric_limits<int64_t>::max(), "9007199254740991GB", "9007199254740991 GB"},
  };
  for (const Case& c : cases) {
    // The second argument goes between number and unit. An empty one gives the compact chip form,
    // and a space gives the detail form.
    EXPECT_EQ(memory_text(c.mb, "", "MB", "GB"), c.chip) << c.mb;
    EXPECT_EQ(memory_text(c.mb, " ", "MB", "GB"), c.detail) << c.mb;
  }
  // The unit words are taken as given, so the Russian words need no change to the number logic.
  EXPECT_EQ(memory_text(2048, "", "МБ", "ГБ"), "2ГБ");
  EXPECT_EQ(memory_text(100, " ", "МБ", "ГБ"), "100 МБ");
}

// Both languages print the same dollars-and-cents digits. Only the currency and the per-hour
// wording differ, so 12345 cents gives 123.45 in each.
TEST(MoneyText, BothLanguagesSameNumber) {
  struct Case {
    int64_t cents;
    const char* en_price;
    const char* ru_price;
    const char* en_money;
    const char* ru_money;
  } cases[] = {
      {0, "$0.00/hr", "0.00 руб./ч", "$0.00", "0.00 руб."},
      {249, "$2.49/hr", "2.49 руб./ч", "$2.49", "2.49 руб."},
      {250, "$2.50/hr", "2.50 руб./ч", "$2.50", "2.50 руб."},
      {12345, "$123.45/hr", "123.45 руб./ч", "$123.45", "123.45 руб."},
      {-150, "$-1.50/hr", "-1.50 руб./ч", "$-1.50", "-1.50 руб."},
      {2147483647, "$21474836.47/hr", "21474836.47 руб./ч", "$21474836.47", "21474836.47 руб."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_price_per_hour(c.cents, Language::English), c.en_price);
    EXPECT_EQ(format_price_per_hour(c.cents, Language::Russian), c.ru_price);
    EXPECT_EQ(format_money(c.cents, Language::English), c.en_money);
    EXPECT_EQ(format_money(c.cents, Language::Russian), c.ru_money);
  }
  // The largest cost still prints whole, without truncation.
  const std::string huge = format_money(std::numeric_limits<int64_t>::max(), Language::English);
  // Only the leading digits, the length and the ".00" ending are fixed here, not every digit of
  // the largest value.
  EXPECT_EQ(huge.substr(0, 4), "$922");
  // The size 21 is "$" plus 17 digits plus ".00".
  EXPECT_EQ(huge.size(), 21u);  // "$" + 17 digits + ".00"
  EXPECT_EQ(huge.substr(huge.size() - 3), ".00");
}

// The model is upper-cased, then checked against tier words in a fixed order. The first tier whose
// word appears gives the colour, and a model matching none is grey.
TEST(GpuTierColour, UpperCasedSubstringFirstMatchWins) {
  struct Case {
    const char* model;
    Colour colour;
  } cases[] = {
      {"NVIDIA GeForce RTX 4090", colours::kPurple},
      {"rtx 4090", colours::kPurple},
      {"RTX 4080 Super", colours::kPurple},
      {"RTX 4070 Ti", colours::kAccent},
      {"RTX 3090", colours::kAccent},
      {"geforce rtx 3080", colours::kAccent},
      {"RTX 3070", colours::kCyan},
      {"RTX 4060", colours::kCyan},
      {"RTX 3060", colours::kCyan},
      {"RTX 2080", colours::kLightBlue},
      {"AMD Radeon RX 7900 XTX", colours::kLightBlue},
      {"radeon rx 6800", colours::kLightBlue},
      {"GTX 1080", colours::kGrey},
      {"RX 580", colours::kGrey},
      {"", colours::kGrey},
      // First row wins even when a later row's word is there too.
      {"RTX 4090 / 3060 combo", colours::kPurple},
      {"3060 then 4070", colours::kAccent},
      {"\xFF\xFE bad utf-8 4080", colours::kPurple},
  };
  // "3060 then 4070" is accent, not cyan: the order of the tiers decides, not where the word sits
  // in the text.
  for (const Case& c : cases) EXPECT_EQ(gpu_tier_colour(c.model), c.colour) << c.model;
  // A 100000-byte model still finds its tier word at the very end.
  EXPECT_EQ(gpu_tier_colour(std::string(100000, 'x') + "4090"), colours::kPurple);
}

// Only the exact lower-case words "online" and "in_session" map to their own states. Every other
// word, including "Online" and the empty string, is Offline and grey.
TEST(ServerStatus, WordsAndColours) {
  struct Case {
    const char* word;
    ServerStatus status;
    Colour colour;
  } cases[] = {
      {"online", ServerStatus::Online, colours::kAccent},
      {"in_session", ServerStatus::InSession, colours::kAmber},
      {"offline", ServerStatus::Offline, colours::kGrey},
      {"Online", ServerStatus::Offline, colours::kGrey},  // exact words only
      {"", ServerStatus::Offline, colours::kGrey},
      {"maintenance", ServerStatus::Offline, colours::kGrey},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(server_status(c.word), c.status) << c.word;
    EXPECT_EQ(status_colour(server_status(c.word)), c.colour) << c.word;
  }
}

// The column count is (width + 12) / 272, at least 1 and at most kMaxColumns. Card width is the
// width minus 12 per gap, shared out by the column count. For 533: 545 / 272 gives 2 columns, and
// (533 - 12) / 2 = 260.5.
TEST(CardGrid, ColumnsAndWidths) {
  struct Case {
    float width;
    int columns;
    float card_width;
  } cases[] = {
      {700, 2, 344},      // (700 + 12) / 272 = 2.6
      {260, 1, 260},      // (260 + 12) / 272 = 1 exactly
      {259, 1, 259},
      {531, 1, 531},
      {532, 2, 260},      // 532 + 12 = 544 = 2 x 272
      {533, 2, 260.5f},
      {1120 - 220 - 40, 3, (860 - 24) / 3.0f},
      {0, 1, 0},
      {-50, 1, 0},
      {100000, 367, (100000 - 366 * 12) / 367.0f},
  };
  for (const Case& c : cases) {
    const CardGrid g = card_grid(c.width);
    EXPECT_EQ(g.columns, c.columns) << c.width;
    EXPECT_FLOAT_EQ(g.card_width, c.card_width) << c.width;
  }
  // NaN and infinity both fall back to a single column.
  EXPECT_EQ(card_grid(std::numeric_limits<float>::quiet_NaN()).columns, 1);
  EXPECT_EQ(card_grid(std::numeric_limits<float>::infinity()).columns, 1);
  // A large but finite width reaches the column cap, unlike infinity.
  EXPECT_EQ(card_grid(1e30f).columns, kMaxColumns);
  EXPECT_EQ(card_grid(std::numeric_limits<float>::max()).columns, kMaxColumns);
}

// Filled stars are the whole part of the rating, kept within 0 to 5. For 3.9 that is 3. NaN gives
// 0 and infinity gives 5.
TEST(Stars, FilledWhenRatingReachesTheStar) {
  struct Case {
    float rating;
    int filled;
  } cases[] = {
      {0.0f, 0}, {0.99f, 0}, {1.0f, 1}, {2.5f, 2}, {3.9f, 3}, {4.0f, 4}, {5.0f, 5},
      {7.0f, 5}, {-1.0f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filled_stars(c.rating), c.filled) << c.rating;
    // star_filled must agree with filled_stars for each star index from 1 to kStarCount.
    for (int i = 1; i <= kStarCount; ++i) EXPECT_EQ(star_filled(c.rating, i), i <= c.filled) << c.rating << " " << i;
  }
}

// Even indices lie on the outer radius and odd ones on the inner. Index 0 points up, at y = 50 - 7
// = 43, because y grows downward.
TEST(Stars, TenPointsAlternatingFromTheTop) {
  const auto pts = star_points({100, 50}, 7.0f, 3.2f);
  EXPECT_NEAR(pts[0].x, 100, 1e-4);
  EXPECT_NEAR(pts[0].y, 43, 1e-4);  // outer point straight up
  for (size_t i = 0; i < pts.size(); ++i) {
    const float r = std::hypot(pts[i].x - 100, pts[i].y - 50);
    EXPECT_NEAR(r, i % 2 == 0 ? 7.0f : 3.2f, 1e-4) << i;
  }
  // Index 5 is halfway round, so it points straight down: 50 + 3.2 = 53.2.
  EXPECT_NEAR(pts[5].y, 53.2f, 1e-4);  // inner point straight down
}

// Hours do not wrap at 24, so 360000 s is 100 hours. 3725 s is 1 h 2 min 5 s, and negative input
// prints as zero.
TEST(DurationText, HoursMinutesSecondsTwoDigits) {
  struct Case {
    int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "00:00:00"}, {59, "00:00:59"}, {60, "00:01:00"}, {3725, "01:02:05"},
      {86399, "23:59:59"}, {360000, "100:00:00"}, {-10, "00:00:00"},
      {2147483647, "596523:14:07"},
  };
  for (const Case& c : cases) EXPECT_EQ(duration_text(c.seconds), c.text) << c.seconds;
}

TEST(RatingText, OneDecimalAndSessions) {
  EXPECT_EQ(rating_text(4.9f, 1287), "4.9 (1287)");
  EXPECT_EQ(rating_text(0.0f, 0), "0.0 (0)");
  // 4.25 prints as 4.2, so an exact half does not round up here. Two spaces sit before the bracket
  // in this form.
  EXPECT_EQ(rating_sessions_text(4.25f, 12, "Total sessions"), "4.2  (12 Total sessions)");
  EXPECT_EQ(rating_sessions_text(3.0f, 5, "сеансов"), "3.0  (5 сеансов)");
  // Extreme values must still give some text.
  EXPECT_FALSE(rating_text(3.4e38f, 2147483647).empty());
}

// The dot count is the number of whole half-seconds modulo 4. For 2.6 that is 5, and 5 mod 4 = 1.
// Negative times give 0.
TEST(LoadingDots, WholeHalfSecondsModuloFour) {
  struct Case {
    double t;
    int dots;
  } cases[] = {{0.0, 0}, {0.49, 0}, {0.5, 1}, {1.0, 2}, {1.6, 3}, {2.0, 0}, {2.6, 1}, {1e9, 0}, {-3, 0}};
  for (const Case& c : cases) EXPECT_EQ(loading_dots(c.t), c.dots) << c.t;
}

TEST(ScreenRules, MarginsPollBannerStatusExpiry) {
  // The margin is 12 while the first value is below the second, and 20 from equality up.
  EXPECT_EQ(screen_margin(499, 500), 12);
  EXPECT_EQ(screen_margin(500, 500), 20);
  EXPECT_EQ(screen_margin(559, 560), 12);
  EXPECT_EQ(screen_margin(560, 560), 20);

  struct Poll {
    double now, last;
    bool due;
  } polls[] = {{0.0, 0.0, false}, {3.0, 0.0, false}, {3.01, 0.0, true}, {10.0, 7.5, false}, {10.6, 7.5, true},
               // A new window's clock restarts at 0 while the last poll time
               // is process-wide: the new window polls at once.
               {0.0, 40.0, true}, {1.0, 40.0, true}, {39.99, 40.0, true}, {43.5, 40.0, true}};
  // A poll is due once more than 3.0 has passed since the last one, or whenever now is earlier
  // than last. 10.6 - 7.5 = 3.1 is due, but exactly 3.0 is not.
  for (const Poll& p : polls) EXPECT_EQ(poll_due(p.now, p.last), p.due) << p.now << " " << p.last;

  // A large base value checks the windows away from zero: the banner shows for under 6,000,000,000
  // units, and the status expires at 5,000,000,000.
  const int64_t set = 1'000'000'000'000;
  EXPECT_TRUE(banner_visible(set, set));
  EXPECT_TRUE(banner_visible(set + 5'999'999'999, set));
  EXPECT_FALSE(banner_visible(set + 6'000'000'000, set));
  EXPECT_FALSE(status_expired(set + 4'999'999'999, set));
  EXPECT_TRUE(status_expired(set + 5'000'000'000, set));
}

TEST(SessionTexts, WaitWordAndEndedBanner) {
  // "queued" and any unknown word, the empty one included, share the same text key.
  EXPECT_EQ(session_wait_text_key("preparing"), 60);
  EXPECT_EQ(session_wait_text_key("handshaking"), 61);
  EXPECT_EQ(session_wait_text_key("queued"), 81);
  EXPECT_EQ(session_wait_text_key(""), 81);
  // An empty detail drops the dash and the detail, leaving only the tick and the title.
  EXPECT_EQ(ended_banner_text("Session ended", "Session ended"), "✓  Session ended — Session ended");
  EXPECT_EQ(ended_banner_text("Session ended", ""), "✓  Session ended");
}

// Builds a successful connect answer with distinct video and control ports. Each test starts from
// it and changes a single field.
ConnectInfo connect_answer() {
  ConnectInfo c;
  c.ok = true;
  c.session_id = "sess-42";
  c.status = "streaming";
  c.token = "agent-token";
  c.host = "10.1.2.3";
  c.port = 47998;
  c.control_port = 48001;
  c.codec = "h264";
  c.fps = 120;
  c.bitrate = 25000;
  return c;
}

TEST(ParamsFromConnect, FillsTheStreamRecord) {
  const ConnectionParams p = params_from_connect(connect_answer(), "api.example:3000", "user-token");
  EXPECT_EQ(p.host, "10.1.2.3");
  EXPECT_EQ(p.token, "agent-token");
  EXPECT_EQ(p.fps, 120);
  EXPECT_EQ(p.bitrate, 25000);
  EXPECT_EQ(p.api_host, "api.example:3000");
  EXPECT_EQ(p.api_token, "user-token");
  EXPECT_EQ(p.session_id, "sess-42");
  // The stream size is fixed at 1920 by 1080, whatever the answer says.
  EXPECT_EQ(p.width, 1920);
  EXPECT_EQ(p.height, 1080);
  // The ICE fields stay empty until apply_ice_candidate fills them.
  EXPECT_TRUE(p.ice_host.empty());
  EXPECT_EQ(p.ice_port, 0);
}

// The record's port is the control port whenever it is non-zero. Otherwise it is the video port
// plus 3, capped at 65535, so 65534 gives 65535.
TEST(ParamsFromConnect, PortIsTheAgentsControlPort) {
  struct Case {
    uint16_t video_port;
    uint16_t control_port;
    uint16_t expected;
  } cases[] = {
      {47998, 48001, 48001},  // the video port would dial the wrong TCP port
      {40000, 40003, 40003},
      {40000, 50000, 50000},  // a separately placed control port is kept
      {47998, 0, 48001},      // no control port known: video + 3
      {65534, 0, 65535},
  };
  for (const Case& c : cases) {
    ConnectInfo info = connect_answer();
    info.port = c.video_port;
    info.control_port = c.control_port;
    EXPECT_EQ(params_from_connect(info, "", "").port, c.expected) << c.video_port << "/" << c.control_port;
  }
}

TEST(ParamsFromConnect, ControlPortAsTheClientReadsIt) {
  // End to end from the answer body: control_port given, absent, and junk.
  struct Case {
    const char* body;
    uint16_t expected;
  } cases[] = {
      {R"({"session_id":"s","host":"h","token":"t","port":47998,"control_port":48001})", 48001},
      {R"({"session_id":"s","host":"h","token":"t","port":30000})", 30003},
      {R"({"session_id":"s","host":"h","token":"t","port":30000,"control_port":"junk"})", 30003},
  };
  for (const Case& c : cases) {
    HttpResponse r;
    r.status = 200;
    r.body = c.body;
    // A string control_port does not fail the read: info.ok stays true and the port falls back to
    // video plus 3, so 30000 gives 30003.
    const ConnectInfo info = read_connect_info_answer(r);
    ASSERT_TRUE(info.ok) << c.body << " " << info.error;
    EXPECT_EQ(params_from_connect(info, "", "").port, c.expected) << c.body;
  }
}

// Codec words are matched exactly and case-sensitively. Anything unknown, "HEVC" included, becomes
// 0.
TEST(ParamsFromConnect, CodecWords) {
  struct Case {
    const char* word;
    uint8_t codec;
  } cases[] = {{"h264", 0}, {"h265", 1}, {"hevc", 1}, {"av1", 2}, {"HEVC", 0}, {"vp9", 0}, {"", 0}};
  for (const Case& c : cases) {
    ConnectInfo info = connect_answer();
    info.codec = c.word;
    EXPECT_EQ(params_from_connect(info, "", "").codec, c.codec) << c.word;
  }
}

// A candidate is applied only when ok is set, the IP is non-empty and the port is 1 to 65535.
// Otherwise the call returns false and leaves the record's ICE fields empty and zero.
TEST(ApplyIceCandidate, OnlyAUsableCandidate) {
  struct Case {
    bool ok;
    const char* ip;
    int32_t port;
    bool applied;
  } cases[] = {
      {true, "203.0.113.5", 48002, true},
      {true, "203.0.113.5", 65535, true},
      {true, "203.0.113.5", 65536, false},
      {true, "203.0.113.5", 0, false},
      {true, "", 48002, false},
      {false, "203.0.113.5", 48002, false},
  };
  for (const Case& c : cases) {
    ConnectionParams p;
    IceCandidate ice;
    ice.ok = c.ok;
    ice.ip = c.ip;
    ice.port = c.port;
    EXPECT_EQ(apply_ice_candidate(ice, p), c.applied) << c.ip << ":" << c.port;
    EXPECT_EQ(p.ice_host, c.applied ? c.ip : "");
    EXPECT_EQ(p.ice_port, c.applied ? c.port : 0);
  }
}

}  // namespace
}  // namespace ov::ui
