#pragma once
// Drawing helpers shared by the launcher screens: theme colours, buttons in
// the accent / translucent / danger styles, spinner, status line, centred
// text, screen titles and the language switch. ImGui frame required.
#include <string>

#include <imgui.h>

#include "ui/fonts.h"
#include "ui/language.h"
#include "ui/launcher_impl.h"

namespace ov::ui::widgets {

// Theme colours.
inline const ImVec4 kText{0.929f, 0.949f, 0.969f, 1.0f};
inline const ImVec4 kTextDisabled{0.29f, 0.345f, 0.424f, 1.0f};
inline const ImVec4 kSecondary{0.29f, 0.345f, 0.424f, 1.0f};  // status line, labels
inline const ImVec4 kMuted{0.533f, 0.6f, 0.69f, 1.0f};        // subtitles, card labels
inline const ImVec4 kBackground{0.031f, 0.047f, 0.082f, 1.0f};
inline const ImVec4 kCard{0.075f, 0.118f, 0.196f, 1.0f};
inline const ImVec4 kRule{0.086f, 0.133f, 0.216f, 1.0f};
inline const ImVec4 kBorder{0.118f, 0.176f, 0.278f, 1.0f};
inline const ImVec4 kAccent{0.302f, 0.62f, 1.0f, 1.0f};
inline const ImVec4 kAccentHovered{0.529f, 0.761f, 1.0f, 1.0f};
inline const ImVec4 kAccentPressed{0.169f, 0.408f, 0.776f, 1.0f};
inline const ImVec4 kAccentText{0.96f, 0.97f, 1.0f, 1.0f};
inline const ImVec4 kError{0.937f, 0.267f, 0.267f, 1.0f};
inline const ImVec4 kAmber{0.961f, 0.62f, 0.043f, 1.0f};
inline const ImVec4 kCyan{0.047f, 0.831f, 0.918f, 1.0f};

ImVec4 with_alpha(ImVec4 colour, float alpha);

// The fonts of the open window (set by show()); all null without a window.
const FontSet& fonts();
void set_fonts(const FontSet& set);

// Animation bookkeeping: whatever draws something that moves on its own
// (spinner, pulsing shapes) calls note_animating(), so the frame loop keeps
// redrawing instead of waiting for input.
void note_animating();
bool take_animating();  // read and clear, once per frame
// Decoration that moves (the sign-in hero's pulsing circles): drawn at a
// lower rate than a spinner, and left resting while nobody uses the window.
void note_decoration();
bool take_decoration();  // read and clear, once per frame

// Something drawn will change by itself after `seconds` (a banner that
// expires, a tooltip that appears): the frame loop wakes up by then even
// without input. The earliest request of a frame wins.
void redraw_within(double seconds);
// Seconds until the earliest requested redraw (read and clear), or a
// negative value when none was requested.
double take_redraw_request();

// Seconds of the UI clock (ImGui time).
double now_seconds();

// A rotating arc of `radius` at the cursor; takes a square of 2 × radius.
void spinner(float radius, ImVec4 colour = kAccent);

// Accent-filled button (rounding 6 unless given).
bool primary_button(const char* label, ImVec2 size, float rounding = 6.0f);
// Translucent accent button (alpha 0.12 / 0.22 / 0.3, accent text).
bool secondary_button(const char* label, ImVec2 size, float rounding = 6.0f);
// Translucent red button (alpha 0.18 / 0.3 / 0.45).
bool danger_button(const char* label, ImVec2 size, float rounding = 6.0f);
// Text-like button: transparent background, accent text.
bool link_button(const char* label);
// A two-state toggle: accent-filled when selected, else the frame colour.
bool toggle_button(const char* label, bool selected, ImVec2 size = ImVec2(0, 0));

// The status line: nothing for an empty text; red for Error, else secondary.
void status_line(const LauncherImpl& impl);

// Text centred horizontally in the available width (optional font, colour).
void centred_text(const char* text, ImFont* font = nullptr, ImVec4 colour = kText);
// A screen title in the 22 px font.
void title(const char* text);
// Text in a font (null = current) and colour.
void text_in(const char* text, ImFont* font, ImVec4 colour);

// The pair of language buttons "EN" / "РУ"; returns the language clicked
// when it differs from the current one, else -1.
int language_buttons(const char* id, ImVec2 size, float spacing, float rounding, bool soft_highlight);

}  // namespace ov::ui::widgets
