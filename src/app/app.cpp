#include "app/app.h"

#include "app/connection_params.h"
#include "app/logging.h"
#include "app/shutdown.h"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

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

  setup_logging();
  spdlog::info(kVersionLine);
  return 0;
}

}  // namespace ov
