/*
 * Draws the status word lookup, rating stars and status pill straight into the current window's
 * draw list. Each drawing then reserves its box with ImGui::Dummy so the layout cursor moves past
 * it. Geometry comes from browse_format (star_points, star_filled), and colours come from its
 * palette.
 */
#include "ui/browse_widgets.h"

#include "ui/widgets.h"

namespace ov::ui {

// Offline, and any status not matched above, gives the Offline text.
TextKey status_text_key(ServerStatus status) {
  switch (status) {
    case ServerStatus::Online:
      return kTextOnline;
    case ServerStatus::InSession:
      return kTextInSession;
    case ServerStatus::Offline:
      break;
  }
  return kTextOffline;
}

void star_row(float rating) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const ImU32 gold = ImGui::GetColorU32(to_imvec(colours::kGold));
  const ImU32 glow = ImGui::GetColorU32(widgets::with_alpha(to_imvec(colours::kGold), 0.15f));
  const ImU32 outline = ImGui::GetColorU32(to_imvec(colours::kStarOutline));
  for (int i = 1; i <= kStarCount; ++i) {
    // Centres start 7 in (the outer radius) so the first star touches the cursor's left edge. The
    // fifth centre sits at 75, with its edge at 82, inside the 84 reserved.
    const Point centre{at.x + 7.0f + static_cast<float>(i - 1) * 17.0f, at.y + 7.0f};
    const auto pts = star_points(centre, 7.0f, 3.2f);
    ImVec2 poly[10];
    for (int k = 0; k < 10; ++k) poly[k] = ImVec2(pts[static_cast<size_t>(k)].x, pts[static_cast<size_t>(k)].y);
    if (star_filled(rating, i)) {
      // The glow goes down first so the gold star lies over it.
      draw->AddCircleFilled(ImVec2(centre.x, centre.y), 8.5f, glow, 20);
      // The star is concave: fill it as a centre fan of triangles.
      for (int k = 0; k < 10; ++k)
        draw->AddTriangleFilled(ImVec2(centre.x, centre.y), poly[k], poly[(k + 1) % 10], gold);
    } else {
      draw->AddPolyline(poly, 10, outline, ImDrawFlags_Closed, 1.0f);
    }
  }
  ImGui::Dummy(ImVec2(84.0f, 14.0f));
}

void status_pill(const char* word, ImVec4 colour) {
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 text = ImGui::CalcTextSize(word);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // 8 pixels of padding on each side of the word and 2 above and below it.
  const ImVec2 size(text.x + 16.0f, ImGui::GetTextLineHeight() + 4.0f);
  const ImVec2 end(at.x + size.x, at.y + size.y);
  draw->AddRectFilled(at, end, ImGui::GetColorU32(widgets::with_alpha(colour, 0.18f)), 4.0f);
  draw->AddRect(at, end, ImGui::GetColorU32(widgets::with_alpha(colour, 0.6f)), 4.0f);
  draw->AddText(ImVec2(at.x + 8.0f, at.y + 2.0f), ImGui::GetColorU32(colour), word);
  ImGui::Dummy(size);
}

}  // namespace ov::ui
