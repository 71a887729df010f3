/*
 * Runs the whole client: help and version requests are answered before any set-up, then the
 * allocator, logging and URL scheme are prepared. The command line decides the start: plain
 * options that give usable parameters connect at once, while a deep link, valid or invalid, goes
 * to the launcher instead. After that a loop shows the launcher, runs one stream session with the
 * chosen parameters and backend context, and returns to the launcher with a status line. It exits
 * with 0 on a shutdown signal or when the launcher closes, and with 1 when a session fails.
 */
#include "app/app.h"

#include "app/connection_params.h"
#include "app/logging.h"
#include "app/shutdown.h"
#include "app/stream_window.h"
#include "platform/allocator.h"
#include "platform/console.h"
#include "ui/native_launcher.h"
#include "platform/url_scheme.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace ov {
namespace {

// The ranges listed here are the bounds parse_command_line and parse_connection_uri enforce, and
// the control port from a video port is V + 3 there too.
const char* kHelp =
    "Usage: orvanta [options] [orvanta://session?...]\n"
    "\n"
    "Without options the launcher window opens. With a host and a token the\n"
    "stream starts at once (direct connect).\n"
    "\n"
    "Options:\n"
    "  --host H        agent host name or IP address\n"
    "  --port P        agent control port, 1..65535 (default 48001)\n"
    "  --token T       session token\n"
    "  --codec C       h264 (default), h265 / hevc, av1\n"
    "  --fps N         frame rate, 1..240 (default 60)\n"
    "  --bitrate K     video bitrate in kbit/s, 1..1000000 (default 30000)\n"
    "  --width W       stream width, 1..16384 (default 1920)\n"
    "  --height H      stream height, 1..16384 (default 1080)\n"
    "  --help          this text\n"
    "  --version       the version\n"
    "\n"
    "Deep link:\n"
    "  orvanta://session?host=H&token=T[&port=P|&control_port=P|&video=V]\n"
    "                   [&codec=C][&fps=N][&bitrate=K]\n"
    "  (video V is the agent's video port; the control port is V + 3)\n"
    "\n"
    "Environment: OV_SAAS_URL (backend address), OV_LOG_DIR (log folder).\n";

}  // namespace

int app_main(int argc, char** argv) {
  attach_parent_console();
  // Every argument is scanned first, so --help or --version anywhere, even after a deep link,
  // exits before logging or scheme registration.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts(kVersionLine);
      return 0;
    }
  }

  tune_allocator_for_streaming();
  setup_logging();
  spdlog::info(kVersionLine);
  register_url_scheme();

  ConnectionParams session;
  ConnectionParams cli;
  std::string pending_uri;
  bool direct = false;
  // parse_command_line also succeeds for a valid deep link; such a link is handed to the launcher
  // rather than connecting directly, so only plain options lead to a direct connect.
  if (parse_command_line(argc, argv, cli)) {
    for (int i = 1; i < argc; ++i) {
      if (std::string_view(argv[i]).substr(0, kDeepLinkScheme.size()) == kDeepLinkScheme) {
        pending_uri = argv[i];
        break;
      }
    }
    if (pending_uri.empty()) {
      session = cli;
      spdlog::info("CLI args parsed — direct connect (no welcome window)");
      direct = true;
    }
  } else {
    // A deep link that does not parse goes to the launcher anyway, which
    // says so ("Invalid orvanta:// link") rather than opening silently.
    for (int i = 1; i < argc; ++i) {
      const std::string_view arg(argv[i]);
      if (arg.substr(0, kDeepLinkScheme.size()) != kDeepLinkScheme) continue;
      ConnectionParams probe;
      // Only the first argument with the scheme is probed, and it is forwarded only when it fails
      // to parse, so the launcher can report it.
      if (!parse_connection_uri(arg, probe)) pending_uri = argv[i];
      break;
    }
  }

  ui::NativeLauncher launcher;
  if (const char* saas = std::getenv("OV_SAAS_URL"); saas && *saas) {
    launcher.set_saas_url(saas);
    spdlog::info("SaaS URL from OV_SAAS_URL: {}", saas);
  }
  if (!pending_uri.empty()) {
    spdlog::info("URI launch detected — pre-loading for auto-connect");
    launcher.set_pending_uri(pending_uri);
    pending_uri.clear();
  }

  BackendContext backend;
  std::string pending_status;
  bool first = true;
  while (true) {
    // Checked at the top of every round, so a shutdown requested during a session takes effect
    // once that session returns.
    if (shutdown_flag().load()) {
      spdlog::info("Shutdown signal received — exiting launcher");
      return 0;
    }
    // Only the first round of a direct connect skips the launcher, using the command-line
    // parameters and a default BackendContext; every later round shows the launcher.
    if (!(first && direct)) {
      // The status left by the previous session is shown once on the next launcher appearance,
      // then cleared.
      if (!pending_status.empty()) {
        launcher.set_status(pending_status);
        pending_status.clear();
      }
      ui::NativeLauncher::Result result = launcher.show();
      if (!result.launch || result.closed) {
        spdlog::info("Launcher closed — exiting");
        return 0;
      }
      session = std::move(result.params);
      backend = BackendContext{std::move(result.saas_url), std::move(result.saas_token), result.use_https};
    }
    first = false;
    spdlog::info("Connecting to {}:{} ({}x{} @{}fps, codec={}, bitrate={}kbps)", session.host, session.port,
                 session.width, session.height, session.fps, static_cast<int>(session.codec), session.bitrate);
    // Only a Failed outcome ends the program, with exit code 1; any other outcome loops back to
    // the launcher.
    if (run_stream_session(session, backend) == SessionOutcome::Failed) return 1;
    pending_status = "Session ended";
  }
}

}  // namespace ov
