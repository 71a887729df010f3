/*
 * Implements the launcher's shared ImGui drawing helpers, plus a few per-frame flags that the
 * frame loop polls. While a frame is built, drawing code raises flags with note_animating,
 * note_decoration and redraw_within. The loop reads and clears each flag once per frame through
 * the matching take_ function and uses them to decide between redrawing and waiting for input.
 * Every button goes through styled_button, which pushes four colours and two style variables
 * around ImGui::Button and pops the same counts, so the style stack stays balanced. The state is
 * plain globals with no synchronisation, and every call needs a current ImGui frame.
 */
#include "ui/widgets.h"

#include <algorithm>
#include <cmath>

#include "ui/texts.h"

namespace ov::ui::widgets {
namespace {
FontSet g_fonts;
bool g_animating = false;
bool g_decoration = false;
// A negative value means no request is pending; zero or more is the delay in seconds.
double g_redraw_in = -1.0;
}  // namespace

ImVec4 with_alpha(ImVec4 colour, float alpha) { return ImVec4(colour.x, colour.y, colour.z, alpha); }

const FontSet& fonts() { return g_fonts; }
void set_fonts(const FontSet& set) { g_fonts = set; }

void note_animating() { g_animating = true; }
bool take_animating() {
  const bool was = g_animating;
  g_animating = false;
  return was;
}

// Negative requests are clamped to 0, meaning redraw at once. For example, calls with 2.0 and then
// 0.5 leave 0.5, and a later 3.0 changes nothing until the next take.
void redraw_within(double seconds) {
  if (seconds < 0) seconds = 0;
  if (g_redraw_in < 0 || seconds < g_redraw_in) g_redraw_in = seconds;
}

// Returns -1 when nothing was requested since the last take, and resets to that state.
double take_redraw_request() {
  const double in = g_redraw_in;
  g_redraw_in = -1.0;
  return in;
}

void note_decoration() { g_decoration = true; }
bool take_decoration() {
  const bool was = g_decoration;
  g_decoration = false;
  return was;
}

double now_seconds() { return ImGui::GetTime(); }

// The spinner flags animation on each frame it is drawn, so the loop keeps redrawing only while a
// spinner is visible.
void spinner(float radius, ImVec4 colour) {
  note_animating();
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  // The stroke is never thinner than 2 px; a radius of 20 gives 3.6 px.
  const float thickness = std::max(2.0f, radius * 0.18f);
  // The Dummy reserves the 2r square in the layout. pos was read before the Dummy moved the
  // cursor, so the drawing lands inside the reserved square.
  ImGui::Dummy(ImVec2(radius * 2.0f, radius * 2.0f));
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 centre(pos.x + radius, pos.y + radius);
  const float t = static_cast<float>(now_seconds());
  // The start angle grows by 6 radians a second, about one turn every 1.05 s. The arc spans 4.2
  // rad, roughly two thirds of a circle.
  const float start = t * 6.0f;
  // A faint full ring at alpha 0.15 sits under the moving arc. Both use a radius shrunk by half
  // the thickness, so the stroke stays inside the reserved square.
  draw->AddCircle(centre, radius - thickness * 0.5f, ImGui::GetColorU32(with_alpha(colour, 0.15f)), 32,
                  thickness);
  draw->PathClear();
  draw->PathArcTo(centre, radius - thickness * 0.5f, start, start + 4.2f, 28);
  // Flags 0 leaves the path open, so the arc is not closed off with a chord.
  draw->PathStroke(ImGui::GetColorU32(colour), 0, thickness);
}

namespace {

bool styled_button(const char* label, ImVec2 size, float rounding, ImVec4 normal, ImVec4 hovered,
                   ImVec4 pressed, ImVec4 text) {
  ImGui::PushStyleColor(ImGuiCol_Button, normal);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, hovered);
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, pressed);
  ImGui::PushStyleColor(ImGuiCol_Text, text);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, rounding);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  const bool clicked = ImGui::Button(label, size);
  // These pop counts must match the two PushStyleVar and four PushStyleColor calls above.
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor(4);
  return clicked;
}

}  // namespace

bool primary_button(const char* label, ImVec2 size, float rounding) {
  return styled_button(label, size, rounding, kAccent, kAccentHovered, kAccentPressed, kAccentText);
}

bool secondary_button(const char* label, ImVec2 size, float rounding) {
  return styled_button(label, size, rounding, with_alpha(kAccent, 0.12f), with_alpha(kAccent, 0.22f),
                       with_alpha(kAccent, 0.3f), kAccent);
}

bool danger_button(const char* label, ImVec2 size, float rounding) {
  return styled_button(label, size, rounding, with_alpha(kError, 0.18f), with_alpha(kError, 0.3f),
                       with_alpha(kError, 0.45f), kError);
}

bool link_button(const char* label) {
  // Zero padding makes the button's box hug its text. It is pushed outside styled_button's own
  // pushes and popped after them.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
  const bool clicked = styled_button(label, ImVec2(0, 0), 0.0f, ImVec4(0, 0, 0, 0), ImVec4(0, 0, 0, 0),
                                     ImVec4(0, 0, 0, 0), kAccent);
  // IsItemHovered refers to the last item drawn, which is this button.
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  ImGui::PopStyleVar();
  return clicked;
}

bool toggle_button(const char* label, bool selected, ImVec2 size) {
  const ImGuiStyle& style = ImGui::GetStyle();
  if (selected) return primary_button(label, size, style.FrameRounding);
  // An unselected toggle uses the frame colours, so it looks like an input field rather than a
  // button.
  return styled_button(label, size, style.FrameRounding, style.Colors[ImGuiCol_FrameBg],
                       style.Colors[ImGuiCol_FrameBgHovered], style.Colors[ImGuiCol_FrameBgActive], kText);
}

void status_line(const LauncherImpl& impl) {
  if (impl.status_text.empty()) return;
  const ImVec4 colour = impl.status_kind == StatusKind::Error ? kError : kSecondary;
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  // A wrap position of 0 wraps at the right edge of the window's content region.
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(impl.status_text.c_str());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
}

void text_in(const char* text, ImFont* font, ImVec4 colour) {
  if (font) ImGui::PushFont(font);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
  if (font) ImGui::PopFont();
}

void centred_text(const char* text, ImFont* font, ImVec4 colour) {
  if (font) ImGui::PushFont(font);
  const float width = ImGui::CalcTextSize(text).x;
  const float avail = ImGui::GetContentRegionAvail().x;
  // A text wider than the space is not shifted and starts at the left edge. For example, avail 300
  // and width 100 shift the cursor by 100.
  if (avail > width) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - width) * 0.5f);
  ImGui::PushStyleColor(ImGuiCol_Text, colour);
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
  if (font) ImGui::PopFont();
}

void title(const char* text) { text_in(text, fonts().title, kText); }

// Returns the clicked Language cast to int.
int language_buttons(const char* id, ImVec2 size, float spacing, float rounding, bool soft_highlight) {
  int clicked = -1;
  // The ID scope keeps the "EN" and "РУ" labels from clashing when two switches appear in one
  // window.
  ImGui::PushID(id);
  const Language current = current_language();
  const Language choices[2] = {Language::English, Language::Russian};
  for (int i = 0; i < 2; ++i) {
    if (i == 1) ImGui::SameLine(0.0f, spacing);
    const bool selected = current == choices[i];
    // Each label is looked up in its own button's language, not in the current language.
    const char* label = tr(kTextLanguageCode, choices[i]);
    bool pressed;
    // With soft highlight, all three colour states are the same, so the selected button does not
    // react to hover or press.
    if (selected && soft_highlight) {
      pressed = styled_button(label, size, rounding, with_alpha(kAccent, 0.2f), with_alpha(kAccent, 0.2f),
                              with_alpha(kAccent, 0.2f), kAccent);
    } else if (selected) {
      pressed = primary_button(label, size, rounding);
    } else {
      pressed = styled_button(label, size, rounding, ImVec4(0, 0, 0, 0), with_alpha(kAccent, 0.12f),
                              with_alpha(kAccent, 0.22f), kMuted);
    }
    // Clicking the language already selected reports nothing.
    if (pressed && !selected) clicked = static_cast<int>(choices[i]);
  }
  ImGui::PopID();
  return clicked;
}

}  // namespace ov::ui::widgets
