/*
 * Builds an Options value from the command line, starting from the struct's defaults and
 * overriding one field for each flag given. Every flag takes exactly one following argument.
 * Numeric values go through to_int64 and are then narrowed to the field's type. The first failure
 * stops parsing and returns nullopt with a message in error. A help flag returns nullopt without
 * one. kUsage holds the matching help text.
 */
#include "options.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace devbackend {

const char* const kUsage =
    "usage: ov-dev-backend [options]\n"
    "  --host ADDR             listen address (default 127.0.0.1)\n"
    "  --port N                listen port, 0 picks a free one (default 3000)\n"
    "  --agent-sim PATH        agent emulator started per rental\n"
    "                          (default: ov-agent-sim beside this program,\n"
    "                          or ../agent_sim/ov-agent-sim in a build tree)\n"
    "  --demo-email TEXT       seeded user (default demo@orvanta.local)\n"
    "  --demo-password TEXT    its password (default demo1234)\n"
    "  --demo-name TEXT        its display name (default \"Demo Player\")\n"
    "  --demo-balance CENTS    its balance (default 5000)\n"
    "  --new-user-balance CENTS  balance of registered users (default 2000)\n"
    "  --prepare-ms N          time in \"preparing\" (default 2000)\n"
    "  --handshake-ms N        time in \"handshaking\" (default 2000)\n"
    "  --clock-scale N         session clock speed-up for billing (default 1)\n"
    "  --fps N                 fps in the connect answer (default 60)\n"
    "  --bitrate KBPS          bitrate in the connect answer (default 20000)\n"
    "The first line on stdout is \"listening HOST:PORT\" once the port is bound.\n";

namespace {

// Succeeds only when the whole text is a base-10 integer inside [lo, hi]. For example, "12x" fails
// because parsing stops before the x, and "+5" fails because from_chars rejects a leading plus
// sign.
bool to_int64(std::string_view text, int64_t lo, int64_t hi, int64_t& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out >= lo && out <= hi;
}

}  // namespace

std::optional<Options> parse_options(int argc, char** argv, std::string& error, bool& help) {
  Options o;
  help = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Help is seen only at flag positions. In "--port --help", the "--help" is taken as the port's
    // value and reported as a bad value.
    if (arg == "--help" || arg == "-h") {
      help = true;
      return std::nullopt;
    }
    static const char* const known[] = {
        "--host", "--port", "--agent-sim", "--demo-email", "--demo-password", "--demo-name",
        "--demo-balance", "--new-user-balance", "--prepare-ms", "--handshake-ms", "--clock-scale",
        "--fps", "--bitrate"};
    if (std::find(std::begin(known), std::end(known), arg) == std::end(known)) {
      error = "unknown option " + std::string(arg);
      return std::nullopt;
    }
    // A known flag that is the last argument has no value to consume.
    if (i + 1 >= argc) {
      error = "missing value for " + std::string(arg);
      return std::nullopt;
    }
    std::string value = argv[++i];
    // Each range passed in fits the target field, so the cast in the lambda cannot overflow. For
    // example, 65535 fits int, and 1<<50 fits int64_t.
    auto number = [&](int64_t lo, int64_t hi, auto& field) {
      int64_t v = 0;
      if (!to_int64(value, lo, hi, v)) {
        error = "bad value for " + std::string(arg) + ": " + value;
        return false;
      }
      field = static_cast<std::remove_reference_t<decltype(field)>>(v);
      return true;
    };
    bool ok = true;
    if (arg == "--host") o.host = value;
    else if (arg == "--port") ok = number(0, 65535, o.port);
    else if (arg == "--agent-sim") o.agent_sim = value;
    else if (arg == "--demo-email") o.demo_email = value;
    else if (arg == "--demo-password") o.demo_password = value;
    else if (arg == "--demo-name") o.demo_name = value;
    else if (arg == "--demo-balance") ok = number(0, INT64_C(1) << 50, o.demo_balance_cents);
    else if (arg == "--new-user-balance") ok = number(0, INT64_C(1) << 50, o.new_user_balance_cents);
    else if (arg == "--prepare-ms") ok = number(0, 3600000, o.prepare_ms);
    else if (arg == "--handshake-ms") ok = number(0, 3600000, o.handshake_ms);
    else if (arg == "--clock-scale") ok = number(1, 100000, o.clock_scale);
    else if (arg == "--fps") ok = number(1, 240, o.fps);
    else if (arg == "--bitrate") ok = number(1, 1000000, o.bitrate_kbps);
    else {
      error = "unknown option " + std::string(arg);
      return std::nullopt;
    }
    if (!ok) return std::nullopt;
  }
  // Checked after the loop because only an explicit "--host ''" can empty the default host; the
  // last --host given wins.
  if (o.host.empty()) {
    error = "empty --host";
    return std::nullopt;
  }
  return o;
}

}  // namespace devbackend
