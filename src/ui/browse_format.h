#pragma once
// Pure formatting and layout rules of the server browser, the detail screen
// and the session screen: no window, no ImGui state, so they are tested as
// tables and shared by the three screens.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/connection_params.h"
#include "ui/backend_api.h"

namespace ov::ui {

struct Colour {
  float r = 0, g = 0, b = 0, a = 1;
  bool operator==(const Colour&) const = default;
};

namespace colours {
inline constexpr Colour kAccent{0.302f, 0.62f, 1.0f, 1.0f};
inline constexpr Colour kPurple{0.506f, 0.251f, 0.929f, 1.0f};
inline constexpr Colour kCyan{0.047f, 0.831f, 0.918f, 1.0f};
inline constexpr Colour kLightBlue{0.38f, 0.647f, 0.98f, 1.0f};
inline constexpr Colour kGrey{0.29f, 0.345f, 0.424f, 1.0f};
inline constexpr Colour kAmber{0.961f, 0.62f, 0.043f, 1.0f};
inline constexpr Colour kRed{0.937f, 0.267f, 0.267f, 1.0f};
inline constexpr Colour kGold{0.98f, 0.78f, 0.082f, 1.0f};
inline constexpr Colour kStarOutline{0.118f, 0.176f, 0.278f, 0.8f};
inline constexpr Colour kSecondaryText{0.533f, 0.6f, 0.69f, 1.0f};
inline constexpr Colour kCard{0.075f, 0.118f, 0.196f, 1.0f};
}  // namespace colours

// A memory size in MB as shown: 1024 MB or more in whole GB (integer division).
struct MemoryAmount {
  int64_t value = 0;
  bool gigabytes = false;
  bool operator==(const MemoryAmount&) const = default;
};
MemoryAmount memory_amount(int64_t megabytes);
// The amount followed by `separator` and the MB or GB word ("%d%s" of the
// chips with an empty separator, "%d %s" of the detail rows with " ").
std::string memory_text(int64_t megabytes, std::string_view separator, std::string_view mb_word,
                        std::string_view gb_word);

// Card tier colour: the upper-cased GPU model searched for the tier
// substrings, first match wins; grey when none matches.
Colour gpu_tier_colour(std::string_view gpu_model);

enum class ServerStatus { Online, InSession, Offline };
ServerStatus server_status(std::string_view status_word);
Colour status_colour(ServerStatus status);

// The card grid for an available width: max(1, floor((w + 12) / 272))
// columns, 12 pixels apart.
struct CardGrid {
  int columns = 1;
  float card_width = 0;
};
inline constexpr float kCardGap = 12.0f;
inline constexpr float kCardHeight = 230.0f;
// No display is this wide; the cap keeps absurd widths from overflowing.
inline constexpr int kMaxColumns = 4096;
CardGrid card_grid(float available_width);

// Stars: star i (1..5) is filled when the rating is at least i.
inline constexpr int kStarCount = 5;
bool star_filled(float rating, int index);
int filled_stars(float rating);
// The ten points of a star (outer and inner radius alternating, from the top).
struct Point {
  float x = 0, y = 0;
};
std::array<Point, 10> star_points(Point centre, float outer_radius, float inner_radius);

// "%02d:%02d:%02d" of hours, minutes and seconds (negative counts as 0).
std::string duration_text(int64_t seconds);

// "%.1f (%d)" and "%.1f  (%d %s)" of rating and total sessions.
std::string rating_text(float rating, int64_t sessions);
std::string rating_sessions_text(float rating, int64_t sessions, std::string_view sessions_word);

// Further dots of the animated "Loading...": whole part of (t * 2) modulo 4.
int loading_dots(double seconds);

// Horizontal margin: 12 below `narrow_below` pixels of content width, else 20.
float screen_margin(float content_width, float narrow_below);

// The session screen's 3-second poll rule on the UI clock, the 6-second ended
// banner and the browser's 5-second status expiry on the steady clock (ns).
inline constexpr double kPollIntervalSeconds = 3.0;
inline constexpr int64_t kEndedBannerNs = 6'000'000'000;
inline constexpr int64_t kStatusExpiryNs = 5'000'000'000;
// A clock behind the last poll time (a new window's) is due at once.
bool poll_due(double now_seconds, double last_poll_seconds);
bool banner_visible(int64_t now_ns, int64_t set_ns);
bool status_expired(int64_t now_ns, int64_t set_ns);

// Text shown for each session status word while waiting for "streaming":
// 60 preparing, 61 handshaking, 81 anything else (text-table keys).
int session_wait_text_key(std::string_view status);

// The ended banner's text: "✓  " + "Session ended" + (" — " + message when
// the message is not empty).
std::string ended_banner_text(std::string_view ended_word, std::string_view message);

// What the launch-stream worker returns: the connection details and, when
// they were found, the ICE-candidate lookup made right after them.
struct LaunchLookup {
  ConnectInfo connect;
  bool ice_tried = false;
  IceCandidate ice;
};

// The stream record from the connection details. The stream dials `port` as
// the agent's control port, so it is the answer's control port (not the
// video port the answer also carries).
ConnectionParams params_from_connect(const ConnectInfo& info, const std::string& api_host,
                                     const std::string& user_token);
// The ICE candidate into the record; false (fields left empty) when none
// usable was found.
bool apply_ice_candidate(const IceCandidate& ice, ConnectionParams& params);

}  // namespace ov::ui
