// The settings screen: the signed-in user, the language and "Save settings".
#include <string>

#include "ui/screens.h"
#include "ui/texts.h"
#include "ui/widgets.h"

namespace ov::ui {

using namespace widgets;

// Draws the settings card in the current window. The card is a fixed 200-pixel-high child with no
// scrollbar, so its content must fit in that height.
void render_settings(LauncherImpl& impl) {
  const float content = ImGui::GetContentRegionAvail().x;
  const float margin = content < 500.0f ? 12.0f : 20.0f;
  ImGui::SetCursorPos(ImVec2(margin, 16.0f));
  title(tr(kTextSettingsTitle));
  ImGui::Dummy(ImVec2(0, 8.0f));

  // The card is at most 480 wide and centred: with 900 available it is 480 wide at x 210, and when
  // space is short the max keeps it at the margin.
  const float card_width = std::min(content - 2.0f * margin, 480.0f);
  ImGui::SetCursorPosX(std::max(margin, (content - card_width) * 0.5f));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, kCard);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 12.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(20, 20));
  ImGui::BeginChild("##settings_card", ImVec2(card_width, 200.0f), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_AlwaysUseWindowPadding);
  // Popped right after BeginChild, which has already taken the background, rounding and padding,
  // so widgets inside use the usual style.
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();

  if (!impl.state.user_display_name.empty()) {
    text_in(impl.state.user_display_name.c_str(), fonts().semibold, kText);
    if (!impl.state.user_email.empty()) text_in(impl.state.user_email.c_str(), nullptr, kMuted);
  }

  {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 window = ImGui::GetWindowPos();
    const float y = at.y + 4.0f;
    // The rule is inset 20 on each side to match the card padding. AddLine moves no cursor, so the
    // Dummy below reserves its space.
    draw->AddLine(ImVec2(window.x + 20.0f, y), ImVec2(window.x + card_width - 20.0f, y),
                  ImGui::GetColorU32(kRule), 1.0f);
    ImGui::Dummy(ImVec2(0, 10.0f));
  }

  ImGui::AlignTextToFramePadding();
  text_in(tr(kTextLanguage), nullptr, kMuted);
  ImGui::SameLine();
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(6, 4));
  const int picked = language_buttons("##settings_lang", ImVec2(52, 28), 6.0f, 8.0f, true);
  ImGui::PopStyleVar();
  if (picked >= 0) switch_language(impl, static_cast<Language>(picked), false);

  ImGui::Dummy(ImVec2(0, 6.0f));
  const std::string save = std::string(tr(kTextSaveSettings)) + "##save_settings";
  // Card width minus 40 is the inner width; once saved, the button shrinks to 55% to leave room
  // for the note.
  const float button_width = impl.settings_saved ? (card_width - 40.0f) * 0.55f : card_width - 40.0f;
  if (primary_button(save.c_str(), ImVec2(button_width, 38.0f))) save_settings(impl);
  if (impl.settings_saved) {
    ImGui::SameLine(0.0f, 12.0f);
    ImGui::AlignTextToFramePadding();
    const std::string saved = std::string("✓  ") + tr(kTextSettingsSaved);
    text_in(saved.c_str(), nullptr, kAccent);
  }
  ImGui::EndChild();
}

}  // namespace ov::ui
