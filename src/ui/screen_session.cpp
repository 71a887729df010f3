// The session screen: follows the active rental, launches its stream and
// terminates it; also where a pending deep link becomes a stream.
#include <imgui.h>

#include <algorithm>
#include <cmath>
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

// Below this width, the margins shrink from 20 to 12 px.
constexpr float kNarrowBelow = 500.0f;

// A label and value on a rounded pill tinted with the value's colour.
void pill(const char* label, const std::string& value, ImVec4 colour) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const float label_w = ImGui::CalcTextSize(label).x;
  const float value_w = ImGui::CalcTextSize(value.c_str()).x;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The width is 10 px of padding, the label, a 10 px gap, the value and 10 px more; text_y
  // centres one line in the 28 px height.
  const ImVec2 size(label_w + value_w + 30.0f, 28.0f);
  const float text_y = at.y + (28.0f - ImGui::GetTextLineHeight()) * 0.5f;
  draw->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y), ImGui::GetColorU32(with_alpha(colour, 0.1f)), 8.0f);
  draw->AddText(ImVec2(at.x + 10.0f, text_y), ImGui::GetColorU32(kMuted), label);
  draw->AddText(ImVec2(at.x + 20.0f + label_w, text_y), ImGui::GetColorU32(colour), value.c_str());
  ImGui::Dummy(size);
}

void centre_next(float item_width, float card_width) {
  // An item wider than the card is clamped to x = 0 instead of a negative offset.
  ImGui::SetCursorPosX(std::max(0.0f, (card_width - item_width) * 0.5f));
}

void streaming_card(LauncherImpl& impl, float card_width) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  ImGui::SetCursorPos(ImVec2(20.0f, 20.0f));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  if (fonts().semibold) ImGui::PushFont(fonts().semibold);
  const float line = ImGui::GetTextLineHeight();
  // The alpha swings between 0.2 and 1.0, so the dot pulses.
  const float alpha = 0.6f + 0.4f * std::sin(3.0f * static_cast<float>(ImGui::GetTime()));
  draw->AddCircleFilled(ImVec2(at.x + 5.0f, at.y + line * 0.5f), 5.0f, ImGui::GetColorU32(with_alpha(kAccent, alpha)));
  note_animating();
  ImGui::SetCursorPosX(38.0f);
  ImGui::PushStyleColor(ImGuiCol_Text, kAccent);
  ImGui::TextUnformatted(tr(kTextStreaming));
  ImGui::PopStyleColor();
  if (fonts().semibold) ImGui::PopFont();

  ImGui::Dummy(ImVec2(0, 6.0f));
  if (show_session_pills(impl)) {
    ImGui::SetCursorPosX(20.0f);
    pill(tr(kTextDuration), duration_text(impl.session_duration_sec), kCyan);
    ImGui::SameLine(0.0f, 10.0f);
    pill(tr(kTextCost), format_money(impl.session_cost_cents), kAmber);
  }
  {
    const ImVec2 rule = ImGui::GetCursorScreenPos();
    const ImVec2 window = ImGui::GetWindowPos();
    draw->AddLine(ImVec2(window.x + 20.0f, rule.y + 6.0f), ImVec2(window.x + card_width - 20.0f, rule.y + 6.0f),
                  ImGui::GetColorU32(kRule), 1.0f);
    ImGui::Dummy(ImVec2(0, 14.0f));
  }
  // Both buttons span the card less 20 px on each side, with at least 1 px.
  const float button_w = std::max(1.0f, card_width - 40.0f);
  ImGui::SetCursorPosX(20.0f);
  const std::string launch = std::string(tr(kTextLaunchStream)) + "##launch";
  if (primary_button(launch.c_str(), ImVec2(button_w, 44.0f))) start_stream_launch(impl);
  ImGui::SetCursorPosX(20.0f);
  // Only the visible label changes while terminating. The "##terminate" ID stays the same, so
  // ImGui treats it as the same button.
  const std::string end = std::string(tr(impl.terminating ? kTextEnding : kTextTerminateSession)) + "##terminate";
  // The button is drawn first because it is the left operand. A click while already terminating is
  // therefore ignored, but the button stays visible.
  if (danger_button(end.c_str(), ImVec2(button_w, 38.0f), 6.0f) && !impl.terminating) start_terminate(impl);
}

void waiting_card(const LauncherImpl& impl, float card_width) {
  ImGui::SetCursorPosY(50.0f);
  // The spinner of radius 18 is centred as a 36 px wide item.
  centre_next(36.0f, card_width);
  spinner(18.0f);
  ImGui::Dummy(ImVec2(0, 8.0f));
  ImGui::SetCursorPosX(0.0f);
  ImGui::PushItemWidth(card_width);
  // The wait text key is taken from the session status string.
  const auto key = static_cast<TextKey>(session_wait_text_key(impl.state.active_session_status));
  const float w = ImGui::CalcTextSize(tr(key)).x;
  centre_next(w, card_width);
  text_in(tr(key), nullptr, kMuted);
  ImGui::PopItemWidth();
}

void no_session_card(LauncherImpl& impl, float card_width) {
  ImGui::SetCursorPosY(50.0f);
  if (fonts().semibold) ImGui::PushFont(fonts().semibold);
  // The width is measured with the semibold font pushed, so it matches the semibold text drawn
  // below and the centring is exact.
  const float w = ImGui::CalcTextSize(tr(kTextNoActiveSession)).x;
  if (fonts().semibold) ImGui::PopFont();
  centre_next(w, card_width);
  text_in(tr(kTextNoActiveSession), fonts().semibold, kText);
  ImGui::Dummy(ImVec2(0, 16.0f));
  // The button is at most 220 px, or the card less 40 px in a narrow card, with at least 1 px.
  const float button_w = std::min(220.0f, std::max(1.0f, card_width - 40.0f));
  centre_next(button_w, card_width);
  const std::string browse = std::string(tr(kTextBrowseServers)) + "##browse_servers";
  if (primary_button(browse.c_str(), ImVec2(button_w, 40.0f))) impl.state.screen = Screen::Browse;
}

}  // namespace

void render_session(LauncherImpl& impl, NativeLauncher::Result& result) {
  (void)result;  // the Impl's Result, filled by the link and launch paths
  // A pending deep link takes over this call, and nothing of the session screen is drawn.
  if (take_pending_link_in_session(impl)) return;
  const double now = ImGui::GetTime();
  start_session_poll(impl, now);
  // A still window wakes up for the next poll.
  if (!impl.session_op.busy() && impl.state.active_session_status != "streaming")
    redraw_within(std::max(0.0, impl.last_poll_time + kPollIntervalSeconds - now) + 0.05);

  const float content = ImGui::GetContentRegionAvail().x;
  const float margin = content < kNarrowBelow ? 12.0f : 20.0f;
  const float inner = std::max(1.0f, content - 2.0f * margin);
  ImGui::SetCursorPos(ImVec2(margin, 16.0f));

  const int64_t now_ns = steady_now_ns();
  if (ended_banner_shown(impl, now_ns)) {
    // A redraw is scheduled for the moment the banner's time runs out, so it disappears even in an
    // idle window.
    redraw_within(static_cast<double>(impl.ended_time + kEndedBannerNs - now_ns) / 1e9 + 0.05);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, with_alpha(kAccent, 0.08f));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 10.0f);
    ImGui::BeginChild("##ended_banner", ImVec2(inner, 40.0f), false, ImGuiWindowFlags_NoScrollbar);
    // The styles are popped after BeginChild has applied them, keeping the stack balanced.
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    ImGui::SetCursorPos(ImVec2(14.0f, (40.0f - ImGui::GetTextLineHeight()) * 0.5f));
    text_in(ended_banner_text(tr(kTextSessionEnded), impl.ended_message).c_str(), nullptr, kAccent);
    ImGui::EndChild();
    ImGui::Dummy(ImVec2(0, 4.0f));
    ImGui::SetCursorPosX(margin);
  }

  title(tr(kTextMySession));
  ImGui::Dummy(ImVec2(0, 8.0f));

  const SessionCard kind = session_card(impl);
  // The card is at most 540 px wide and centred. For example, content 900 gives inner 860, a 540
  // px card, and left x = (900 - 540) / 2 = 180; the max keeps it at least one margin from the
  // left.
  const float card_width = std::min(inner, 540.0f);
  ImGui::SetCursorPosX(std::max(margin, (content - card_width) * 0.5f));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, kCard);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 12.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // The height depends on which card kind is drawn.
  ImGui::BeginChild("##sess_card", ImVec2(card_width, session_card_height(kind)), false, ImGuiWindowFlags_NoScrollbar);
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
  switch (kind) {
    case SessionCard::Streaming:
      streaming_card(impl, card_width);
      break;
    case SessionCard::Waiting:
      waiting_card(impl, card_width);
      break;
    case SessionCard::NoSessionBusy:
      // This case shows only a spinner, centred as a 28 px item because its radius is 14.
      ImGui::SetCursorPosY(80.0f);
      centre_next(28.0f, card_width);
      spinner(14.0f);
      break;
    case SessionCard::NoSession:
      no_session_card(impl, card_width);
      break;
  }
  ImGui::EndChild();

  if (impl.status_kind == StatusKind::Error && !impl.status_text.empty()) {
    // The error lines up with the card's left edge and wraps at its right edge.
    ImGui::SetCursorPosX(std::max(margin, (content - card_width) * 0.5f));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + card_width);
    text_in(impl.status_text.c_str(), nullptr, kError);
    ImGui::PopTextWrapPos();
  }
}

}  // namespace ov::ui
