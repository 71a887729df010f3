#pragma once

namespace ov {

inline constexpr const char* kVersionLine = "Orvanta Launcher v0.1.0";

// The program: logging, command line, start-up roads and the outer loop.
int app_main(int argc, char** argv);

}  // namespace ov
