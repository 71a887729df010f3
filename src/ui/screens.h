#pragma once
// The launcher's screens and sidebar, drawn with ImGui inside the content
// area of the full-window host. Each reads and changes only the Impl; the
// work behind their buttons is in launcher_impl.h.
#include <string>

#include "ui/launcher_impl.h"

namespace ov::ui {

void render_auth(LauncherImpl& impl);
void render_register(LauncherImpl& impl);
void render_browse(LauncherImpl& impl);
void render_detail(LauncherImpl& impl);
void render_settings(LauncherImpl& impl);
void render_session(LauncherImpl& impl, NativeLauncher::Result& result);
void render_sidebar(LauncherImpl& impl);

// Sidebar width for a window width: 220, or 58 (compact) below 800 pixels.
float sidebar_width(float window_width);
// The letter on the sidebar's user circle: the name's first character,
// upper-cased (ASCII and Russian), or "?" for an empty name.
std::string user_initial(const std::string& display_name);

}  // namespace ov::ui
