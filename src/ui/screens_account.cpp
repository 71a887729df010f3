// The sign-in and registration screens: a decorative hero panel on the left,
// the form on the right.
#include <cmath>
#include <string>

#include "ui/screens.h"
#include "ui/texts.h"
#include "ui/widgets.h"

namespace ov::ui {
namespace {

using namespace widgets;

// The hero panel's background is a darker tone than the form panel's.
const ImVec4 kHeroBg{0.03f, 0.05f, 0.08f, 1.0f};
const ImVec4 kFormBg{0.06f, 0.09f, 0.13f, 1.0f};

ImU32 colour(ImVec4 c, float alpha) { return ImGui::GetColorU32(with_alpha(c, alpha)); }

// Each cell is a hexagon of radius 18. Columns are 54 px apart, and odd columns are moved down by
// kOddShift, half of kRowStep. The rows start at -1 and both loops run one step past the size, so
// partial hexagons cover all four edges.
void hex_grid(ImDrawList* draw, ImVec2 origin, ImVec2 size) {
  constexpr float kRadius = 18.0f;
  constexpr float kColumnStep = 54.0f;
  constexpr float kRowStep = 31.176f;
  constexpr float kOddShift = 15.588f;
  const ImU32 line = colour(kAccent, 0.07f);
  // For example, a 300 px wide panel draws columns 0 to 6, because 6 * 54 = 324 < 354 but 7 * 54 =
  // 378 is not.
  for (int col = 0; col * kColumnStep < size.x + kColumnStep; ++col) {
    const float cx = origin.x + col * kColumnStep;
    const float shift = (col % 2) ? kOddShift : 0.0f;
    for (int row = -1; row * kRowStep < size.y + kRowStep; ++row) {
      const float cy = origin.y + row * kRowStep + shift;
      ImVec2 points[6];
      for (int k = 0; k < 6; ++k) {
        // The vertices are at multiples of 60 degrees starting from 0, so each hexagon has a point
        // on its left and right.
        const float a = static_cast<float>(M_PI) / 3.0f * static_cast<float>(k);
        points[k] = ImVec2(cx + kRadius * std::cos(a), cy + kRadius * std::sin(a));
      }
      // The 0.5 px closed outline, together with alpha 0.07, keeps the grid faint.
      draw->AddPolyline(points, 6, line, ImDrawFlags_Closed, 0.5f);
    }
  }
}

// Left panel: circles (pulsing on the sign-in screen), the mark, the
// product name and a tagline that stays English in both languages.
void hero(const char* id, float width, float height, bool sign_in) {
  ImGui::PushStyleColor(ImGuiCol_ChildBg, kHeroBg);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0.0f);
  ImGui::BeginChild(id, ImVec2(width, height), false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoNav);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 o = ImGui::GetWindowPos();
  // The time drives the pulses, which scale the first two circles between 0.7 and 1.0 of their
  // radius.
  const float t = static_cast<float>(now_seconds());
  if (sign_in) {
    note_decoration();
    const float pulse_a = 0.85f + 0.15f * std::sin(t * 0.9f);
    const float pulse_b = 0.85f + 0.15f * std::cos(t * 0.7f);
    draw->AddCircleFilled(ImVec2(o.x + width * 0.15f, o.y + height * 0.2f), 180.0f * pulse_a, colour(kAccent, 0.07f), 64);
    draw->AddCircleFilled(ImVec2(o.x + width * 0.9f, o.y + height * 0.85f), 220.0f * pulse_b, colour(kCyan, 0.05f), 64);
    draw->AddCircleFilled(ImVec2(o.x + width * 0.7f, o.y + height * 0.35f), 90.0f, colour(kAccentHovered, 0.05f), 48);
    hex_grid(draw, o, ImVec2(width, height));
  } else {
    draw->AddCircleFilled(ImVec2(o.x + width * 0.2f, o.y + height * 0.8f), 200.0f, colour(kAccent, 0.07f), 64);
    draw->AddCircleFilled(ImVec2(o.x + width * 0.85f, o.y + height * 0.2f), 150.0f, colour(kCyan, 0.05f), 64);
  }

  const FontSet& f = fonts();
  const float x = 40.0f;
  // The text block starts 70 px above the panel's vertical middle.
  const float y = height * 0.5f - 70.0f;
  ImGui::SetCursorPos(ImVec2(x, y));
  text_in("◆", f.title, kAccent);
  ImGui::SetCursorPos(ImVec2(x + 32.0f, y));
  // The group keeps the name lines (and "Join" on the register screen) in one column, 32 px right
  // of the mark.
  ImGui::BeginGroup();
  if (!sign_in) text_in("Join", f.title, kText);
  text_in(tr(kTextProductName), f.title, kText);
  ImGui::EndGroup();
  // After the group, the cursor is below its last line; the tagline goes 14 px lower at the mark's
  // x.
  ImGui::SetCursorPos(ImVec2(x, ImGui::GetCursorPosY() + 14.0f));
  text_in(sign_in ? "Rent high-end gaming PCs\nfrom anywhere in the world."
                  : "Share your PC as a host\nor rent a gaming rig.",
          nullptr, kSecondary);
  ImGui::EndChild();
}

// Right panel frame: background, the language pair at the top right, and
// the form column's position. Returns the column width.
float begin_form_panel(LauncherImpl& impl, const char* id, float width, float height, float form_height) {
  ImGui::PushStyleColor(ImGuiCol_ChildBg, kFormBg);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0.0f);
  ImGui::BeginChild(id, ImVec2(width, height), false, ImGuiWindowFlags_NoScrollbar);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();

  // The language buttons are placed 86 px in from the right edge at the top.
  ImGui::SetCursorPos(ImVec2(width - 86.0f, 12.0f));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, 2));
  const int picked = language_buttons("##form_lang", ImVec2(36, 24), 2.0f, 6.0f, false);
  ImGui::PopStyleVar();
  // A negative value means no language button was clicked this time.
  if (picked >= 0) switch_language(impl, static_cast<Language>(picked), true);

  // The form column is at most 360 px, and otherwise the panel less 64 px. For example, a 300 px
  // panel gives 236.
  const float column = std::min(width - 64.0f, 360.0f);
  // The form is centred vertically by its expected height, but kept at least 48 px down so it
  // stays clear of the language buttons.
  const float top = std::max(48.0f, (height - form_height) * 0.5f);
  ImGui::SetCursorPos(ImVec2((width - column) * 0.5f, top));
  ImGui::BeginGroup();
  ImGui::PushItemWidth(column);
  // The group, the item width and the child opened here stay open for the form; end_form_panel
  // closes them in reverse order and must follow.
  return column;
}

void end_form_panel() {
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  ImGui::EndChild();
}

// Label over a full-width input; true when Enter was pressed in it.
bool field(const char* label, const char* id, char* buffer, size_t size, float width, bool password) {
  text_in(label, fonts().small, kSecondary);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10, 10));
  ImGui::SetNextItemWidth(width);
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue;
  if (password) flags |= ImGuiInputTextFlags_Password;
  // EnterReturnsTrue makes the result true only when Enter is pressed, not on each edit.
  const bool enter = ImGui::InputText(id, buffer, size, flags);
  ImGui::PopStyleVar();
  return enter;
}

// The primary button, or a spinner while the account op runs.
bool submit_button(LauncherImpl& impl, const char* label, float width) {
  // While the account op runs, the button is replaced by a spinner centred as a 28 px item. It
  // returns false so no second submit starts.
  if (impl.account_op.busy()) {
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + width * 0.5f - 14.0f);
    spinner(14.0f);
    return false;
  }
  return primary_button(label, ImVec2(width, 38.0f), 6.0f);
}

void split(LauncherImpl& impl, const char* hero_id, const char* form_id, bool sign_in,
           void (*form)(LauncherImpl&, float), float form_height) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // Flooring keeps the hero at a whole pixel width; the form takes exactly the rest of avail.x.
  const float hero_width = std::floor(avail.x * 0.42f);
  // Zero spacing is pushed around the hero and SameLine so the two panels meet with no gap. It is
  // popped before the form panel so the form keeps the normal spacing.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
  hero(hero_id, hero_width, avail.y, sign_in);
  ImGui::SameLine(0.0f, 0.0f);
  ImGui::PopStyleVar();
  const float column = begin_form_panel(impl, form_id, avail.x - hero_width, avail.y, form_height);
  form(impl, column);
  end_form_panel();
}

void sign_in_form(LauncherImpl& impl, float column) {
  title(tr(kTextWelcomeBack));
  text_in(tr(kTextSignInSubtitle), nullptr, kSecondary);
  ImGui::Dummy(ImVec2(0, 24.0f));
  bool submit = field(tr(kTextEmail), "##email", impl.email, sizeof impl.email, column, false);
  // The non-short-circuit |= still draws every field and the button. A submit happens on Enter in
  // either field or on a button click.
  submit |= field(tr(kTextPassword), "##pass", impl.password, sizeof impl.password, column, true);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, 4));
  ImGui::Checkbox(tr(kTextRememberMe), &impl.state.remember_me);
  ImGui::PopStyleVar();
  ImGui::Dummy(ImVec2(0, 4.0f));
  const std::string button = std::string(tr(kTextSignIn)) + "##signin_submit";
  submit |= submit_button(impl, button.c_str(), column);
  if (submit) submit_sign_in(impl);
  status_line(impl);
  ImGui::Dummy(ImVec2(0, 8.0f));
  text_in(tr(kTextNoAccount), nullptr, kSecondary);
  ImGui::SameLine(0.0f, 6.0f);
  const std::string link = std::string(tr(kTextCreateOne)) + "##to_register";
  if (link_button(link.c_str())) impl.state.screen = Screen::Register;
}

void register_form(LauncherImpl& impl, float column) {
  title(tr(kTextCreateAccountTitle));
  text_in(tr(kTextJoinSubtitle), nullptr, kSecondary);
  ImGui::Dummy(ImVec2(0, 20.0f));
  const std::string name_label = tr(kTextDisplayName);
  const std::string email_label = tr(kTextRegisterEmail);
  const std::string pass_label = tr(kTextRegisterPassword);
  // Each input's ID comes from its translated label, so the IDs stay distinct across the three
  // fields.
  bool submit = field(name_label.c_str(), ("##" + name_label).c_str(), impl.display_name,
                      sizeof impl.display_name, column, false);
  submit |= field(email_label.c_str(), ("##" + email_label).c_str(), impl.email, sizeof impl.email, column, false);
  submit |= field(pass_label.c_str(), ("##" + pass_label).c_str(), impl.password, sizeof impl.password, column,
                  true);
  text_in(tr(kTextIWantTo), fonts().small, kSecondary);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 5.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 8));
  // The two toggles act as a radio pair: clicking one sets role_choice to 0 or 1, and the
  // highlighted one follows the value.
  if (toggle_button(tr(kTextRoleRent), impl.role_choice == 0)) impl.role_choice = 0;
  ImGui::SameLine(0.0f, 6.0f);
  if (toggle_button(tr(kTextRoleShare), impl.role_choice == 1)) impl.role_choice = 1;
  ImGui::PopStyleVar(2);
  ImGui::Dummy(ImVec2(0, 4.0f));
  const std::string button = std::string(tr(kTextCreateAccount)) + "##register_submit";
  submit |= submit_button(impl, button.c_str(), column);
  if (submit) submit_register(impl);
  status_line(impl);
  ImGui::Dummy(ImVec2(0, 8.0f));
  text_in(tr(kTextHaveAccount), nullptr, kSecondary);
  ImGui::SameLine(0.0f, 6.0f);
  const std::string link = std::string(tr(kTextRegisterSignIn)) + "##to_sign_in";
  if (link_button(link.c_str())) impl.state.screen = Screen::Auth;
}

}  // namespace

// The 400 px form height is the one used to centre the sign-in form vertically.
void render_auth(LauncherImpl& impl) { split(impl, "##auth_hero", "##auth_form", true, sign_in_form, 400.0f); }

void render_register(LauncherImpl& impl) {
  // The registration form is given 480 px for centring because it has an extra field and the role
  // toggles.
  split(impl, "##reg_hero", "##reg_form", false, register_form, 480.0f);
}

}  // namespace ov::ui
