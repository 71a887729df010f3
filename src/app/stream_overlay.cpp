/*
 * Binds an overlay to one Launcher. Attaching initialises the overlay on the renderer's device and
 * context and passes it the stream settings. It then registers two callbacks: a change handler
 * that sends new settings to the agent, and a draw that the Launcher runs. Both callbacks capture
 * raw pointers to the overlay, the Launcher and the info record, so these must outlive the
 * binding. Detaching unbinds the draw before the overlay's GL objects are freed.
 */
#include "app/stream_overlay.h"

#include "session/launcher.h"
#include "session/stats_reporter.h"
#include "ui/overlay_backend.h"

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include <mutex>

namespace ov {

std::string settings_change_message(const ui::OverlayImGui::StreamingChange& c) {
  nlohmann::json j = {{"type", "set_settings"}};
  // Example: bitrate 20000, fps 30, width 0 and height 0 give
  // {"bitrate":20000,"type":"set_settings"}, with keys in nlohmann's sorted order; the fps is only
  // logged.
  if (c.bitrate > 0) j["bitrate"] = c.bitrate;
  if (c.fps > 0) {
    spdlog::info("Overlay: active-session FPS change requested but not sent; agent re-init is not implemented yet");
  }
  if (c.width > 0) j["width"] = c.width;
  if (c.height > 0) j["height"] = c.height;
  return j.dump();
}

void apply_streaming_change(Launcher& launcher, const ui::OverlayImGui::StreamingChange& c) {
  const std::string text = settings_change_message(c);
  // The controller's bitrate is updated before the message goes out.
  if (c.bitrate > 0) launcher.set_bitrate_kbps(c.bitrate);
  launcher.send_control(text);
  spdlog::info("Overlay: sent settings change to agent");
}

ui::OverlayLiveFigures live_figures(const Launcher& launcher) {
  ui::OverlayLiveFigures f;
  // Without a stats reporter, latency, FPS and loss keep their default values.
  if (const StatsReporter* r = launcher.stats_reporter()) {
    f.latency_ms = r->smoothed_rtt_ms();
    f.live_fps = static_cast<std::int32_t>(r->latest_fps());
    f.loss_percent = r->latest_loss_pct();
  }
  f.bitrate_kbps = launcher.bitrate_kbps();
  f.codec_name = ui::OverlayImGui::codec_label(launcher.params().codec);
  return f;
}

void draw_stream_overlay(ui::OverlayImGui& overlay, Launcher& launcher, ui::SharedSessionInfo* info) {
  if (!overlay.visible()) return;  // nothing on the video path while hidden
  ui::DiagnosticsRows rows;
  // Diagnostics rows are built only in diagnostics mode; the other modes get an empty set.
  if (overlay.mode() == ui::OverlayImGui::kModeDiagnostics) rows = diagnostics_rows(launcher.diagnostics());
  IRenderer* renderer = launcher.renderer();
  overlay.draw(live_figures(launcher), info, &rows, renderer && renderer->usable());
}

bool attach_stream_overlay(ui::OverlayImGui& overlay, Launcher& launcher, SDL_Window* window,
                           ui::SharedSessionInfo* info) {
  void* device = launcher.renderer_device();
  if (!device) {
    spdlog::warn("{} not available — overlay disabled", ui::overlay_backend::device_name());
    return false;
  }
  bool ok = false;
  {
    // init runs under the render lock, the same lock the controller's renderer is used under
    // elsewhere.
    std::lock_guard<std::mutex> lock(launcher.render_mutex());
    ok = overlay.init(window, device, launcher.renderer_context());
  }
  if (!ok) return false;
  const ConnectionParams& p = launcher.params();
  overlay.set_stream_settings(p.bitrate, p.fps, p.width, p.height);
  Launcher* controller = &launcher;
  overlay.set_change_handler(
      [controller](const ui::OverlayImGui::StreamingChange& change) { apply_streaming_change(*controller, change); });
  ui::OverlayImGui* o = &overlay;
  launcher.set_overlay_draw([o, controller, info] { draw_stream_overlay(*o, *controller, info); });
  return true;
}

void detach_stream_overlay(ui::OverlayImGui& overlay, Launcher& launcher) {
  launcher.set_overlay_draw({});
  std::lock_guard<std::mutex> lock(launcher.render_mutex());
  overlay.release_gl();
}

}  // namespace ov
