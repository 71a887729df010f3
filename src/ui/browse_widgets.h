#pragma once
// Drawing pieces shared by the browser, detail and session screens: colour
// conversion, the status word's text key, the row of rating stars and the
// status pill. ImGui frame required.
#include <imgui.h>

#include "ui/browse_format.h"
#include "ui/texts.h"

namespace ov::ui {

inline ImVec4 to_imvec(Colour c) { return ImVec4(c.r, c.g, c.b, c.a); }

// "Online", "In session" or "Offline".
TextKey status_text_key(ServerStatus status);

// Five stars 17 pixels apart (outer radius 7, inner 3.2) at the cursor,
// filled gold with a glow up to the rating, else outlined; takes 84 × 14.
void star_row(float rating);

// A word on a rounded pill in `colour` (fill alpha 0.18, outline 0.6): as
// wide as the word plus 16, as high as the line plus 4.
void status_pill(const char* word, ImVec4 colour);

}  // namespace ov::ui
