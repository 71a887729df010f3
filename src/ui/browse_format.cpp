/*
 * Implements the pure rules of the browser, detail and session screens: memory, duration and
 * rating texts, GPU tier and status colours, the card grid, star geometry, animation and timer
 * checks, and the turning of connection details into the stream's ConnectionParams. Each is a free
 * function of its arguments. The only shared state is the constant tier table inside
 * gpu_tier_colour. The local format helper backs every printf-style text.
 */
#include "ui/browse_format.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

namespace ov::ui {

namespace {

// printf into a string of whatever length the values need (huge numbers
// from the backend must not be cut or overflow a fixed buffer).
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  // This first vsnprintf has no buffer and only measures. It consumes its va_list, hence the copy.
  // A negative (encoding error) or zero length leaves the result empty.
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    // One byte more for the terminating NUL that vsnprintf writes, trimmed off again afterwards.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<size_t>(n));
  }
  va_end(args);
  return out;
}

// ASCII only: bytes outside a–z, UTF-8 ones included, pass through unchanged.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

MemoryAmount memory_amount(int64_t megabytes) {
  // Integer division drops the remainder: 1536 MB gives 1 GB, while 1023 MB stays 1023 MB.
  if (megabytes >= 1024) return {megabytes / 1024, true};
  return {megabytes, false};
}

std::string memory_text(int64_t megabytes, std::string_view separator, std::string_view mb_word,
                        std::string_view gb_word) {
  const MemoryAmount m = memory_amount(megabytes);
  std::string out = std::to_string(m.value);
  out += separator;
  out += m.gigabytes ? gb_word : mb_word;
  return out;
}

Colour gpu_tier_colour(std::string_view gpu_model) {
  struct Tier {
    std::array<const char*, 3> needles;
    Colour colour;
  };
  // Tiers are tried in order and needles left to right within a tier, so "RTX 4090" stops at the
  // first tier before reaching the generic "RTX". The null needle fills an unused slot and is
  // skipped.
  static const std::array<Tier, 4> tiers = {{
      {{"4090", "4080", nullptr}, colours::kPurple},
      {{"4070", "3090", "3080"}, colours::kAccent},
      {{"3070", "4060", "3060"}, colours::kCyan},
      {{"RTX", "RX 6", "RX 7"}, colours::kLightBlue},
  }};
  if (gpu_model.empty()) return colours::kGrey;
  // Upper-casing lets lower-case names such as "rtx 3060" still match (cyan, by "3060").
  const std::string model = upper(gpu_model);
  for (const Tier& tier : tiers)
    for (const char* needle : tier.needles)
      if (needle && model.find(needle) != std::string::npos) return tier.colour;
  return colours::kGrey;
}

ServerStatus server_status(std::string_view status_word) {
  if (status_word == "online") return ServerStatus::Online;
  if (status_word == "in_session") return ServerStatus::InSession;
  return ServerStatus::Offline;
}

Colour status_colour(ServerStatus status) {
  switch (status) {
    case ServerStatus::Online:
      return colours::kAccent;
    case ServerStatus::InSession:
      return colours::kAmber;
    case ServerStatus::Offline:
      break;
  }
  return colours::kGrey;
}

CardGrid card_grid(float available_width) {
  // A window squeezed to nothing (or a bogus width) still lays out one column.
  const float width = std::isfinite(available_width) ? std::max(0.0f, available_width) : 0.0f;
  CardGrid grid;
  // Adding one gap back accounts for the last card needing none after it. For example, 600 wide
  // gives floor(612 / 272) = 2 columns of (600 - 12) / 2 = 294.
  const float fit = std::floor((width + kCardGap) / 272.0f);
  // The float is capped before the cast to int, so a huge width cannot overflow the conversion.
  // Zero width gives a fit of 0, which is raised to one column.
  grid.columns = std::clamp(static_cast<int>(std::min(fit, static_cast<float>(kMaxColumns))), 1, kMaxColumns);
  grid.card_width = (width - static_cast<float>(grid.columns - 1) * kCardGap) / static_cast<float>(grid.columns);
  return grid;
}

// No half stars: 3.7 fills stars 1 to 3.
bool star_filled(float rating, int index) { return rating >= static_cast<float>(index); }

int filled_stars(float rating) {
  int n = 0;
  for (int i = 1; i <= kStarCount; ++i)
    if (star_filled(rating, i)) ++n;
  return n;
}

std::array<Point, 10> star_points(Point centre, float outer_radius, float inner_radius) {
  std::array<Point, 10> points{};
  constexpr float kPi = 3.14159265358979f;
  for (int i = 0; i < 10; ++i) {
    const float radius = (i % 2 == 0) ? outer_radius : inner_radius;
    // Starting at -π/2 puts the first outer point straight up in screen coordinates, where y grows
    // downward. Each step is 36 degrees, and ten steps close the circle.
    const float angle = -kPi / 2.0f + static_cast<float>(i) * kPi / 5.0f;
    points[static_cast<size_t>(i)] = {centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle)};
  }
  return points;
}

std::string duration_text(int64_t seconds) {
  const int64_t s = std::max<int64_t>(0, seconds);
  // Hours are not wrapped: 3725 gives 01:02:05 and 90000 gives 25:00:00.
  return format("%02lld:%02lld:%02lld", static_cast<long long>(s / 3600), static_cast<long long>((s / 60) % 60),
                static_cast<long long>(s % 60));
}

std::string rating_text(float rating, int64_t sessions) {
  return format("%.1f (%lld)", static_cast<double>(rating), static_cast<long long>(sessions));
}

std::string rating_sessions_text(float rating, int64_t sessions, std::string_view sessions_word) {
  // %.*s takes an explicit length because a string_view need not end in NUL.
  return format("%.1f  (%lld %.*s)", static_cast<double>(rating), static_cast<long long>(sessions),
                static_cast<int>(sessions_word.size()), sessions_word.data());
}

int loading_dots(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return 0;
  // Changes twice a second and cycles 0..3: 1.6 s gives floor(3.2) = 3, and 2.1 s gives 4 mod 4 =
  // 0.
  return static_cast<int>(std::fmod(std::floor(seconds * 2.0), 4.0));
}

float screen_margin(float content_width, float narrow_below) { return content_width < narrow_below ? 12.0f : 20.0f; }

bool poll_due(double now_seconds, double last_poll_seconds) {
  // A UI clock behind the last poll belongs to a new window (each starts
  // at 0): it polls at once rather than after the old window's time.
  if (now_seconds < last_poll_seconds) return true;
  // The test is strictly more than the interval, so exactly 3.0 seconds later is not yet due.
  return now_seconds - last_poll_seconds > kPollIntervalSeconds;
}

// A set time later than now gives a negative difference, so the banner counts as visible.
bool banner_visible(int64_t now_ns, int64_t set_ns) { return now_ns - set_ns < kEndedBannerNs; }

bool status_expired(int64_t now_ns, int64_t set_ns) { return now_ns - set_ns >= kStatusExpiryNs; }

int session_wait_text_key(std::string_view status) {
  if (status == "preparing") return 60;
  if (status == "handshaking") return 61;
  return 81;
}

std::string ended_banner_text(std::string_view ended_word, std::string_view message) {
  std::string out = "\xE2\x9C\x93  ";  // check mark
  out += ended_word;
  if (!message.empty()) {
    out += " \xE2\x80\x94 ";  // em dash
    out += message;
  }
  return out;
}

ConnectionParams params_from_connect(const ConnectInfo& info, const std::string& api_host,
                                     const std::string& user_token) {
  ConnectionParams p;
  p.host = info.host;
  // The sum is computed in int and capped: 47998 gives 48001, and 65534 gives 65535.
  p.port = info.control_port != 0 ? info.control_port
                                  : static_cast<uint16_t>(std::min<int>(65535, info.port + 3));
  p.token = info.token;
  p.codec = codec_from_word(info.codec);
  p.fps = info.fps;
  p.bitrate = info.bitrate;
  p.api_host = api_host;
  p.api_token = user_token;
  p.session_id = info.session_id;
  return p;
}

bool apply_ice_candidate(const IceCandidate& ice, ConnectionParams& params) {
  // An unusable candidate leaves params untouched, so earlier ICE fields stay as they were.
  if (!ice.ok || ice.ip.empty() || ice.port < 1 || ice.port > 65535) return false;
  params.ice_host = ice.ip;
  params.ice_port = static_cast<uint16_t>(ice.port);
  return true;
}

}  // namespace ov::ui
