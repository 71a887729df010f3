// The detail screen: one PC's hardware, price and rating, and renting it.
#include <imgui.h>

#include <algorithm>
#include <string>

#include "ui/browse_format.h"
#include "ui/browse_widgets.h"
#include "ui/marketplace_flow.h"
#include "ui/screens.h"
#include "ui/texts.h"
#include "ui/widgets.h"

namespace ov::ui {

using namespace widgets;

namespace {

// This threshold is wider than the browser's; below it the two cards stack vertically instead of
// sitting side by side.
constexpr float kNarrowBelow = 560.0f;

// Only the styles are undone here; each caller must close the card with its own EndChild.
// AlwaysUseWindowPadding makes the padding apply even though the child has no border.
void begin_card(const char* id, ImVec2 size) {
  ImGui::PushStyleColor(ImGuiCol_ChildBg, kCard);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 12.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16, 14));
  ImGui::BeginChild(id, size, false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_AlwaysUseWindowPadding);
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
}

// A label and its value on one row of the hardware card.
void spec_row(TextKey label, const std::string& value, float value_x) {
  // The label lines up with the card's 16 px padding. SameLine(value_x) then puts every value at
  // the same x inside the card.
  ImGui::SetCursorPosX(16.0f);
  text_in(tr(label), nullptr, kMuted);
  ImGui::SameLine(value_x);
  ImGui::TextUnformatted(value.c_str());
}

std::string codecs_text(const std::vector<std::string>& codecs) {
  // An empty list shows a dash. Otherwise the codecs are joined, so {"h264", "hevc"} becomes
  // "h264, hevc".
  if (codecs.empty()) return tr(kTextDash);
  std::string out;
  for (const std::string& c : codecs) {
    if (!out.empty()) out += ", ";
    out += c;
  }
  return out;
}

void spec_card(const ServerInfo& s, float width) {
  begin_card("##spec_card", ImVec2(width, 222.0f));
  text_in(tr(kTextSpecifications), fonts().semibold, kText);
  {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImVec2 window = ImGui::GetWindowPos();
    // The rule spans the card less 16 px of padding on each side, 2 px below the heading.
    draw->AddLine(ImVec2(window.x + 16.0f, at.y + 2.0f), ImVec2(window.x + width - 16.0f, at.y + 2.0f),
                  ImGui::GetColorU32(kRule), 1.0f);
    ImGui::Dummy(ImVec2(0, 4.0f));
  }
  // The value column starts at 45% of the padded width. For example, a 400 px card gives 368 *
  // 0.45 + 16 = 181.6.
  const float value_x = (width - 32.0f) * 0.45f + 16.0f;
  const std::string fps = std::string(tr(kTextFps));
  spec_row(kTextGpu, s.gpu_model, value_x);
  spec_row(kTextVram, memory_text(s.gpu_vram_mb, " ", tr(kTextMegabytes), tr(kTextGigabytes)), value_x);
  spec_row(kTextCpu, s.cpu_model, value_x);
  spec_row(kTextRam, memory_text(s.ram_mb, " ", tr(kTextMegabytes), tr(kTextGigabytes)), value_x);
  spec_row(kTextMaxResolution, s.max_resolution, value_x);
  spec_row(kTextMaxFps, std::to_string(s.max_fps) + " " + fps, value_x);
  spec_row(kTextCodecs, codecs_text(s.supported_codecs), value_x);
  ImGui::EndChild();
}

void action_card(LauncherImpl& impl, float width) {
  const ServerInfo& s = impl.selected_server;
  begin_card("##action_card", ImVec2(width, 220.0f));
  text_in(tr(kTextPricePerHour), nullptr, kMuted);
  text_in(format_price_per_hour(s.price_per_hour_cents).c_str(), fonts().title, kAccent);
  star_row(s.rating);
  ImGui::SameLine(0.0f, 6.0f);
  text_in(rating_sessions_text(s.rating, s.total_sessions, tr(kTextTotalSessions)).c_str(), fonts().small,
          kTextDisabled);
  ImGui::Dummy(ImVec2(0, 8.0f));

  // Only one of these is drawn: the loading text while the session op is busy, the Rent button
  // when can_rent allows it, and "Unavailable" otherwise.
  if (impl.session_op.busy()) {
    const int dots = loading_dots(ImGui::GetTime());
    // "%.*s" prints the first `dots` characters of "...", so the label shows that many dots.
    ImGui::TextDisabled("%s%.*s", tr(kTextLoading), dots, "...");
    note_animating();
  } else if (can_rent(s)) {
    const std::string rent = std::string(tr(kTextRentThisPc)) + "##rent";
    // The button fills the card less 16 px of padding on each side, with at least 1 px.
    if (primary_button(rent.c_str(), ImVec2(std::max(1.0f, width - 32.0f), 40.0f))) start_rental(impl);
  } else {
    text_in(tr(kTextUnavailable), nullptr, kTextDisabled);
  }
  if (impl.status_kind == StatusKind::Error && !impl.status_text.empty()) {
    // A wrap position of 0 wraps the text at the right edge of the card.
    ImGui::PushTextWrapPos(0.0f);
    text_in(impl.status_text.c_str(), nullptr, kError);
    ImGui::PopTextWrapPos();
  }
  ImGui::EndChild();
}

}  // namespace

void render_detail(LauncherImpl& impl) {
  const ServerInfo& s = impl.selected_server;
  const float content = ImGui::GetContentRegionAvail().x;
  const bool narrow = content < kNarrowBelow;
  const float margin = narrow ? 12.0f : 20.0f;
  const float inner = std::max(0.0f, content - 2.0f * margin);

  ImGui::SetCursorPos(ImVec2(margin, 16.0f));
  const std::string back = std::string(tr(kTextBack)) + "##back";
  if (secondary_button(back.c_str(), ImVec2(80.0f, 0.0f))) {
    impl.state.screen = Screen::Browse;
    // The return skips the rest of the detail screen for this call once Back is clicked.
    return;
  }

  ImGui::SetCursorPosX(margin);
  // The clip is inner wide and 80 px tall, so a long title or hostname is cut before it reaches
  // the right margin.
  ImGui::PushClipRect(ImGui::GetCursorScreenPos(),
                      ImVec2(ImGui::GetCursorScreenPos().x + inner, ImGui::GetCursorScreenPos().y + 80.0f), true);
  title(s.gpu_model.empty() ? tr(kTextDash) : s.gpu_model.c_str());
  ImGui::SetCursorPosX(margin);
  text_in(s.hostname.c_str(), nullptr, kMuted);
  ImGui::PopClipRect();
  ImGui::SetCursorPosX(margin);
  const ServerStatus status = server_status(s.status);
  status_pill(tr(status_text_key(status)), to_imvec(status_colour(status)));
  ImGui::Dummy(ImVec2(0, 6.0f));

  ImGui::SetCursorPosX(margin);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::BeginChild("##detail_scroll", ImVec2(inner, std::max(1.0f, ImGui::GetContentRegionAvail().y - 12.0f)), false);
  ImGui::PopStyleVar();
  if (narrow) {
    spec_card(s, inner);
    ImGui::Dummy(ImVec2(0, 4.0f));
    action_card(impl, inner);
  } else {
    // The shares add back to inner: (0.58i - 8) + 16 + (0.42i - 8) = i.
    spec_card(s, inner * 0.58f - 8.0f);
    ImGui::SameLine(0.0f, 16.0f);
    action_card(impl, inner * 0.42f - 8.0f);
  }
  ImGui::EndChild();
}

}  // namespace ov::ui
