// The navigation sidebar shown while a user is signed in: brand, the three
// screens, the user card, sign-out and the language pair (which saves).
#include <cctype>
#include <string>

#include "ui/screens.h"
#include "ui/texts.h"
#include "ui/widgets.h"

namespace ov::ui {

using namespace widgets;

namespace {

const ImVec4 kSidebarBg{0.043f, 0.063f, 0.106f, 1.0f};

// Drops the last whole UTF-8 character.
void pop_character(std::string& text) {
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  // The loop has removed the continuation bytes (10xxxxxx), and this removes the lead byte. For é
  // (C3 A9), A9 goes first, then C3.
  if (!text.empty()) text.pop_back();
}

// Shortens `text` from the end while wider than `max_width` and longer than
// 3 characters, appending "...".
std::string fit_width(std::string text, float max_width) {
  // Text that already fits comes back unchanged, with no ellipsis. Otherwise whole characters are
  // dropped from the end until text plus "..." fits, or the string is down to 3 bytes.
  if (ImGui::CalcTextSize(text.c_str()).x <= max_width) return text;
  while (text.size() > 3 && ImGui::CalcTextSize((text + "...").c_str()).x > max_width) pop_character(text);
  return text + "...";
}

// Draws one navigation button, and a click calls navigate with target. In compact mode only the
// centred icon shows, and the translated name becomes a hover tooltip.
void nav_button(LauncherImpl& impl, const char* icon, TextKey name_key, const char* id, Screen target,
                bool compact, float width) {
  const char* name = tr(name_key);
  char label[160];
  // The text after ## is only the ID, so the button keeps its identity when the language or the
  // compact mode changes the visible label.
  if (compact) std::snprintf(label, sizeof label, "%s##nav_%s", icon, id);
  else std::snprintf(label, sizeof label, "  %s   %s##nav_%s", icon, name, id);
  const bool current = impl.state.screen == target;
  ImGui::PushStyleColor(ImGuiCol_Button, current ? with_alpha(kAccent, 0.16f) : ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, with_alpha(kAccent, 0.1f));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, with_alpha(kAccent, 0.22f));
  ImGui::PushStyleColor(ImGuiCol_Text, current ? kAccent : kMuted);
  ImGui::PushStyleVar(ImGuiStyleVar_ButtonTextAlign, compact ? ImVec2(0.5f, 0.5f) : ImVec2(0.0f, 0.5f));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 8.0f);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  if (ImGui::Button(label, ImVec2(width, 40.0f))) navigate(impl, target);
  if (compact && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", name);
  // These counts must match the three style variables and four colours pushed above.
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(4);
  if (current) {
    // The current screen's marker bar is drawn from the button's saved top-left corner, 8 to 5
    // pixels to its left and from 8 to 32 of its 40-pixel height.
    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(at.x - 8.0f, at.y + 8.0f), ImVec2(at.x - 5.0f, at.y + 32.0f),
                                              ImGui::GetColorU32(kAccent), 2.0f);
  }
}

}  // namespace

// First character of the name (a whole UTF-8 sequence), upper-cased for
// ASCII and Russian letters; "?" for an empty name.
std::string user_initial(const std::string& name) {
  if (name.empty()) return "?";
  const unsigned char lead = static_cast<unsigned char>(name[0]);
  if (lead < 0x80) return std::string(1, static_cast<char>(std::toupper(lead)));
  // The lead byte decides the length: 110xxxxx means two bytes, 1110xxxx three and 11110xxx four,
  // and any other non-ASCII byte is taken alone. Clipping to the string's size means name[1] is
  // read only when a second byte exists.
  size_t len = (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  len = std::min(len, name.size());
  if (len == 2) {
    // Cyrillic а..я (U+0430..U+044F) and ѐ..џ (U+0450..U+045F).
    unsigned cp = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(name[1]) & 0x3Fu);
    // For example, я is U+044F, and minus 0x20 gives U+042F Я, re-encoded as D0 AF. ё is U+0451,
    // and minus 0x50 gives U+0401 Ё. Other two-byte letters, such as accented Latin ones, come
    // back unchanged.
    if (cp >= 0x430 && cp <= 0x44F) cp -= 0x20;
    else if (cp >= 0x450 && cp <= 0x45F) cp -= 0x50;
    return std::string{static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
  }
  // Three- and four-byte characters, and stray single bytes, are returned as they are.
  return name.substr(0, len);
}

// Below 800 pixels of window width the sidebar becomes a 58-wide icon strip. render_sidebar treats
// any width under 220 as compact.
float sidebar_width(float window_width) { return window_width >= 800.0f ? 220.0f : 58.0f; }

void render_sidebar(LauncherImpl& impl) {
  const ImGuiIO& io = ImGui::GetIO();
  const float width = sidebar_width(io.DisplaySize.x);
  const bool compact = width < 220.0f;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, kSidebarBg);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(compact ? 4.0f : 14.0f, 16.0f));
  ImGui::BeginChild("##sidebar", ImVec2(width, 0), false,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_AlwaysUseWindowPadding);
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 origin = ImGui::GetWindowPos();
  const float height = ImGui::GetWindowHeight();
  const FontSet& f = fonts();

  // Brand: the mark on two accent circles, and the name in the full form.
  const float outer = compact ? 22.0f : 26.0f;
  const float inner = compact ? 14.0f : 16.0f;
  // The mark is centred in the strip when compact, otherwise 14 in from the left edge. The 16 top
  // offset matches the window padding.
  const ImVec2 mark(compact ? origin.x + width * 0.5f : origin.x + 14.0f + outer, origin.y + 16.0f + outer);
  draw->AddCircleFilled(mark, outer, ImGui::GetColorU32(with_alpha(kAccent, 0.15f)), 48);
  draw->AddCircleFilled(mark, inner, ImGui::GetColorU32(with_alpha(kAccent, 0.35f)), 48);
  if (f.semibold) ImGui::PushFont(f.semibold);
  const ImVec2 diamond = ImGui::CalcTextSize("◆");
  draw->AddText(ImVec2(mark.x - diamond.x * 0.5f, mark.y - diamond.y * 0.5f), ImGui::GetColorU32(kAccentText), "◆");
  if (f.semibold) ImGui::PopFont();
  if (!compact) {
    ImFont* name_font = f.title ? f.title : ImGui::GetFont();
    const float size = name_font->FontSize;
    draw->AddText(name_font, size, ImVec2(mark.x + outer + 12.0f, mark.y - size * 0.5f), ImGui::GetColorU32(kText),
                  tr(kTextProductName));
  }
  // Drawing through the draw list moves no cursor, so the cursor is placed by hand below the
  // brand: 16 top, plus the outer circle's diameter, plus a 24 gap.
  ImGui::SetCursorPosY(16.0f + outer * 2.0f + 24.0f);

  const float button_width = width - (compact ? 8.0f : 28.0f);
  nav_button(impl, "▣", kTextNavServers, "servers", Screen::Browse, compact, button_width);
  nav_button(impl, "▶", kTextNavSession, "session", Screen::Session, compact, button_width);
  nav_button(impl, "⚙", kTextNavSettings, "settings", Screen::Settings, compact, button_width);

  // Bottom: user card, sign-out, language pair.
  const float bottom_block = compact ? 32.0f + 8.0f + 32.0f + 8.0f + 26.0f + 16.0f : 46.0f + 10.0f + 34.0f + 8.0f + 26.0f + 16.0f;
  // bottom_block is the summed height of the user card, sign-out and language rows: 122 compact,
  // 140 full. The block is pinned to the window bottom, unless the nav buttons reach that far;
  // then it starts 12 below them.
  ImGui::SetCursorPosY(std::max(ImGui::GetCursorPosY() + 12.0f, height - bottom_block));
  const std::string& name = impl.state.user_display_name;
  const std::string initial = user_initial(name);
  {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float r = 16.0f;
    const ImVec2 centre(compact ? origin.x + width * 0.5f : at.x + r, at.y + r);
    draw->AddCircleFilled(centre, r, ImGui::GetColorU32(with_alpha(kAccent, 0.3f)), 32);
    const ImVec2 s = ImGui::CalcTextSize(initial.c_str());
    draw->AddText(ImVec2(centre.x - s.x * 0.5f, centre.y - s.y * 0.5f), ImGui::GetColorU32(kText), initial.c_str());
    if (!compact) {
      // The email stands in when there is no display name. The width minus 68 leaves room for the
      // avatar circle and the side padding.
      const std::string shown = fit_width(name.empty() ? impl.state.user_email : name, width - 68.0f);
      draw->AddText(ImVec2(at.x + 2.0f * r + 10.0f, at.y), ImGui::GetColorU32(kText), shown.c_str());
      const std::string balance = std::string(tr(kTextBalance)) + " " + format_money(impl.state.balance_cents);
      ImFont* small = f.small ? f.small : ImGui::GetFont();
      draw->AddText(small, small->FontSize, ImVec2(at.x + 2.0f * r + 10.0f, at.y + 20.0f),
                    ImGui::GetColorU32(kMuted), balance.c_str());
    }
    // Reserves the space the draw list painted: the avatar height when compact, or 38 for the two
    // text lines otherwise.
    ImGui::Dummy(ImVec2(2.0f * r, compact ? 2.0f * r : 38.0f));
  }
  ImGui::Dummy(ImVec2(0, 2.0f));

  bool sign_out_clicked = false;
  if (compact) {
    ImGui::SetCursorPosX((width - 32.0f) * 0.5f);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
    sign_out_clicked = secondary_button("←##logout", ImVec2(32, 32), 8.0f);
    ImGui::PopStyleVar();
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr(kTextSignOut));
  } else {
    const std::string label = std::string(tr(kTextSignOut)) + "##logout";
    sign_out_clicked = secondary_button(label.c_str(), ImVec2(width - 28.0f, 34.0f), 8.0f);
  }

  ImGui::Dummy(ImVec2(0, 2.0f));
  // In compact mode two buttons share the 50 pixels inside the 4-pixel padding: (58 - 8) / 2 - 1 =
  // 24 each.
  const float lang_width = compact ? (58.0f - 8.0f) / 2.0f - 1.0f : 42.0f;
  if (compact) ImGui::SetCursorPosX(4.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(2, 2));
  const int picked = language_buttons("##sidebar_lang", ImVec2(lang_width, 26.0f), 2.0f, 6.0f, false);
  ImGui::PopStyleVar();
  ImGui::EndChild();

  // Both actions run only after EndChild, so this frame's sidebar is drawn complete with the state
  // it began with. Sign-out is handled last.
  if (picked >= 0) switch_language(impl, static_cast<Language>(picked), true);
  if (sign_out_clicked) sign_out_user(impl);
}

}  // namespace ov::ui
