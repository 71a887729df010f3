// What the stream overlay adds to the render time of one 1080p frame:
// render_frame, bind_overlay_target, [overlay draw], present and the GL's
// completion (glFinish), without the overlay and with each of its views
// shown. Needs an X display with OpenGL (run under tests/run_with_xvfb.sh;
// there it is Mesa's software rasteriser); without one it is skipped.
#include "media/gl_renderer.h"
#include "ui/overlay_imgui.h"

#include <GL/gl.h>
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Window {
  SDL_Window* window = nullptr;
  ov::GlRenderer renderer;
  bool open(int width, int height) {
    if (!std::getenv("DISPLAY") || SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    window = SDL_CreateWindow("bench", 0, 0, width, height, SDL_WINDOW_OPENGL);
    return window && renderer.initialize(window, static_cast<std::uint32_t>(width),
                                         static_cast<std::uint32_t>(height));
  }
  ~Window() {
    renderer.shutdown();
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
};

// Arg: -1 no overlay (the pairs measure noise), -2 overlay hidden, 0/1/2
// the view shown.
void BM_RenderFrameWithOverlay(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);
  const int w = 1920, h = 1080;
  const int view = static_cast<int>(state.range(0));
  auto win = std::make_unique<Window>();
  if (!win->open(w, h)) {
    state.SkipWithError("no X display with OpenGL 3.3 (run under tests/run_with_xvfb.sh)");
    for (auto _ : state) {
    }
    return;
  }
  // A YUV 4:2:0 picture with some texture.
  std::vector<std::uint8_t> y(static_cast<std::size_t>(w * h)), u(static_cast<std::size_t>(w * h / 4)),
      v(static_cast<std::size_t>(w * h / 4));
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<std::uint8_t>(i * 7 % 251);
  std::fill(u.begin(), u.end(), 100);
  std::fill(v.begin(), v.end(), 150);
  ov::DecodedFrame pic;
  pic.format = ov::DecodedFrame::Format::YUV420P;
  pic.planes[0] = y.data();
  pic.planes[1] = u.data();
  pic.planes[2] = v.data();
  pic.strides[0] = w;
  pic.strides[1] = pic.strides[2] = w / 2;
  pic.width = w;
  pic.height = h;

  ov::ui::OverlayImGui overlay;
  ov::ui::SharedSessionInfo info;
  {
    std::lock_guard<std::mutex> lock(info.mutex);
    info.record = {3725, 123456, 789, "rig-07.example", true};
  }
  const ov::ui::OverlayLiveFigures live{59, 18.0f, 0.4f, 30000, "H.264"};
  ov::ui::DiagnosticsRows rows;
  for (int i = 0; i < 12; ++i) rows.emplace_back("Figure " + std::to_string(i), "1.2 ms / p99 3.4 ms");
  if (view != -1) {
    if (!overlay.init(win->window, win->renderer.device())) {
      state.SkipWithError("overlay init failed");
      for (auto _ : state) {
      }
      return;
    }
    overlay.set_stream_settings(30000, 60, w, h);
    if (view >= 0) overlay.toggle(view);
  }

  // Frames alternate without and with the overlay draw so that both see the
  // same load; the overlay's share is the median of the pairwise differences.
  std::vector<double> plain, with, added;
  auto render = [&](bool draw_overlay) {
    const auto t0 = Clock::now();
    win->renderer.render_frame(pic);
    win->renderer.bind_overlay_target();
    if (draw_overlay) overlay.draw(live, &info, &rows, true);
    win->renderer.present();
    win->renderer.make_current();
    glFinish();
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
  };
  for (auto _ : state) {
    const double a = render(false);
    const double b = render(view != -1);
    plain.push_back(a);
    with.push_back(b);
    added.push_back(b - a);
  }
  if (view != -1) {
    overlay.release_gl();
    overlay.shutdown();
  }
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  const double base = median(plain);
  state.counters["frame_p50_us"] = base;
  state.counters["with_overlay_p50_us"] = median(with);
  state.counters["added_p50_us"] = median(added);
  state.counters["added_pct"] = base > 0 ? 100.0 * median(added) / base : 0.0;
}

BENCHMARK(BM_RenderFrameWithOverlay)
    ->ArgName("view")
    ->Arg(-1)
    ->Arg(-2)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);

}  // namespace
