#pragma once

namespace ov {

// Makes console output visible when the program was started from a terminal:
// on Windows a GUI program attaches to its parent's console and points
// stdout and stderr at it; on Linux the terminal is already there.
void attach_parent_console();

}  // namespace ov
