/*
 * Draws a small movable Dear ImGui panel over the stream window in one of three views: session,
 * stream settings or diagnostics. The panel uses its own ImGui context, which `ContextScope` swaps
 * in around every ImGui call so that another ImGui context on the same thread is left untouched.
 * All state sits under `mutex_`. Setters, `toggle` and `process_event` record input and figures.
 * `draw` copies live and session figures, sets up the frame's IO by hand, builds the panel through
 * `build_frame_locked` and one view function, renders through `overlay_backend`, then reports a
 * finished slider edit. The expected order is `init` or `init_headless` first, then draws, then
 * `release_gl` while the renderer's device still exists, and finally `shutdown`.
 */
#include "ui/overlay_imgui.h"

#include "ui/overlay_backend.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace ov::ui {
namespace {

// These shared colours serve the theme, the cards and the FPS/latency/loss bands.
const ImVec4 kBlue(0.302f, 0.62f, 1.0f, 1.0f);
const ImVec4 kCyan(0.047f, 0.831f, 0.918f, 1.0f);
const ImVec4 kRed(0.937f, 0.267f, 0.267f, 1.0f);
const ImVec4 kPurple(0.506f, 0.251f, 0.929f, 1.0f);
const ImVec4 kBitrateColour(0.38f, 0.647f, 0.98f, 1.0f);
const ImVec4 kMuted(0.29f, 0.345f, 0.424f, 1.0f);
const ImVec4 kCardLabel(0.29f, 0.345f, 0.424f, 0.8f);
const ImVec4 kCardFill(0.075f, 0.118f, 0.196f, 0.92f);
const ImVec4 kPanelBg(0.05f, 0.08f, 0.14f, 0.94f);
const ImVec4 kText(0.929f, 0.949f, 0.969f, 1.0f);
const ImVec4 kDiagLabel(0.58f, 0.63f, 0.71f, 1.0f);  // lighter than muted: many small lines
// Card geometry is in pixels. The value text sits at y+22 inside the 46 px height.
constexpr float kCardHeight = 46.0f;
constexpr float kCardGap = 4.0f;
constexpr float kCardRounding = 10.0f;

ImVec4 with_alpha(ImVec4 c, float a) { return ImVec4(c.x, c.y, c.z, a); }

ImVec4 band_colour(Band b) {
  switch (b) {
    case Band::Blue:
      return kBlue;
    case Band::Cyan:
      return kCyan;
    case Band::Red:
      return kRed;
  }
  // An out-of-range enum value falls back to blue.
  return kBlue;
}

// The launcher window's dark theme, so the overlay looks like the launcher.
void apply_theme(ImGuiStyle& s) {
  // Starts from ImGui's dark defaults, so any colour not overridden below keeps its dark value.
  ImGui::StyleColorsDark(&s);
  ImVec4* c = s.Colors;
  c[ImGuiCol_Text] = kText;
  c[ImGuiCol_TextDisabled] = kMuted;
  c[ImGuiCol_WindowBg] = ImVec4(0.031f, 0.047f, 0.082f, 1.0f);
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = ImVec4(0.05f, 0.08f, 0.14f, 0.97f);
  c[ImGuiCol_Border] = ImVec4(0.118f, 0.176f, 0.278f, 1.0f);
  c[ImGuiCol_FrameBg] = ImVec4(0.059f, 0.09f, 0.157f, 1.0f);
  c[ImGuiCol_FrameBgHovered] = ImVec4(0.075f, 0.118f, 0.196f, 1.0f);
  c[ImGuiCol_FrameBgActive] = ImVec4(0.094f, 0.149f, 0.243f, 1.0f);
  c[ImGuiCol_CheckMark] = kBlue;
  c[ImGuiCol_SliderGrab] = kBlue;
  c[ImGuiCol_SliderGrabActive] = kBlue;
  c[ImGuiCol_ButtonActive] = kBlue;
  c[ImGuiCol_HeaderActive] = kBlue;
  s.WindowPadding = ImVec2(20, 16);
  s.WindowRounding = 14;
  s.WindowBorderSize = 0;
  s.ChildRounding = 12;
  s.ChildBorderSize = 0;
  s.PopupRounding = 12;
  s.PopupBorderSize = 1;
  s.FramePadding = ImVec2(14, 10);
  s.FrameRounding = 10;
  s.FrameBorderSize = 1;
  s.ItemSpacing = ImVec2(10, 8);
  s.ItemInnerSpacing = ImVec2(8, 6);
  s.IndentSpacing = 20;
  s.ScrollbarSize = 8;
  s.ScrollbarRounding = 10;
  s.GrabRounding = 8;
}

// Makes `ctx` ImGui's current context for the scope and restores the
// previous one (the launcher window has its own context).
class ContextScope {
 public:
  // Captures the current context before switching, so that nested scopes restore in order.
  explicit ContextScope(ImGuiContext* ctx) : previous_(ImGui::GetCurrentContext()) { ImGui::SetCurrentContext(ctx); }
  ~ContextScope() { ImGui::SetCurrentContext(previous_); }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  ImGuiContext* previous_;
};

// A font slot left null falls back to the current context's font, so drawing never dereferences a
// null font.
ImFont* font_or_default(ImFont* f) { return f ? f : ImGui::GetFont(); }

// A metric card at the cursor: rounded fill, outline in the card's colour,
// label at (10, 6), value at (10, 22); advances the layout by its size.
void card(const FontSet& fonts, const char* label, const char* value, ImVec4 colour, float width) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 p = ImGui::GetCursorScreenPos();
  // The card's bottom-right corner.
  const ImVec2 q(p.x + width, p.y + kCardHeight);
  dl->AddRectFilled(p, q, ImGui::GetColorU32(kCardFill), kCardRounding);
  dl->AddRect(p, q, ImGui::GetColorU32(with_alpha(colour, 0.2f)), kCardRounding);
  // Clipped on the CPU (no extra draw command per card: each costs a draw
  // call, which software GL pays for dearly).
  const ImVec4 clip(p.x, p.y, q.x - 4, q.y);
  ImFont* small = font_or_default(fonts.small);
  ImFont* value_font = font_or_default(fonts.semibold);
  // A value too wide for a narrow card drops to the smaller face.
  if (value_font->CalcTextSizeA(value_font->FontSize, FLT_MAX, 0.0f, value).x > width - 14) {
    value_font = font_or_default(fonts.body);
  }
  // This second fallback is tested against the body face chosen above. A value still too wide uses
  // the small face and is clipped.
  if (value_font->CalcTextSizeA(value_font->FontSize, FLT_MAX, 0.0f, value).x > width - 14) value_font = small;
  dl->AddText(small, small->FontSize, ImVec2(p.x + 10, p.y + 6), ImGui::GetColorU32(kCardLabel), label, nullptr, 0.0f,
              &clip);
  dl->AddText(value_font, value_font->FontSize, ImVec2(p.x + 10, p.y + 22), ImGui::GetColorU32(colour), value,
              nullptr, 0.0f, &clip);
  // Reserves the card's space so that `SameLine` and later items are laid out after it.
  ImGui::Dummy(ImVec2(width, kCardHeight));
}

void thin_line(ImVec4 colour) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddLine(ImVec2(p.x, p.y + 2), ImVec2(p.x + OverlayImGui::kContentWidth, p.y + 2),
                                      ImGui::GetColorU32(colour));
  ImGui::Dummy(ImVec2(OverlayImGui::kContentWidth, 4));
}

// Dot of radius 5 and a title 16 px from the panel edge; returns the row's top.
ImVec2 title_row(const FontSet& fonts, ImVec4 dot, const char* title) {
  const ImVec2 p = ImGui::GetCursorScreenPos();
  ImFont* f = font_or_default(fonts.body);
  // The row height is the taller of the body and semibold faces, because the session view draws
  // its semibold timer on this same row.
  const float h = std::max(f->FontSize, font_or_default(fonts.semibold)->FontSize);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddCircleFilled(ImVec2(p.x + 5, p.y + h * 0.5f), 5.0f, ImGui::GetColorU32(dot));
  // The title is centred vertically within the row height.
  dl->AddText(f, f->FontSize, ImVec2(p.x + 16, p.y + (h - f->FontSize) * 0.5f), ImGui::GetColorU32(kMuted), title);
  ImGui::Dummy(ImVec2(OverlayImGui::kContentWidth, h));
  return p;
}

// Converts the last item's min/max corners into x, y, width and height.
OverlayImGui::Rect item_rect() {
  const ImVec2 a = ImGui::GetItemRectMin();
  const ImVec2 b = ImGui::GetItemRectMax();
  return {a.x, a.y, b.x - a.x, b.y - a.y};
}

}  // namespace

OverlayImGui::OverlayImGui() = default;

OverlayImGui::~OverlayImGui() { shutdown(); }

OverlayImGui::Vec2 OverlayImGui::clamp_position(Vec2 pos, Vec2 vmin, Vec2 vsize) {
  // `min` is applied before `max`, so the left/top edge wins. Example: a 200x100 viewport at 0,0
  // gives x = min(x, -80) = -80, then max(-80, 0) = 0.
  pos.x = std::min(pos.x, vmin.x + vsize.x - kPanelWidth);
  pos.y = std::min(pos.y, vmin.y + vsize.y - kPanelHeight);
  pos.x = std::max(pos.x, vmin.x);
  pos.y = std::max(pos.y, vmin.y);
  return pos;
}

Band OverlayImGui::fps_band(std::int32_t fps) {
  // Example: 54 fps gives Cyan and 29 gives Red.
  if (fps >= 55) return Band::Blue;
  if (fps >= 30) return Band::Cyan;
  return Band::Red;
}

Band OverlayImGui::latency_band(float ms) {
  // Both bounds are inclusive: exactly 30 ms is Blue and exactly 60 ms is Cyan.
  if (ms <= 30.0f) return Band::Blue;
  if (ms <= 60.0f) return Band::Cyan;
  return Band::Red;
}

// Exactly 1.0 % is already Red.
Band OverlayImGui::loss_band(float pct) { return pct < 1.0f ? Band::Blue : Band::Red; }

std::string OverlayImGui::format_timer(std::int64_t seconds) {
  // Example: 3725 gives "01:02:05". Hours are not wrapped, so 360000 gives "100:00:00". 48 bytes
  // holds any int64 hour count.
  if (seconds < 0) seconds = 0;
  char text[48];
  std::snprintf(text, sizeof text, "%02" PRId64 ":%02d:%02d", seconds / 3600, static_cast<int>(seconds / 60 % 60),
                static_cast<int>(seconds % 60));
  return text;
}

const char* OverlayImGui::codec_label(std::uint32_t codec) {
  // Any other number, including 0, gives H.264.
  if (codec == 1) return "HEVC";
  if (codec == 2) return "AV1";
  return "H.264";
}

bool OverlayImGui::init(SDL_Window* window, void* device, void* device_context) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second call is harmless and reports success without rebuilding anything.
  if (initialized_.load()) return true;
  if (!window || !device) return false;
  // Checks that the linked ImGui library matches the compiled headers before any context is
  // created.
  if (!ImGui::DebugCheckVersionAndDataLayout(IMGUI_VERSION, sizeof(ImGuiIO), sizeof(ImGuiStyle), sizeof(ImVec2),
                                             sizeof(ImVec4), sizeof(ImDrawVert), sizeof(ImDrawIdx))) {
    spdlog::error("Overlay: ImGui library does not match its headers ({})", IMGUI_VERSION);
    return false;
  }
  // Saved so that the caller's ImGui context is current again when `init` returns, on either path.
  ImGuiContext* previous = ImGui::GetCurrentContext();
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  // NoMouseCursorChange keeps the overlay from changing the window's cursor.
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard | ImGuiConfigFlags_NoMouseCursorChange;
  // Disables the ini and log files, so no layout file is written next to the program.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  apply_theme(ImGui::GetStyle());
  fonts_ = load_fonts(io, "OverlayImGui");

  // On return, both flags reflect exactly which back ends came up.
  overlay_backend::init(window, device, device_context, sdl_backend_, gl_backend_);
  const bool ok = sdl_backend_ && gl_backend_;
  window_ = window;
  device_ = device;
  if (!ok) {
    spdlog::error("Overlay: ImGui back ends failed to initialise - overlay disabled");
    shutdown_locked();
    // `shutdown_locked` has destroyed the overlay's context and reset `context_`, so the caller's
    // saved context is what gets put back.
    ImGui::SetCurrentContext(previous == context_ ? nullptr : previous);
    return false;
  }
  ImGui::SetCurrentContext(previous);
  // The local session timer counts from here until a valid server record arrives.
  start_time_ = std::chrono::steady_clock::now();
  last_frame_ = start_time_;
  timer_running_ = true;
  initialized_.store(true);
  spdlog::info("Overlay: ImGui {} initialised on the stream window ({})", IMGUI_VERSION, overlay_backend::api_name());
  return true;
}

bool OverlayImGui::init_headless(float width, float height) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (initialized_.load()) return true;
  ImGuiContext* previous = ImGui::GetCurrentContext();
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  apply_theme(ImGui::GetStyle());
  fonts_ = load_fonts(io, "OverlayImGui");
  unsigned char* pixels = nullptr;
  int w = 0;
  int h = 0;
  // Builds the font atlas. Without a renderer back end nothing else builds it, and
  // `ImGui::NewFrame` requires a built atlas.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  ImGui::SetCurrentContext(previous);
  headless_ = true;
  headless_w_ = width;
  headless_h_ = height;
  start_time_ = std::chrono::steady_clock::now();
  last_frame_ = start_time_;
  timer_running_ = true;
  initialized_.store(true);
  return true;
}

void OverlayImGui::set_headless_size(float width, float height) {
  std::lock_guard<std::mutex> lock(mutex_);
  headless_w_ = width;
  headless_h_ = height;
}

void OverlayImGui::feed_mouse(float x, float y, bool left_down) {
  std::lock_guard<std::mutex> lock(mutex_);
  mouse_x_ = x;
  mouse_y_ = y;
  // Records the press edge, so a press and release that both land between two draws still register
  // as a click.
  if (left_down && !mouse_down_) mouse_pressed_ = true;
  mouse_down_ = left_down;
}

void OverlayImGui::set_stream_settings(std::int32_t bitrate, std::int32_t fps, std::int32_t width,
                                       std::int32_t height) {
  std::lock_guard<std::mutex> lock(mutex_);
  target_bitrate_ = bitrate;
  target_fps_ = fps;
  applied_width_ = width;
  applied_height_ = height;
}

void OverlayImGui::set_change_handler(ChangeHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_change_ = std::move(handler);
}

std::int32_t OverlayImGui::mode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mode_;
}

bool OverlayImGui::visible() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return visible_;
}

bool OverlayImGui::toggle(std::int32_t m) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (visible_ && mode_ == m) {
    visible_ = false;
  } else {
    mode_ = m;
    visible_ = true;
  }
  // A press or drag in progress must not carry over to the next showing.
  mouse_down_ = false;
  mouse_pressed_ = false;
  return visible_;
}

void OverlayImGui::process_event(const SDL_Event& ev) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Events are dropped while the panel is hidden or ImGui is not set up.
  if (!initialized_.load() || !visible_ || !context_) return;
  switch (ev.type) {
    case SDL_MOUSEMOTION:
      // Mouse input is stored rather than passed to ImGui, because `draw` feeds it into `io` on
      // the draw thread.
      mouse_x_ = static_cast<float>(ev.motion.x);
      mouse_y_ = static_cast<float>(ev.motion.y);
      return;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      mouse_x_ = static_cast<float>(ev.button.x);
      mouse_y_ = static_cast<float>(ev.button.y);
      if (ev.button.button == SDL_BUTTON_LEFT) {
        const bool down = ev.type == SDL_MOUSEBUTTONDOWN;
        if (down) mouse_pressed_ = true;
        mouse_down_ = down;
      }
      return;
    case SDL_WINDOWEVENT:
      // -1 marks the pointer as outside the window, and `draw` turns that into "no mouse". The
      // event then continues to the SDL2 back end.
      if (ev.window.event == SDL_WINDOWEVENT_LEAVE) mouse_x_ = mouse_y_ = -1.0f;
      break;
    default:
      break;
  }
  if (sdl_backend_) {
    // The SDL2 back end writes into whichever context is current, so the overlay's own context
    // must be swapped in.
    ContextScope scope(context_);
    ImGui_ImplSDL2_ProcessEvent(&ev);
  }
}

void OverlayImGui::refresh_locked(const OverlayLiveFigures& live, SharedSessionInfo* info) {
  // Live figures are copied on every draw.
  live_fps_ = live.live_fps;
  latency_ms_ = live.latency_ms;
  loss_percent_ = live.loss_percent;
  bitrate_kbps_ = live.bitrate_kbps;
  codec_name_ = live.codec_name;
  if (!info) return;
  std::lock_guard<std::mutex> lock(info->mutex);
  // Session figures change only while the record is valid, so the last valid values stay on
  // screen.
  if (!info->record.valid) return;
  session_seconds_ = info->record.elapsed_seconds;
  balance_cents_ = info->record.balance_cents;
  cost_cents_ = info->record.cost_cents;
  server_name_ = info->record.server_name;
  // From now on the server's elapsed time replaces the local timer.
  session_info_received_ = true;
}

void OverlayImGui::draw(const OverlayLiveFigures& live, SharedSessionInfo* info, const DiagnosticsRows* diagnostics,
                        bool target_ready) {
  std::lock_guard<std::mutex> lock(mutex_);
  // While hidden, nothing is refreshed and no frame is built.
  if (!visible_) return;
  // Figures are refreshed even when the frame will not be built below.
  refresh_locked(live, info);
  if (!initialized_.load() || !context_ || !target_ready) return;
  // After `release_gl`, a windowed overlay skips building frames entirely. Headless mode never had
  // a renderer.
  if (!headless_ && !gl_backend_) return;

  StreamingChange change;
  bool changed = false;
  {
    ContextScope scope(context_);
    ImGuiIO& io = ImGui::GetIO();
    float w = headless_w_;
    float h = headless_h_;
    if (!headless_) {
      int ww = 0;
      int wh = 0;
      int dw = 0;
      int dh = 0;
      SDL_GetWindowSize(window_, &ww, &wh);
      SDL_GetWindowSizeInPixels(window_, &dw, &dh);
      w = static_cast<float>(ww);
      h = static_cast<float>(wh);
      // The guard avoids dividing by zero. Example: a 1280x720 window with 2560x1440 pixels gives
      // a scale of 2.
      if (ww > 0 && wh > 0) {
        io.DisplayFramebufferScale = ImVec2(static_cast<float>(dw) / w, static_cast<float>(dh) / h);
      }
      // The renderer back end's per-frame step must come before `ImGui::NewFrame`.
      overlay_backend::new_frame();
    }
    io.DisplaySize = ImVec2(std::max(w, 0.0f), std::max(h, 0.0f));
    const auto now = std::chrono::steady_clock::now();
    // The delta is floored at 1 ms because ImGui rejects a zero DeltaTime.
    io.DeltaTime = std::max(std::chrono::duration<float>(now - last_frame_).count(), 1.0f / 1000.0f);
    last_frame_ = now;
    io.MousePos = mouse_x_ < 0 || mouse_y_ < 0 ? ImVec2(-FLT_MAX, -FLT_MAX) : ImVec2(mouse_x_, mouse_y_);
    // A click finished since the last draw is shown as held for this one frame. The next frame
    // sees it released, so ImGui registers the click.
    io.MouseDown[0] = mouse_down_ || mouse_pressed_;
    mouse_pressed_ = false;

    ImGui::NewFrame();
    if (timer_running_ && !session_info_received_) {
      // Falls back to the local timer until the server's record arrives.
      session_seconds_ = std::chrono::duration_cast<std::chrono::seconds>(now - start_time_).count();
    }
    build_frame_locked(diagnostics, change, changed);
    ImGui::Render();
    if (!headless_) overlay_backend::render();
    ++frames_drawn_;
  }
  // The handler runs with `mutex_` still held and after the overlay's context has been restored.
  // Because std::mutex is not recursive, a handler that calls back into this object's locking
  // methods would block.
  if (changed && on_change_) on_change_(change);
}

void OverlayImGui::build_frame_locked(const DiagnosticsRows* diagnostics, StreamingChange& change, bool& changed) {
  ImGuiIO& io = ImGui::GetIO();
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // On the first frame `position_` is still (-1, -1), so the panel starts at the viewport's
  // top-left plus the margin.
  if (position_.x < 0) position_ = {vp->Pos.x + kMargin, vp->Pos.y + kMargin};
  // Re-clamped on every frame, so a window resize or a drag never leaves the panel off screen.
  position_ = clamp_position(position_, {vp->Pos.x, vp->Pos.y}, {vp->Size.x, vp->Size.y});

  // Set with ImGuiCond_Always because the window is NoMove; the position is driven only by the
  // drag strip below.
  ImGui::SetNextWindowPos(ImVec2(position_.x, position_.y), ImGuiCond_Always);
  ImGui::SetNextWindowBgAlpha(0.94f);
  // Four style vars and two colours are pushed here and popped below. The counts must change
  // together.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 14.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 8));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4, 4));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, kPanelBg);
  ImGui::PushStyleColor(ImGuiCol_Border, mode_ == kModeSettings ? with_alpha(kPurple, 0.22f)
                                                                : with_alpha(kBlue, 0.22f));
  // The names, not the numeric value of another ImGui version's flag set.
  const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                 ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                 ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoFocusOnAppearing |
                                 ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;
  if (ImGui::Begin("##Overlay", nullptr, flags)) {
    // Drag strip: an invisible button over the panel's width; dots mark it.
    ImGui::InvisibleButton("##drag", ImVec2(kContentWidth, 12));
    drag_rect_ = item_rect();
    // While the strip is held, the mouse delta moves the panel. The next frame clamps the new
    // position.
    if (ImGui::IsItemActive()) {
      position_.x += io.MouseDelta.x;
      position_.y += io.MouseDelta.y;
    }
    {
      ImDrawList* dl = ImGui::GetWindowDrawList();
      const float cx = drag_rect_.x + drag_rect_.w * 0.5f;
      const float cy = drag_rect_.y + drag_rect_.h * 0.5f;
      // Draws five dots, 7 px apart, centred on the strip.
      for (int i = -2; i <= 2; ++i) {
        dl->AddCircleFilled(ImVec2(cx + 7.0f * static_cast<float>(i), cy), 2.0f, ImGui::GetColorU32(kMuted));
      }
    }
    switch (mode_) {
      case kModeSettings:
        draw_settings_view(change, changed);
        break;
      case kModeDiagnostics:
        draw_diagnostics_view(diagnostics);
        break;
      default:
        draw_session_view();
        break;
    }
    const ImVec2 wp = ImGui::GetWindowPos();
    const ImVec2 ws = ImGui::GetWindowSize();
    // Records the panel's rectangle for the rectangle getters.
    panel_rect_ = {wp.x, wp.y, ws.x, ws.y};
  }
  // `End` runs whether or not `Begin` returned true, as ImGui requires.
  ImGui::End();
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(4);
}

void OverlayImGui::draw_session_view() {
  const ImVec2 top = title_row(fonts_, kBlue, "SESSION");
  {
    const std::string timer = format_timer(session_seconds_);
    ImFont* f = font_or_default(fonts_.semibold);
    const ImVec2 size = f->CalcTextSizeA(f->FontSize, FLT_MAX, 0.0f, timer.c_str());
    // The timer is right-aligned on the title row returned above and does not advance the layout.
    ImGui::GetWindowDrawList()->AddText(f, f->FontSize, ImVec2(top.x + kContentWidth - size.x, top.y),
                                        ImGui::GetColorU32(kBlue), timer.c_str());
  }
  if (!server_name_.empty()) {
    ImFont* f = font_or_default(fonts_.small);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // Clipped to the content width and one text line, so a long server name cannot overflow the
    // panel.
    const ImVec4 clip(p.x, p.y, p.x + kContentWidth, p.y + f->FontSize + 2);
    ImGui::GetWindowDrawList()->AddText(f, f->FontSize, p, ImGui::GetColorU32(with_alpha(kCyan, 0.72f)),
                                        server_name_.c_str(), nullptr, 0.0f, &clip);
    ImGui::Dummy(ImVec2(kContentWidth, f->FontSize));
  }
  thin_line(with_alpha(kBlue, 0.14f));

  char a[64];
  char b[64];
  char c[64];
  // half = (264 - 4) / 2 = 130, and the second card gets 264 - 130 - 4 = 130.
  const float half = (kContentWidth - kCardGap) / 2.0f;
  // Cents are shown as dollars: 1234 gives "$12.34".
  std::snprintf(a, sizeof a, "$%.2f", static_cast<double>(balance_cents_) / 100.0);
  std::snprintf(b, sizeof b, "$%.2f", static_cast<double>(cost_cents_) / 100.0);
  card(fonts_, "Balance", a, kBlue, half);
  ImGui::SameLine(0, kCardGap);
  card(fonts_, "Cost", b, kCyan, kContentWidth - half - kCardGap);

  // third = floor(256 / 3) = 85. The bitrate card takes the remainder, 264 - 170 - 8 = 86, so the
  // row fills the width exactly.
  const float third = std::floor((kContentWidth - 2 * kCardGap) / 3.0f);
  std::snprintf(a, sizeof a, "%d fps", live_fps_);
  std::snprintf(b, sizeof b, "%.0f ms", static_cast<double>(latency_ms_));
  std::snprintf(c, sizeof c, "%d kbps", bitrate_kbps_);
  card(fonts_, "FPS", a, band_colour(fps_band(live_fps_)), third);
  ImGui::SameLine(0, kCardGap);
  card(fonts_, "Latency", b, band_colour(latency_band(latency_ms_)), third);
  ImGui::SameLine(0, kCardGap);
  card(fonts_, "Bitrate", c, kBitrateColour, kContentWidth - 2 * third - 2 * kCardGap);

  std::snprintf(a, sizeof a, "%.1f%%", static_cast<double>(loss_percent_));
  card(fonts_, "Loss", a, band_colour(loss_band(loss_percent_)), half);
  // The codec card is drawn only when a codec name is present.
  if (!codec_name_.empty()) {
    ImGui::SameLine(0, kCardGap);
    card(fonts_, "Codec", codec_name_.c_str(), kPurple, kContentWidth - half - kCardGap);
  }
}

void OverlayImGui::draw_settings_view(StreamingChange& change, bool& changed) {
  title_row(fonts_, kPurple, "STREAM SETTINGS");
  char a[64];
  char b[64];
  const float half = (kContentWidth - kCardGap) / 2.0f;
  std::snprintf(a, sizeof a, "%d fps", live_fps_);
  std::snprintf(b, sizeof b, "%.0f ms", static_cast<double>(latency_ms_));
  card(fonts_, "Live FPS", a, band_colour(fps_band(live_fps_)), half);
  ImGui::SameLine(0, kCardGap);
  card(fonts_, "Latency", b, band_colour(latency_band(latency_ms_)), kContentWidth - half - kCardGap);
  thin_line(with_alpha(kPurple, 0.2f));

  ImGui::PushStyleColor(ImGuiCol_FrameBg, kCardFill);
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, with_alpha(kPurple, 0.18f));
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, with_alpha(kPurple, 0.28f));
  ImGui::PushStyleColor(ImGuiCol_SliderGrab, kPurple);
  ImGui::PushStyleColor(ImGuiCol_SliderGrabActive, kCyan);
  ImFont* small = font_or_default(fonts_.small);
  // Label left, value right-aligned, in the small face. This shows the slider value that the
  // sliders' own text hides.
  auto label_row = [&](const char* label, const char* value) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddText(small, small->FontSize, p, ImGui::GetColorU32(kMuted), label);
    const ImVec2 size = small->CalcTextSizeA(small->FontSize, FLT_MAX, 0.0f, value);
    dl->AddText(small, small->FontSize, ImVec2(p.x + kContentWidth - size.x, p.y), ImGui::GetColorU32(kText), value);
    ImGui::Dummy(ImVec2(kContentWidth, small->FontSize));
  };

  std::snprintf(a, sizeof a, "%d kbps", target_bitrate_);
  label_row("Bitrate", a);
  ImGui::PushItemWidth(kContentWidth);
  // The empty format string hides the slider's own text.
  ImGui::SliderInt("##bitrate", &target_bitrate_, kBitrateMin, kBitrateMax, "");
  const Rect slider = item_rect();
  // Logs only when the slider's position or width changes, not on every frame.
  if (slider.x != bitrate_rect_.x || slider.y != bitrate_rect_.y || slider.w != bitrate_rect_.w) {
    spdlog::debug("Overlay: bitrate slider at ({:.0f}, {:.0f}) {:.0f}x{:.0f}", slider.x, slider.y, slider.w, slider.h);
  }
  bitrate_rect_ = slider;
  // Reports a change once, when the slider is released after an edit, not on every step of the
  // drag.
  if (ImGui::IsItemDeactivatedAfterEdit()) {
    change.bitrate = target_bitrate_;
    changed = true;
  }
  std::snprintf(a, sizeof a, "%d fps", target_fps_);
  label_row("Target FPS", a);
  // Still under the item width pushed above, so both sliders span the content width.
  ImGui::SliderInt("##fps", &target_fps_, kFpsMin, kFpsMax, "");
  fps_rect_ = item_rect();
  if (ImGui::IsItemDeactivatedAfterEdit()) {
    change.fps = target_fps_;
    changed = true;
  }
  ImGui::PopItemWidth();
  ImGui::PopStyleColor(5);

  // Uses `target_fps_`, so this card follows the FPS slider as it moves.
  std::snprintf(a, sizeof a, "%dx%d @ %d fps", applied_width_, applied_height_, target_fps_);
  card(fonts_, "Applied", a, kCyan, kContentWidth);
}

void OverlayImGui::draw_diagnostics_view(const DiagnosticsRows* rows) {
  title_row(fonts_, kCyan, "DIAGNOSTICS");
  thin_line(with_alpha(kCyan, 0.2f));
  ImFont* small = font_or_default(fonts_.small);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Both a null pointer and an empty list show the placeholder line.
  if (!rows || rows->empty()) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    dl->AddText(small, small->FontSize, p, ImGui::GetColorU32(kMuted), "No figures yet");
    ImGui::Dummy(ImVec2(kContentWidth, small->FontSize));
    return;
  }
  for (const auto& [label, value] : *rows) {
    const ImVec2 p = ImGui::GetCursorScreenPos();
    dl->AddText(small, small->FontSize, p, ImGui::GetColorU32(kDiagLabel), label.c_str());
    const ImVec2 size = small->CalcTextSizeA(small->FontSize, FLT_MAX, 0.0f, value.c_str());
    dl->AddText(small, small->FontSize, ImVec2(p.x + kContentWidth - size.x, p.y), ImGui::GetColorU32(kText),
                value.c_str());
    ImGui::Dummy(ImVec2(kContentWidth, small->FontSize));
  }
}

void OverlayImGui::release_gl() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Does nothing when the renderer back end was never started or has already been released.
  if (!gl_backend_) return;
  // The back end's shutdown acts on the current context's data, so the overlay's context must be
  // current.
  ContextScope scope(context_);
  overlay_backend::release_renderer(window_, device_);
  // Later windowed draws stop at the `gl_backend_` check in `draw`.
  gl_backend_ = false;
}

void OverlayImGui::shutdown() {
  std::lock_guard<std::mutex> lock(mutex_);
  shutdown_locked();
}

void OverlayImGui::shutdown_locked() {
  // Returns immediately when there is no context, so the destructor after an explicit `shutdown`
  // does nothing.
  if (!context_) return;
  {
    ContextScope scope(context_);
    // The renderer back end is normally released by release_gl while the
    // device was alive; here nothing is current on this thread, so its
    // device calls do nothing.
    overlay_backend::shutdown(sdl_backend_, gl_backend_);
  }
  gl_backend_ = false;
  sdl_backend_ = false;
  // Destroying the context also frees its font atlas, which is why the font pointers are cleared
  // next.
  ImGui::DestroyContext(context_);
  context_ = nullptr;
  fonts_ = {};
  // After this, `init` or `init_headless` can set the overlay up again.
  initialized_.store(false);
}

OverlayImGui::Rect OverlayImGui::panel_rect() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // These rectangles and counters are the values from the last built frame, read under the lock.
  return panel_rect_;
}
OverlayImGui::Rect OverlayImGui::bitrate_slider_rect() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bitrate_rect_;
}
OverlayImGui::Rect OverlayImGui::fps_slider_rect() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fps_rect_;
}
OverlayImGui::Rect OverlayImGui::drag_strip_rect() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return drag_rect_;
}
std::int32_t OverlayImGui::target_bitrate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return target_bitrate_;
}
std::int32_t OverlayImGui::target_fps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return target_fps_;
}
std::int64_t OverlayImGui::session_seconds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return session_seconds_;
}
std::uint64_t OverlayImGui::frames_drawn() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_drawn_;
}

}  // namespace ov::ui
