// The server browser: filters, Refresh, and the grid of server cards.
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

// Content widths below this switch the browser to its narrow form: 12 px margins, a full-width GPU
// filter and Refresh button, and the fps, price and sort filters not drawn.
constexpr float kNarrowBelow = 500.0f;

// One chip: text in its colour on a rounded pill tinted with it.
void chip(const std::string& text, ImVec4 colour) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The pill is 14 px wider than the text, which leaves 7 px on each side, and a fixed 20 px tall;
  // the rounding of 10 is half that height, so the ends are fully round. For example, text 40 px
  // wide gives a 54 x 20 pill.
  const ImVec2 size = ImGui::CalcTextSize(text.c_str());
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImVec2 box(size.x + 14.0f, 20.0f);
  draw->AddRectFilled(at, ImVec2(at.x + box.x, at.y + box.y), ImGui::GetColorU32(with_alpha(colour, 0.12f)), 10.0f);
  draw->AddText(ImVec2(at.x + 7.0f, at.y + 2.0f), ImGui::GetColorU32(with_alpha(colour, 0.9f)), text.c_str());
  // The draw-list calls take up no layout space, so this Dummy reserves the pill's box; a
  // following SameLine then places the next chip after it.
  ImGui::Dummy(box);
}

// One server card; true when its "Details" button was clicked.
bool server_card(const ServerInfo& server, float width) {
  // The tier colour tints both the header band and the line under it.
  const ImVec4 tier = to_imvec(gpu_tier_colour(server.gpu_model));
  const ServerStatus status = server_status(server.status);
  const ImVec4 status_col = to_imvec(status_colour(status));

  // These styles must be pushed before BeginChild to apply to the child. They are popped right
  // after it so the caller's style stack stays balanced. Zero padding makes every SetCursorPos
  // below an offset from the card's own edge.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, kCard);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 12.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // Taking the child ID from the server id gives each card its own child window.
  const std::string id = "##sc_" + server.id;
  ImGui::BeginChild(id.c_str(), ImVec2(width, kCardHeight), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();

  ImDrawList* draw = ImGui::GetWindowDrawList();
  // The draw calls use screen coordinates, so every shape below is placed from the card's window
  // position.
  const ImVec2 origin = ImGui::GetWindowPos();

  // Header band: the tier colour fading downwards, a line under it.
  draw->AddRectFilledMultiColor(origin, ImVec2(origin.x + width, origin.y + 52.0f),
                                ImGui::GetColorU32(with_alpha(tier, 0.18f)), ImGui::GetColorU32(with_alpha(tier, 0.18f)),
                                ImGui::GetColorU32(with_alpha(tier, 0.02f)), ImGui::GetColorU32(with_alpha(tier, 0.02f)));
  // The line sits at y = 52, the bottom of the band, and text starts at that y below.
  draw->AddLine(ImVec2(origin.x, origin.y + 52.0f), ImVec2(origin.x + width, origin.y + 52.0f),
                ImGui::GetColorU32(with_alpha(tier, 0.7f)), 2.0f);

  // Status dot and word.
  ImGui::SetCursorPos(ImVec2(14.0f, 14.0f));
  // The push and pop are guarded by the same test, so a missing small font changes neither the
  // font stack nor the layout logic.
  if (fonts().small) ImGui::PushFont(fonts().small);
  const float line = ImGui::GetTextLineHeight();
  // The dot's centre is 14 + half a line down, level with the middle of the status word that
  // starts at y = 14. At x = 18 with radius 4 it spans 14 to 22 px, clear of the text at x = 28.
  draw->AddCircleFilled(ImVec2(origin.x + 18.0f, origin.y + 14.0f + line * 0.5f), 4.0f, ImGui::GetColorU32(status_col));
  ImGui::SetCursorPos(ImVec2(28.0f, 14.0f));
  ImGui::PushStyleColor(ImGuiCol_Text, status_col);
  ImGui::TextUnformatted(tr(status_text_key(status)));
  ImGui::PopStyleColor();
  if (fonts().small) ImGui::PopFont();

  // GPU model and host name.
  ImGui::SetCursorPos(ImVec2(14.0f, 52.0f));
  // The clip ends 10 px short of the right edge, so a long GPU name or hostname is cut off instead
  // of running past the card.
  ImGui::PushClipRect(origin, ImVec2(origin.x + width - 10.0f, origin.y + kCardHeight), true);
  text_in(server.gpu_model.empty() ? tr(kTextDash) : server.gpu_model.c_str(), fonts().semibold, kText);
  ImGui::SetCursorPosX(14.0f);
  text_in(server.hostname.c_str(), nullptr, kMuted);
  ImGui::PopClipRect();

  // Chips: GPU memory, RAM, maximum fps.
  ImGui::SetCursorPosX(14.0f);
  // This adds a 2 px vertical gap between the hostname and the chip row.
  ImGui::Dummy(ImVec2(0, 2.0f));
  ImGui::SetCursorPosX(14.0f);
  if (fonts().small) ImGui::PushFont(fonts().small);
  // The empty separator puts number and unit together on the chips; the detail screen passes a
  // space instead.
  chip(memory_text(server.gpu_vram_mb, "", tr(kTextMegabytes), tr(kTextGigabytes)), to_imvec(colours::kCyan));
  ImGui::SameLine(0.0f, 4.0f);
  chip(memory_text(server.ram_mb, "", tr(kTextMegabytes), tr(kTextGigabytes)), to_imvec(colours::kLightBlue));
  ImGui::SameLine(0.0f, 4.0f);
  chip(std::to_string(server.max_fps) + tr(kTextFps), to_imvec(colours::kPurple));
  if (fonts().small) ImGui::PopFont();

  // Stars and rating.
  ImGui::SetCursorPos(ImVec2(14.0f, 165.0f));
  star_row(server.rating);
  ImGui::SameLine(0.0f, 6.0f);
  if (fonts().small) ImGui::PushFont(fonts().small);
  text_in(rating_text(server.rating, server.total_sessions).c_str(), nullptr, kTextDisabled);
  if (fonts().small) ImGui::PopFont();

  // Price and "Details".
  ImGui::SetCursorPos(ImVec2(14.0f, 182.0f));
  // The button takes 35% of the card, capped at 90 px. For example, a 220 px card gives 77 px,
  // placed at 220 - 12 - 77 = 131, and the price clip below stops at 127 so the price never draws
  // under the button.
  const float button_w = std::min(width * 0.35f, 90.0f);
  const float button_x = width - 12.0f - button_w;
  ImGui::PushClipRect(origin, ImVec2(origin.x + button_x - 4.0f, origin.y + kCardHeight), true);
  // The price is set 7 px below the button's top so it sits near the middle of the 32 px button.
  ImGui::SetCursorPos(ImVec2(14.0f, 182.0f + 7.0f));
  text_in(format_price_per_hour(server.price_per_hour_cents).c_str(), fonts().semibold, kAccent);
  ImGui::PopClipRect();
  ImGui::SetCursorPos(ImVec2(button_x, 182.0f));
  // The visible label is translated. The "##" suffix with the server id keeps each button's ID
  // unique and independent of the language.
  const std::string button = std::string(tr(kTextDetails)) + "##" + server.id;
  ImGui::PushStyleColor(ImGuiCol_Button, with_alpha(kAccent, 0.12f));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, with_alpha(kAccent, 0.22f));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, with_alpha(kAccent, 0.3f));
  ImGui::PushStyleColor(ImGuiCol_Text, kAccent);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 8.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  const bool clicked = ImGui::Button(button.c_str(), ImVec2(button_w, 32.0f));
  // These pop counts match the pushes above: two style vars and four colours.
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(4);

  // The outline is drawn last so it lies over the content. ChildWindows keeps it while the pointer
  // is over the Details button, and AllowWhenBlockedByActiveItem keeps it while an item is being
  // held. The 0.75 inset keeps the 1.5 px stroke inside the card.
  if (ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem | ImGuiHoveredFlags_ChildWindows)) {
    draw->AddRect(ImVec2(origin.x + 0.75f, origin.y + 0.75f),
                  ImVec2(origin.x + width - 0.75f, origin.y + kCardHeight - 0.75f),
                  ImGui::GetColorU32(with_alpha(kAccent, 0.25f)), 12.0f, 0, 1.5f);
  }
  ImGui::EndChild();
  return clicked;
}

// Text centred in the available width at a distance below the filters.
void centred_below(const char* text, float gap, ImFont* font, ImVec4 colour) {
  ImGui::Dummy(ImVec2(0, gap));
  centred_text(text, font, colour);
}

}  // namespace

void render_browse(LauncherImpl& impl) {
  start_server_fetch(impl);

  const float content = ImGui::GetContentRegionAvail().x;
  const bool narrow = content < kNarrowBelow;
  // For example, content 480 is narrow, giving margin 12 and inner 456; content 900 gives margin
  // 20 and inner 860. Inner is clamped at 0 so a tiny window never yields a negative width.
  const float margin = narrow ? 12.0f : 20.0f;
  const float inner = std::max(0.0f, content - 2.0f * margin);

  ImGui::SetCursorPos(ImVec2(margin, 16.0f));
  title(tr(kTextServerBrowser));
  ImGui::SetCursorPosX(margin);
  text_in(tr(kTextChooseServer), nullptr, kMuted);
  ImGui::Dummy(ImVec2(0, 4.0f));

  // Filter row. The hidden filters of the narrow form keep their values.
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 8.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 8));
  ImGui::SetCursorPosX(margin);
  ImGui::SetNextItemWidth(narrow ? inner : 150.0f);
  // The sizeof bound is the buffer's capacity only while gpu_filter is an array member; the same
  // holds for the auth form's buffers.
  ImGui::InputTextWithHint("##fgpu", tr(kTextGpuModel), impl.gpu_filter, sizeof impl.gpu_filter);
  if (!narrow) {
    ImGui::SameLine();
    ImGui::SetNextItemWidth(80.0f);
    // A step of 0 hides InputInt's +/- buttons, leaving a plain number field with its meaning
    // given by the tooltip.
    ImGui::InputInt("##ffps", &impl.min_fps, 0, 0);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr(kTextMinFps));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(100.0f);
    ImGui::InputInt("##fprice", &impl.max_price, 0, 0);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr(kTextMaxPrice));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(120.0f);
    const char* sorts[2] = {tr(kTextSortRating), tr(kTextSortPrice)};
    // Combo uses sort_index to index the two-entry sorts array, so it is clamped to 0..1 before
    // the call.
    impl.sort_index = std::clamp(impl.sort_index, 0, 1);
    ImGui::Combo("##fsort", &impl.sort_index, sorts, 2);
    // This runs only in the wide form, the only place where min_fps and max_price can be edited.
    clamp_filters(impl);
  }
  ImGui::PopStyleVar(2);

  // In the wide form Refresh joins the filter row at a fixed 100 px. In the narrow form it starts
  // its own line at full inner width.
  if (!narrow) ImGui::SameLine();
  else ImGui::SetCursorPosX(margin);
  const std::string refresh = std::string(tr(kTextRefresh)) + "##refresh";
  if (secondary_button(refresh.c_str(), ImVec2(narrow ? inner : 100.0f, 38.0f), 6.0f)) refresh_servers(impl);

  // A message the user must see here (a link that did not parse, a list
  // that could not be fetched) is drawn under the filters.
  if (impl.status_kind == StatusKind::Error && !impl.status_text.empty()) {
    ImGui::SetCursorPosX(margin);
    ImGui::PushTextWrapPos(margin + inner);
    text_in(impl.status_text.c_str(), nullptr, kError);
    ImGui::PopTextWrapPos();
  }

  if (impl.browse_op.busy()) {
    ImGui::Dummy(ImVec2(0, 40.0f));
    // This centres a 36 px wide item, twice the spinner's radius of 18.
    ImGui::SetCursorPosX(std::max(0.0f, (content - 36.0f) * 0.5f));
    spinner(18.0f);
    // The early return skips the grid and the status expiry further down while the fetch is busy.
    return;
  }

  const std::vector<ServerInfo>& servers = impl.state.servers;
  if (servers.empty()) {
    // This return also skips the status expiry at the end.
    centred_below(tr(kTextNoServers), 80.0f, fonts().semibold, kMuted);
    return;
  }

  ImGui::Dummy(ImVec2(0, 4.0f));
  ImGui::SetCursorPosX(margin);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // The height is clamped to at least 1 because ImGui reads a zero or negative child height as a
  // size relative to the remaining space.
  ImGui::BeginChild("##srv_scroll", ImVec2(inner, std::max(1.0f, ImGui::GetContentRegionAvail().y - 12.0f)), false);
  ImGui::PopStyleVar();
  // The width is measured inside the scroll child, so the grid fits the space actually left for
  // cards.
  const float avail = ImGui::GetContentRegionAvail().x;
  const CardGrid grid = card_grid(avail);
  // This is ceiling division, which relies on grid.columns being at least 1. For example, 7
  // servers in 3 columns gives (7 + 2) / 3 = 3 rows.
  const int rows = static_cast<int>((servers.size() + static_cast<size_t>(grid.columns) - 1) /
                                    static_cast<size_t>(grid.columns));
  // The vertical item spacing equals kCardGap, so each row takes kCardHeight + kCardGap. That is
  // the row height the clipper is told; if the two differ, the scroll positions drift.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kCardGap, kCardGap));
  // Only the rows in view are drawn, so a very long list costs no more per
  // frame than a screenful.
  const ServerInfo* opened = nullptr;
  ImGuiListClipper clipper;
  clipper.Begin(rows, kCardHeight + kCardGap);
  while (clipper.Step()) {
    for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
      for (int col = 0; col < grid.columns; ++col) {
        const size_t index = static_cast<size_t>(row) * static_cast<size_t>(grid.columns) + static_cast<size_t>(col);
        // This ends a partial last row. With 7 servers in 3 columns, row 2 stops at column 1,
        // where the index is 7.
        if (index >= servers.size()) break;
        if (col > 0) ImGui::SameLine(0.0f, kCardGap);
        // The index ID scopes each card's widgets apart from every other card's.
        ImGui::PushID(static_cast<int>(index));
        // The click is only recorded here and acted on after EndChild, so the screen changes once
        // the child and style stacks are closed.
        if (server_card(servers[index], grid.card_width)) opened = &servers[index];
        ImGui::PopID();
      }
    }
  }
  clipper.End();
  ImGui::PopStyleVar();
  ImGui::EndChild();

  const int64_t now_ns = steady_now_ns();
  // After the status has had a chance to expire, a remaining message schedules a redraw for its
  // expiry. For example, with 3 s left, the redraw comes after 3.05 s.
  expire_browser_status(impl, now_ns);
  if (!impl.status_text.empty())  // wake a still window when it expires
    redraw_within(static_cast<double>(impl.status_time + kStatusExpiryNs - now_ns) / 1e9 + 0.05);
  // This goes through the pointer into impl.state.servers, which is unchanged between the loop and
  // this call.
  if (opened) open_server_detail(impl, *opened);
}

}  // namespace ov::ui
