/*
 * Turns deep links and command-line options into ConnectionParams. percent_decode and
 * get_query_param pull single values out of a query string, and parse_bounded_int checks each
 * number against a range whose lower end is always 1. parse_connection_uri and parse_command_line
 * write only the fields they find and end by returning params.usable(), so values already in
 * params survive where nothing overrides them. Both stop at the first invalid number and return
 * false, with earlier fields already written.
 */
#include "app/connection_params.h"

#include <spdlog/spdlog.h>

#include <charconv>
#include <limits>

namespace ov {

// Any other word, including "h264" and the empty string, gives 0.
std::uint8_t codec_from_word(std::string_view word) {
  if (word == "h265" || word == "hevc") return 1;
  if (word == "av1") return 2;
  return 0;
}

// Parsing into 64 bits lets huge inputs fail cleanly, and a leading '-' parses but is rejected by
// the range check. from_chars accepts no '+' or spaces, while leading zeros pass: "007" with max
// 240 gives 7, and "65536" with max 65535 fails.
bool parse_bounded_int(std::string_view text, std::int32_t& out, std::int32_t max) {
  if (text.empty()) return false;
  std::int64_t value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(first, last, value, 10);
  if (ec != std::errc() || ptr != last) return false;  // bad character or 64-bit overflow
  if (value < 1 || value > max) return false;
  out = static_cast<std::int32_t>(value);
  return true;
}

namespace {

// Options take unsigned decimal text only: no sign, no spaces, no suffix.
bool parse_unsigned_bounded(std::string_view text, std::int32_t& out, std::int32_t max) {
  if (text.empty() || text.front() == '-') return false;
  return parse_bounded_int(text, out, max);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A '%' is decoded only when two hex digits follow; otherwise it is kept and decoding goes on with
// the next character. "a%2Fb" gives "a/b", "%zz" stays "%zz", a trailing "%4" stays as is, and '+'
// becomes a space.
std::string percent_decode(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '%' && i + 2 < raw.size()) {
      const int hi = hex_value(raw[i + 1]);
      const int lo = hex_value(raw[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>((hi << 4) | lo));
        i += 2;
        continue;
      }
      out.push_back(c);
    } else if (c == '+') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// A key matches only at the start or right after '&' and only when '=' follows, so
// "myhost=a&host=b" skips the first hit inside "myhost" and returns "b". The first match wins, and
// an empty value returns the same as a missing key.
std::string get_query_param(std::string_view query, std::string_view key) {
  if (key.empty()) return {};
  std::size_t from = 0;
  while (from <= query.size()) {
    const std::size_t pos = query.find(key, from);
    if (pos == std::string_view::npos) return {};
    const bool at_start = pos == 0 || query[pos - 1] == '&';
    const std::size_t eq = pos + key.size();
    if (at_start && eq < query.size() && query[eq] == '=') {
      const std::size_t value_start = eq + 1;
      std::size_t value_end = query.find('&', value_start);
      if (value_end == std::string_view::npos) value_end = query.size();
      return percent_decode(query.substr(value_start, value_end - value_start));
    }
    from = pos + 1;
  }
  return {};
}

bool parse_connection_uri(std::string_view uri, ConnectionParams& params) {
  if (uri.substr(0, kDeepLinkPrefix.size()) != kDeepLinkPrefix) return false;
  const std::size_t q = uri.find('?', kDeepLinkPrefix.size());
  if (q == std::string_view::npos) {
    spdlog::warn("parse_connection_uri: no query string in URI");
    return false;
  }
  std::string_view query = uri.substr(q + 1);
  // A shell may pass the link with a closing quote or trailing blanks.
  while (!query.empty() && (query.back() == '"' || query.back() == ' ' || query.back() == '\r')) {
    query.remove_suffix(1);
  }

  // Host and token are overwritten even when absent, and any later failure returns false with
  // these already written.
  params.host = get_query_param(query, "host");
  params.token = get_query_param(query, "token");

  // Precedence is port, then control_port, then video + 3; video is capped at 65532 so the sum
  // stays within 65535, e.g. video=48000 gives port 48003.
  std::string p = get_query_param(query, "port");
  if (p.empty()) p = get_query_param(query, "control_port");
  if (p.empty()) {
    const std::string v = get_query_param(query, "video");
    if (!v.empty()) {
      std::int32_t video = 0;
      if (!parse_bounded_int(v, video, 65532)) {
        spdlog::warn("parse_connection_uri: invalid video port '{}'", v);
        return false;
      }
      p = std::to_string(video + 3);
    }
  }
  if (!p.empty()) {
    std::int32_t port = 0;
    if (!parse_unsigned_bounded(p, port, 65535)) {
      spdlog::warn("parse_connection_uri: invalid port '{}'", p);
      return false;
    }
    params.port = static_cast<std::uint16_t>(port);
  }

  // Always overwritten, so a link without codec sets codec 0.
  params.codec = codec_from_word(get_query_param(query, "codec"));

  const std::string f = get_query_param(query, "fps");
  if (!f.empty()) {
    std::int32_t fps = 0;
    if (!parse_unsigned_bounded(f, fps, 240)) {
      spdlog::warn("parse_connection_uri: invalid fps '{}'", f);
      return false;
    }
    params.fps = fps;
  }
  const std::string b = get_query_param(query, "bitrate");
  if (!b.empty()) {
    std::int32_t bitrate = 0;
    if (!parse_bounded_int(b, bitrate, 1000000)) {
      spdlog::warn("parse_connection_uri: invalid bitrate '{}'", b);
      return false;
    }
    params.bitrate = bitrate;
  }
  return params.usable();
}

// With no arguments the params passed in are judged as they are. Options are read in name-value
// pairs; an argument with the deep-link scheme at a name position ends parsing, and the link's
// result decides.
bool parse_command_line(int argc, const char* const* argv, ConnectionParams& params) {
  if (argc < 2) return params.usable();
  int i = 1;
  while (i < argc) {
    const std::string_view arg = argv[i] ? argv[i] : "";
    if (arg.substr(0, kDeepLinkScheme.size()) == kDeepLinkScheme) {
      return parse_connection_uri(arg, params);
    }
    // The check comes before the name is known, so a trailing unknown argument and a trailing
    // option without its value are both dropped.
    if (i + 1 >= argc) break;  // an option without a value is ignored
    const std::string_view v = argv[i + 1] ? argv[i + 1] : "";
    struct Bounded {
      std::string_view name;
      std::int32_t* field;
      std::int32_t max;
    };
    // Points into params, so a valid value is written straight into the matching field.
    const Bounded bounded[] = {{"--fps", &params.fps, 240},
                               {"--bitrate", &params.bitrate, 1000000},
                               {"--width", &params.width, 16384},
                               {"--height", &params.height, 16384}};
    bool consumed = true;
    if (arg == "--host") {
      params.host = std::string(v);
    } else if (arg == "--token") {
      params.token = std::string(v);
    } else if (arg == "--codec") {
      params.codec = codec_from_word(v);
    } else if (arg == "--port") {
      std::int32_t port = 0;
      if (!parse_unsigned_bounded(v, port, 65535)) {
        spdlog::error("Invalid --port value '{}'", v);
        return false;
      }
      params.port = static_cast<std::uint16_t>(port);
    } else {
      consumed = false;
      for (const auto& b : bounded) {
        if (arg != b.name) continue;
        consumed = true;
        if (!parse_unsigned_bounded(v, *b.field, b.max)) {
          spdlog::error("Invalid {} value '{}'", b.name, v);
          return false;
        }
      }
    }
    // Unknown arguments advance by one, so "--verbose --fps 30" skips "--verbose" and still reads
    // fps 30.
    i += consumed ? 2 : 1;
  }
  return params.usable();
}

}  // namespace ov
