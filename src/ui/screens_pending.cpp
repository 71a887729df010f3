// The browser, detail and session screens are not built yet: each draws
// its title only.
#include "ui/screens.h"
#include "ui/texts.h"
#include "ui/widgets.h"

namespace ov::ui {

namespace {
void title_only(TextKey key) {
  ImGui::SetCursorPos(ImVec2(20, 16));
  widgets::title(tr(key));
}
}  // namespace

void render_browse(LauncherImpl&) { title_only(kTextServerBrowser); }
void render_detail(LauncherImpl&) { title_only(kTextSpecifications); }
void render_session(LauncherImpl&, NativeLauncher::Result&) { title_only(kTextMySession); }

}  // namespace ov::ui
