#include "ui/native_launcher.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_impl_sdl.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <deque>
#include <vector>

#include "platform/window_icon.h"
#include "ui/frame_input.h"
#include "ui/launcher_graphics.h"
#include "ui/launcher_impl.h"
#include "ui/screens.h"
#include "ui/widgets.h"

namespace ov::ui {
namespace {

using widgets::kAccent;
using widgets::kBackground;

// Frame pacing without vertical sync: animations are drawn at most this
// often, and a still window sleeps until input or this long passes.
constexpr int kAnimationFrameMs = 33;
// Decoration (the sign-in hero) is drawn at most this often without
// vertical sync, and rests once nobody has used the window for a while.
constexpr int kDecorationFrameMs = 66;
constexpr auto kDecorationRestAfter = std::chrono::seconds(10);
constexpr int kIdleWaitMs = 5000;
// Frames drawn after any input before the loop may sleep again: ImGui
// settles hover and navigation state over a couple of frames.
constexpr int kFramesAfterInput = 3;
constexpr int kFastSwapsForNoVsync = 20;

void apply_theme(ImGuiStyle& style) {
  ImGui::StyleColorsDark(&style);
  ImVec4* c = style.Colors;
  const ImVec4 text{0.929f, 0.949f, 0.969f, 1.0f};
  const ImVec4 frame{0.059f, 0.09f, 0.157f, 1.0f};
  const ImVec4 frame_hovered{0.075f, 0.118f, 0.196f, 1.0f};
  const ImVec4 frame_active{0.094f, 0.149f, 0.243f, 1.0f};
  const ImVec4 border{0.118f, 0.176f, 0.278f, 1.0f};
  c[ImGuiCol_Text] = text;
  c[ImGuiCol_TextDisabled] = ImVec4(0.29f, 0.345f, 0.424f, 1.0f);
  c[ImGuiCol_WindowBg] = kBackground;
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = ImVec4(0.05f, 0.08f, 0.14f, 0.97f);
  c[ImGuiCol_Border] = border;
  c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_FrameBg] = frame;
  c[ImGuiCol_FrameBgHovered] = frame_hovered;
  c[ImGuiCol_FrameBgActive] = frame_active;
  c[ImGuiCol_TitleBg] = frame;
  c[ImGuiCol_TitleBgActive] = frame_hovered;
  c[ImGuiCol_TitleBgCollapsed] = frame;
  c[ImGuiCol_MenuBarBg] = frame;
  c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ScrollbarGrab] = border;
  c[ImGuiCol_ScrollbarGrabHovered] = widgets::with_alpha(kAccent, 0.5f);
  c[ImGuiCol_ScrollbarGrabActive] = kAccent;
  c[ImGuiCol_CheckMark] = kAccent;
  c[ImGuiCol_SliderGrab] = kAccent;
  c[ImGuiCol_SliderGrabActive] = widgets::kAccentHovered;
  c[ImGuiCol_Button] = frame_hovered;
  c[ImGuiCol_ButtonHovered] = frame_active;
  c[ImGuiCol_ButtonActive] = kAccent;
  c[ImGuiCol_Header] = widgets::with_alpha(kAccent, 0.25f);
  c[ImGuiCol_HeaderHovered] = widgets::with_alpha(kAccent, 0.35f);
  c[ImGuiCol_HeaderActive] = kAccent;
  c[ImGuiCol_Separator] = border;
  c[ImGuiCol_SeparatorHovered] = widgets::with_alpha(kAccent, 0.6f);
  c[ImGuiCol_SeparatorActive] = kAccent;
  c[ImGuiCol_ResizeGrip] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ResizeGripHovered] = widgets::with_alpha(kAccent, 0.5f);
  c[ImGuiCol_ResizeGripActive] = kAccent;
  c[ImGuiCol_Tab] = frame;
  c[ImGuiCol_TabHovered] = frame_active;
  c[ImGuiCol_TabActive] = widgets::with_alpha(kAccent, 0.4f);
  c[ImGuiCol_TabUnfocused] = frame;
  c[ImGuiCol_TabUnfocusedActive] = frame_hovered;
  c[ImGuiCol_TextSelectedBg] = widgets::with_alpha(kAccent, 0.35f);
  c[ImGuiCol_NavHighlight] = kAccent;
  c[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 0.6f);

  style.WindowPadding = ImVec2(20, 16);
  style.WindowRounding = 14;
  style.WindowBorderSize = 0;
  style.ChildRounding = 12;
  style.ChildBorderSize = 0;
  style.PopupRounding = 12;
  style.PopupBorderSize = 1;
  style.FramePadding = ImVec2(14, 10);
  style.FrameRounding = 10;
  style.FrameBorderSize = 1;
  style.ItemSpacing = ImVec2(10, 8);
  style.ItemInnerSpacing = ImVec2(8, 6);
  style.IndentSpacing = 20;
  style.ScrollbarSize = 8;
  style.ScrollbarRounding = 10;
  style.GrabRounding = 8;
}

void draw_frame(LauncherImpl& impl) {
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  ImGui::Begin("##host", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoBringToFrontOnFocus |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings);
  ImGui::PopStyleVar(2);
  if (impl.state.signed_in) {
    render_sidebar(impl);
    ImGui::SameLine(0.0f, 0.0f);
  }
  ImGui::PushStyleColor(ImGuiCol_ChildBg, kBackground);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0.0f);
  ImGui::BeginChild("##content", ImVec2(0, 0), false, ImGuiWindowFlags_NoScrollbar);
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
  switch (impl.state.screen) {
    case Screen::Auth: render_auth(impl); break;
    case Screen::Register: render_register(impl); break;
    case Screen::Browse: render_browse(impl); break;
    case Screen::Detail: render_detail(impl); break;
    case Screen::Session: render_session(impl, impl.result); break;
    case Screen::Settings: render_settings(impl); break;
  }
  ImGui::EndChild();
  ImGui::End();

  // A tooltip appears after the mouse rests on an item: draw again then.
  static ImGuiID last_hovered = 0;
  const ImGuiID hovered = ImGui::GetCurrentContext()->HoveredId;
  if (hovered != 0 && hovered != last_hovered) widgets::redraw_within(0.6);
  last_hovered = hovered;
}

bool any_op_busy(const LauncherImpl& impl) {
  return impl.account_op.busy() || impl.browse_op.busy() || impl.session_op.busy() ||
         impl.profile_op.busy();
}

// Hands one frame's share of the waiting events to ImGui (see
// frame_input.h). The SDL back end of ImGui 1.86 takes modifiers from SDL's
// state at the time of reading, which may already be past a quick Ctrl+A;
// they are set from each key event's own modifiers instead.
void feed_input_for_one_frame(std::deque<SDL_Event>& input, MouseFromEvents& mouse) {
  ImGuiIO& io = ImGui::GetIO();
  for (std::size_t n = input_events_for_frame(input); n > 0; --n) {
    SDL_Event event = input.front();
    input.pop_front();
    ImGui_ImplSDL2_ProcessEvent(&event);
    mouse.track(event);
    if (event.type == SDL_KEYDOWN || event.type == SDL_KEYUP) {
      const Uint16 mod = event.key.keysym.mod;
      io.KeyShift = (mod & KMOD_SHIFT) != 0;
      io.KeyCtrl = (mod & KMOD_CTRL) != 0;
      io.KeyAlt = (mod & KMOD_ALT) != 0;
      io.KeySuper = (mod & KMOD_GUI) != 0;
    }
  }
}

// Replaces the back end's reading of the pointer with where the events
// handed over so far put it (see MouseFromEvents).
void apply_mouse_from_events(const MouseFromEvents& mouse) {
  if (!mouse.known) return;
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = mouse.inside ? ImVec2(mouse.x, mouse.y) : ImVec2(-FLT_MAX, -FLT_MAX);
  for (int i = 0; i < 3; ++i) io.MouseDown[i] = mouse.buttons[i];
}

void teardown_window(LauncherImpl& impl) {
  if (impl.gfx.imgui_ready) {
    graphics_shutdown_imgui(impl.gfx);
    ImGui::DestroyContext();
    impl.gfx.imgui_ready = false;
    widgets::set_fonts(FontSet{});
    impl.fonts = FontSet{};
  }
  graphics_destroy(impl.gfx);
  if (impl.gfx.window) {
    SDL_DestroyWindow(impl.gfx.window);
    impl.gfx.window = nullptr;
  }
  SDL_Quit();
}

}  // namespace

NativeLauncher::NativeLauncher() : impl_(std::make_unique<Impl>()) { load_launcher_config(*impl_); }

NativeLauncher::~NativeLauncher() = default;

void NativeLauncher::set_saas_url(std::string_view url) { ov::ui::set_saas_url(*impl_, url); }

void NativeLauncher::set_pending_uri(std::string_view uri) { ov::ui::set_pending_uri(*impl_, uri); }

void NativeLauncher::set_status(std::string_view message) { set_ended_status(*impl_, message); }

NativeLauncher::Result NativeLauncher::show() {
  Impl& impl = *impl_;
  reset_result(impl);
  impl.close_requested = false;

  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    spdlog::critical("SDL_Init: {}", SDL_GetError());
    impl.result.closed = true;
    return impl.result;
  }

  graphics_prepare();
  impl.gfx.window = SDL_CreateWindow(
      "Orvanta", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1120, 720,
      graphics_window_flags() | SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!impl.gfx.window) {
    spdlog::error("SDL_CreateWindow failed: {}", SDL_GetError());
    SDL_Quit();
    impl.result.closed = true;
    return impl.result;
  }
  ov::set_window_icon(impl.gfx.window);
  if (!graphics_create(impl.gfx)) {
    teardown_window(impl);
    impl.result.closed = true;
    return impl.result;
  }

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  // A blinking caret would need a redraw twice a second in a still window.
  io.ConfigInputTextCursorBlink = false;
  impl.fonts = load_fonts(io, "NativeLauncher");
  widgets::set_fonts(impl.fonts);
  if (!graphics_init_imgui(impl.gfx)) {
    ImGui::DestroyContext();
    widgets::set_fonts(FontSet{});
    teardown_window(impl);
    impl.result.closed = true;
    return impl.result;
  }
  impl.gfx.imgui_ready = true;
  apply_theme(ImGui::GetStyle());
  ImGui::GetStyle().WindowRounding = 0.0f;

  take_pending_link_at_show(impl);
  start_profile_check(impl);

  int frames_to_draw = kFramesAfterInput;
  bool animating = false;
  double redraw_in = -1.0;  // seconds until a drawn item changes by itself
  auto last_input = std::chrono::steady_clock::now();
  int fast_swaps = 0;
  std::deque<SDL_Event> input;  // events not yet handed to ImGui
  MouseFromEvents mouse;        // the pointer as those handed over leave it
  auto frame_start = std::chrono::steady_clock::now();
  while (!impl.result.launch) {
    // A still window sleeps until input arrives, a drawn item asked to be
    // redrawn, or a slow tick passes.
    if (!animating && frames_to_draw <= 0 && input.empty()) {
      int wait_ms = kIdleWaitMs;
      if (redraw_in >= 0) wait_ms = std::clamp(static_cast<int>(redraw_in * 1000.0) + 1, 1, kIdleWaitMs);
      if (SDL_WaitEventTimeout(nullptr, wait_ms) == 1) frames_to_draw = kFramesAfterInput;
    }
    frame_start = std::chrono::steady_clock::now();
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      frames_to_draw = kFramesAfterInput;
      last_input = std::chrono::steady_clock::now();
      if (event.type == SDL_QUIT) impl.close_requested = true;
      if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
          event.window.windowID == SDL_GetWindowID(impl.gfx.window)) {
        impl.close_requested = true;
      }
      input.push_back(event);
    }
    feed_input_for_one_frame(input, mouse);
    if (impl.close_requested) break;

    drain_ops(impl);

    graphics_new_frame(impl.gfx);
    apply_mouse_from_events(mouse);
    ImGui::NewFrame();
    draw_frame(impl);
    ImGui::Render();

    graphics_draw(impl.gfx, kBackground.x, kBackground.y, kBackground.z);
    const auto swap_start = std::chrono::steady_clock::now();
    graphics_present(impl.gfx);
    const auto swap_time = std::chrono::steady_clock::now() - swap_start;

    // Something moves on its own (a spinner, the sign-in hero) or an op
    // runs: keep drawing. A hidden or minimised window draws nothing that
    // anyone sees, so it only keeps polling its ops.
    const bool visible =
        (SDL_GetWindowFlags(impl.gfx.window) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
    const bool drew_animation = widgets::take_animating();
    const bool drew_decoration = widgets::take_decoration();
    redraw_in = widgets::take_redraw_request();
    const bool busy = any_op_busy(impl);
    const bool decorating = drew_decoration && visible &&
                            std::chrono::steady_clock::now() - last_input < kDecorationRestAfter;
    animating = (drew_animation && visible) || busy || decorating;
    const int frame_ms = (drew_animation && visible) || busy ? kAnimationFrameMs : kDecorationFrameMs;
    if (animating && impl.gfx.vsync) {
      // A driver may accept the swap interval and still never wait (virtual
      // displays): then pace as without vertical sync.
      fast_swaps = swap_time < std::chrono::microseconds(500) ? fast_swaps + 1 : 0;
      if (fast_swaps >= kFastSwapsForNoVsync) {
        impl.gfx.vsync = false;
        spdlog::info("NativeLauncher: presenting does not wait for vertical sync — pacing frames");
      }
    }
    if (animating && !impl.gfx.vsync) {
      // Without vertical sync, animations run at a modest fixed rate.
      const auto next = frame_start + std::chrono::milliseconds(frame_ms);
      const auto now = std::chrono::steady_clock::now();
      if (next > now) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
        if (SDL_WaitEventTimeout(nullptr, static_cast<int>(ms) + 1) == 1) frames_to_draw = kFramesAfterInput;
      }
    }
    if (frames_to_draw > 0) --frames_to_draw;
    if (!input.empty()) frames_to_draw = std::max(frames_to_draw, 1);
  }

  drain_ops(impl);
  teardown_window(impl);
  if (impl.close_requested && !impl.result.launch) impl.result.closed = true;
  return impl.result;
}

}  // namespace ov::ui
