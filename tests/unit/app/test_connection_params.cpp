/*
 * Tests how ConnectionParams is filled from command-line arguments, from deep-link URIs, from
 * single query parameters and from bounded integer text. parse_cli makes a list of arguments look
 * like argv. The cases check default values, the accepted range of each option, and that a bad
 * value logs exactly one error line. They also check how codec words are mapped, that stray
 * options are tolerated, and that a deep-link argument takes over the whole command line. Each
 * LogCapture counts only the lines logged while it is in scope.
 */
#include "app/connection_params.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <vector>

namespace ov {
namespace {

// The vector is taken by value, so inserting the program name leaves the caller's braced list
// untouched, and it lives until parse_command_line returns, so args.data() stays a valid argv.
bool parse_cli(std::vector<const char*> args, ConnectionParams& p) {
  args.insert(args.begin(), "orvanta");
  // The count includes the inserted program name: {"--host", "h"} is passed as argc 3.
  return parse_command_line(static_cast<int>(args.size()), args.data(), p);
}

// An empty list reaches the parser as argc 1 with only the program name, and without host and
// token the result is false.
TEST(CommandLine, NoArgumentsIsNotUsable) {
  ConnectionParams p;
  EXPECT_FALSE(parse_cli({}, p));
}

// Only host and token are given, so every other field must keep its default: port 48001, codec 0
// (the value "h264" maps to), 60 fps, bitrate 30000, 1920x1080.
TEST(CommandLine, HostAndTokenGiveDefaults) {
  ConnectionParams p;
  ASSERT_TRUE(parse_cli({"--host", "10.0.0.5", "--token", "t0k"}, p));
  EXPECT_EQ(p.host, "10.0.0.5");
  EXPECT_EQ(p.token, "t0k");
  EXPECT_EQ(p.port, 48001);
  EXPECT_EQ(p.codec, 0);
  EXPECT_EQ(p.fps, 60);
  EXPECT_EQ(p.bitrate, 30000);
  EXPECT_EQ(p.width, 1920);
  EXPECT_EQ(p.height, 1080);
}

// The values sit on the edges of the accepted ranges: bitrate 1000000 and width 16384 pass while
// 1000001 and 16385 fail below, and height 1 passes while 0 fails; "hevc" maps to codec 1.
TEST(CommandLine, AllOptions) {
  ConnectionParams p;
  ASSERT_TRUE(parse_cli({"--host", "h", "--token", "t", "--port", "5000", "--codec", "hevc", "--fps",
                         "144", "--bitrate", "1000000", "--width", "16384", "--height", "1"},
                        p));
  EXPECT_EQ(p.port, 5000);
  EXPECT_EQ(p.codec, 1);
  EXPECT_EQ(p.fps, 144);
  EXPECT_EQ(p.bitrate, 1000000);
  EXPECT_EQ(p.width, 16384);
  EXPECT_EQ(p.height, 1);
}

// Each bad value must make parsing fail, log one line that quotes the option and its raw text, and
// log exactly one [error] line in total.
TEST(CommandLine, BadValuesLogOneErrorAndFail) {
  struct Case {
    const char* option;
    const char* value;
    const char* line;
  };
  // Port must lie in 1..65535 with no trailing text, no empty value and no sign. The 20-digit
  // bitrate is larger than any 64-bit integer and must be rejected rather than wrap around.
  const Case cases[] = {
      {"--port", "0", "Invalid --port value '0'"},       {"--port", "65536", "Invalid --port value '65536'"},
      {"--port", "12x", "Invalid --port value '12x'"},   {"--port", "", "Invalid --port value ''"},
      {"--port", "-1", "Invalid --port value '-1'"},     {"--fps", "241", "Invalid --fps value '241'"},
      {"--width", "16385", "Invalid --width value '16385'"},
      {"--height", "0", "Invalid --height value '0'"},
      {"--bitrate", "1000001", "Invalid --bitrate value '1000001'"},
      {"--bitrate", "99999999999999999999", "Invalid --bitrate value '99999999999999999999'"},
  };
  // A fresh capture and fresh params for each case keep the counts from adding up across cases.
  for (const auto& c : cases) {
    test::LogCapture log;
    ConnectionParams p;
    EXPECT_FALSE(parse_cli({"--host", "h", "--token", "t", c.option, c.value}, p)) << c.option << " " << c.value;
    EXPECT_EQ(log.count(c.line), 1) << log.text();
    EXPECT_EQ(log.count("[error]"), 1);
  }
}

// The mapping is exact and case-sensitive: unknown words, upper-case "HEVC" and the empty string
// all give 0 and never make the parse fail.
TEST(CommandLine, CodecWordsNeverFail) {
  const std::pair<const char*, int> words[] = {{"h264", 0}, {"h265", 1}, {"hevc", 1}, {"av1", 2},
                                               {"vp9", 0},  {"HEVC", 0}, {"", 0}};
  for (auto [word, codec] : words) {
    ConnectionParams p;
    EXPECT_TRUE(parse_cli({"--host", "h", "--token", "t", "--codec", word}, p));
    EXPECT_EQ(p.codec, codec) << word;
  }
}

// The final "--host" has no value after it, so it is skipped and the earlier "h" stays.
TEST(CommandLine, LastOptionWithoutValueIsIgnored) {
  ConnectionParams p;
  EXPECT_TRUE(parse_cli({"--token", "t", "--host", "h", "--host"}, p));
  EXPECT_EQ(p.host, "h");
}

// "--verbose" is skipped as a single token and does not take "--host" as its value.
TEST(CommandLine, UnknownOptionIsSkippedAlone) {
  ConnectionParams p;
  EXPECT_TRUE(parse_cli({"--verbose", "--host", "h", "--token", "t"}, p));
  EXPECT_EQ(p.host, "h");
  EXPECT_EQ(p.token, "t");
}

// Once an argument is a deep link, the later "--port bad" is neither applied nor an error. In the
// Ports cases a video port v gives port v+3, so video=47998 also yields 48001.
TEST(CommandLine, DeepLinkArgumentDecidesAlone) {
  ConnectionParams p;
  EXPECT_TRUE(parse_cli({"orvanta://session?host=a&token=b&video=47998", "--port", "bad"}, p));
  EXPECT_EQ(p.port, 48001);
  EXPECT_EQ(p.host, "a");
}

// video=v sets port v+3, so 65532 gives 65535 and 65533 fails. An empty port falls back to
// control_port. An explicit port wins over control_port and video. port=0 fails, and no port key
// at all leaves the default.
TEST(DeepLink, Ports) {
  struct Case {
    const char* uri;
    bool ok;
    int port;
  };
  const Case cases[] = {
      {"orvanta://session?host=h&token=t&video=65532", true, 65535},
      {"orvanta://session?host=h&token=t&video=65533", false, 48001},
      {"orvanta://session?host=h&token=t&port=&control_port=5000", true, 5000},
      {"orvanta://session?host=h&token=t&port=6000&control_port=5000&video=10", true, 6000},
      {"orvanta://session?host=h&token=t&port=0", false, 48001},
      {"orvanta://session?host=h&token=t", true, 48001},
  };
  for (const auto& c : cases) {
    ConnectionParams p;
    // Failing cases expect port 48001, which shows that a rejected value is never stored.
    EXPECT_EQ(parse_connection_uri(c.uri, p), c.ok) << c.uri;
    EXPECT_EQ(p.port, c.port) << c.uri;
  }
}

// Each malformed field makes the call fail and logs one warning that names the field and its raw
// text. A URI without '?' has its own message.
TEST(DeepLink, BadValuesWarn) {
  const std::pair<const char*, const char*> cases[] = {
      {"orvanta://session?host=h&token=t&fps=0", "parse_connection_uri: invalid fps '0'"},
      {"orvanta://session?host=h&token=t&bitrate=-5", "parse_connection_uri: invalid bitrate '-5'"},
      {"orvanta://session?host=h&token=t&bitrate=1000001", "parse_connection_uri: invalid bitrate '1000001'"},
      {"orvanta://session?host=h&token=t&video=x", "parse_connection_uri: invalid video port 'x'"},
      {"orvanta://session?host=h&token=t&port=70000", "parse_connection_uri: invalid port '70000'"},
      {"orvanta://session", "parse_connection_uri: no query string in URI"},
  };
  for (auto [uri, line] : cases) {
    test::LogCapture log;
    ConnectionParams p;
    EXPECT_FALSE(parse_connection_uri(uri, p)) << uri;
    EXPECT_EQ(log.count(line), 1) << log.text();
  }
}

// "sessions" is still accepted, so the scheme and path are matched as a prefix. Other prefixes
// fail without logging anything.
TEST(DeepLink, PrefixRules) {
  test::LogCapture log;
  ConnectionParams p;
  EXPECT_TRUE(parse_connection_uri("orvanta://sessions?host=h&token=t", p));
  EXPECT_FALSE(parse_connection_uri("orvanta://other?host=h&token=t", p));
  EXPECT_FALSE(parse_connection_uri("http://session?host=h&token=t", p));
  EXPECT_EQ(log.count("parse_connection_uri"), 0);
  EXPECT_FALSE(parse_connection_uri("orvanta://session?", p));  // empty query: silent false
  EXPECT_EQ(log.count("parse_connection_uri"), 0);
}

// The quote, space and carriage return after the last value are stripped, so bitrate reads 5000.
// width and api_host are not in the URI and keep the caller's values, so only the keys that are
// present are written.
TEST(DeepLink, TrailingQuoteAndFieldsTouched) {
  ConnectionParams p;
  p.width = 800;
  p.api_host = "keep";
  ASSERT_TRUE(parse_connection_uri("orvanta://session?host=h&token=t&codec=av1&fps=30&bitrate=5000\" \r", p));
  EXPECT_EQ(p.token, "t");
  EXPECT_EQ(p.codec, 2);
  EXPECT_EQ(p.fps, 30);
  EXPECT_EQ(p.bitrate, 5000);
  EXPECT_EQ(p.width, 800);
  EXPECT_EQ(p.api_host, "keep");
}

// Keys must match whole: "xhost" and "hostname" do not match "host". The first occurrence wins,
// and a present but empty value returns "", the same as a missing key.
TEST(QueryParam, MatchesOnlyWholeKeys) {
  EXPECT_EQ(get_query_param("xhost=bad&host=good", "host"), "good");
  EXPECT_EQ(get_query_param("host=a&host=b", "host"), "a");
  EXPECT_EQ(get_query_param("hostname=x", "host"), "");
  EXPECT_EQ(get_query_param("a=1", "host"), "");
  EXPECT_EQ(get_query_param("host=", "host"), "");
}

// %XX escapes decode with either case of hex digit, '+' becomes a space, and invalid or cut-off
// escapes are kept as literal text.
TEST(QueryParam, PercentDecoding) {
  const std::pair<const char*, const char*> cases[] = {
      {"v=a%2Bb", "a+b"}, {"v=a+b", "a b"},   {"v=%zz", "%zz"},     {"v=ab%4", "ab%4"},
      {"v=%", "%"},       {"v=%4a%4A", "JJ"}, {"v=x%20y", "x y"},
  };
  for (auto [query, want] : cases) EXPECT_EQ(get_query_param(query, "v"), want) << query;
  // %00 decodes to an embedded NUL. The explicit length of 2 is needed because a plain literal
  // would end at the NUL.
  EXPECT_EQ(get_query_param("v=%00z", "v"), std::string("\0z", 2));
}

// Only whole decimal text in 1..max is accepted: no spaces, no sign, no suffix, no overflow.
// Leading zeros are allowed, as "007" shows.
TEST(BoundedInt, Rules) {
  struct Case {
    const char* text;
    int max;
    bool ok;
    int value;
  };
  const Case cases[] = {{"1", 10, true, 1},       {"10", 10, true, 10},  {"11", 10, false, 7},
                        {"0", 10, false, 7},      {"-5", 10, false, 7},  {"", 10, false, 7},
                        {" 5", 10, false, 7},     {"5 ", 10, false, 7},  {"5a", 10, false, 7},
                        {"99999999999999999999", 10, false, 7}, {"007", 10, true, 7}};
  for (const auto& c : cases) {
    // The value 7 acts as a marker: each rejected case expects it unchanged, which shows that a
    // failed parse never writes the output.
    std::int32_t v = 7;
    EXPECT_EQ(parse_bounded_int(c.text, v, c.max), c.ok) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

}  // namespace
}  // namespace ov
