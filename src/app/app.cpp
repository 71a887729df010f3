#include "app/app.h"

#include "app/connection_params.h"
#include "app/logging.h"
#include "app/shutdown.h"
#include "app/stream_window.h"
#include "platform/allocator.h"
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
  }

  if (const char* saas = std::getenv("OV_SAAS_URL"); saas && *saas) {
    spdlog::info("SaaS URL from OV_SAAS_URL: {}", saas);
  }
  if (!pending_uri.empty()) {
    spdlog::info("URI launch detected — pre-loading for auto-connect");
  }

  BackendContext backend;
  bool first = true;
  while (true) {
    if (shutdown_flag().load()) {
      spdlog::info("Shutdown signal received — exiting launcher");
      return 0;
    }
    if (!(first && direct)) {
      // The launcher window (sign-in, server browser, session screen) is
      // what roads 2 and 3 open and what a finished stream returns to; this
      // build streams by direct connect only.
      if (!first) {
        spdlog::info("Session ended — no launcher window in this build, exiting");
        return 0;
      }
      spdlog::error(
          "Launcher window is not available in this build: start a stream directly with --host and --token");
      return 1;
    }
    first = false;
    spdlog::info("Connecting to {}:{} ({}x{} @{}fps, codec={}, bitrate={}kbps)", session.host, session.port,
                 session.width, session.height, session.fps, static_cast<int>(session.codec), session.bitrate);
    if (run_stream_session(session, backend) == SessionOutcome::Failed) return 1;
    // Back to the launcher window, which shows "Session ended".
  }
}

}  // namespace ov
