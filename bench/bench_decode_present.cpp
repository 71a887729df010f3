// Latency from a complete encoded frame to `present` returning, split into
// decode (FfmpegDecoder, software path) and render (GlRenderer: upload,
// convert, draw, swap), for H.264 720p60 and 1080p60 from libx264 with
// zero-latency settings and 4 slices per picture, like the agent's. render_
// covers upload, draw, present and the GL's completion of the drawing
// (glFinish); present_ is the swap plus that completion. Each benchmark
// reports p50/p99 per frame in microseconds as counters. The render half needs an X display with
// OpenGL (run under tests/run_with_xvfb.sh); without one it is skipped.
#include "media/ffmpeg_decoder.h"
#include "media/gl_renderer.h"

#include "../tests/support/test_encoder.h"

#include <GL/gl.h>
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kStreamFrames = 120;  // 2 s at 60 fps, one keyframe at the start

// A picture with detail and motion so P-frames carry real work: fine
// texture scrolling sideways over a gradient, colour blocks, and a bright
// block sweeping across.
void paint_moving(int n, AVFrame* p) {
  static std::vector<std::uint8_t> texture = [] {
    std::vector<std::uint8_t> t(4096 * 64);
    std::uint32_t x = 12345;
    for (auto& v : t) {
      x = x * 1664525u + 1013904223u;
      v = static_cast<std::uint8_t>(x >> 27);  // 0..31
    }
    return t;
  }();
  for (int y = 0; y < p->height; ++y) {
    std::uint8_t* row = p->data[0] + y * p->linesize[0];
    const std::uint8_t* tex = texture.data() + (y % 64) * 4096;
    for (int x = 0; x < p->width; ++x)
      row[x] = static_cast<std::uint8_t>(40 + ((x + y) >> 4) % 128 + tex[(x + 3 * n) % 4096]);
  }
  for (int y = 0; y < p->height / 2; ++y)
    for (int x = 0; x < p->width / 2; ++x) {
      p->data[1][y * p->linesize[1] + x] = static_cast<std::uint8_t>(64 + ((x / 40) * 37 & 0x7F));
      p->data[2][y * p->linesize[2] + x] = static_cast<std::uint8_t>(64 + ((y / 40) * 53 & 0x7F));
    }
  const int side = p->height / 6;
  const int x0 = (n * 12) % (p->width - side);
  for (int y = p->height / 3; y < p->height / 3 + side; ++y)
    for (int x = x0; x < x0 + side; ++x) p->data[0][y * p->linesize[0] + x] = 235;
}

const std::vector<ov::test::EncodedTestFrame>& stream(int width, int height) {
  static std::map<int, std::vector<ov::test::EncodedTestFrame>> cache;
  auto& frames = cache[width * 10000 + height];
  if (frames.empty()) {
    ov::test::TestEncoder enc(width, height, 60, "libx264", 26, 4);
    std::size_t bytes = 0;
    for (int n = 0; n < kStreamFrames; ++n) {
      frames.push_back(enc.encode(paint_moving, n == 0));
      bytes += frames.back().bytes.size();
    }
    std::fprintf(stderr, "stream %dx%d: %zu frames, %.1f Mbit/s at 60 fps\n", width, height, frames.size(),
                 static_cast<double>(bytes) * 8 * 60 / kStreamFrames / 1e6);
  }
  return frames;
}

struct Percentiles {
  std::vector<double> samples;
  void add(Clock::duration d) { samples.push_back(std::chrono::duration<double, std::micro>(d).count()); }
  void report(benchmark::State& state, const char* prefix) {
    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) { return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1))]; };
    state.counters[std::string(prefix) + "p50_us"] = at(0.50);
    state.counters[std::string(prefix) + "p99_us"] = at(0.99);
  }
};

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

// Decode only.
void BM_Decode(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const auto& frames = stream(w, h);
  ov::FfmpegDecoder decoder(ov::FfmpegDecoder::Options{false, {}});
  decoder.initialize(0, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), nullptr);
  Percentiles decode;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& f = frames[i++ % frames.size()];
    const auto t0 = Clock::now();
    const ov::DecodedFrame pic = decoder.decode(f.bytes.data(), f.bytes.size(), 0, f.keyframe);
    decode.add(Clock::now() - t0);
    if (!pic.has_picture()) state.SkipWithError("no picture");
    benchmark::DoNotOptimize(pic.planes[0]);
  }
  decode.report(state, "decode_");
}

// Complete frame to present returned: decode, render_frame,
// bind_overlay_target, present, with each half timed.
void BM_DecodePresent(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const auto& frames = stream(w, h);
  auto win = std::make_unique<Window>();
  if (!win->open(w, h)) {
    state.SkipWithError("no X display with OpenGL 3.3 (run under tests/run_with_xvfb.sh)");
    for (auto _ : state) {
    }
    return;
  }
  ov::FfmpegDecoder decoder(ov::FfmpegDecoder::Options{false, {}});
  decoder.initialize(0, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), nullptr);
  Percentiles decode, render, swap, total;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& f = frames[i++ % frames.size()];
    const auto t0 = Clock::now();
    const ov::DecodedFrame pic = decoder.decode(f.bytes.data(), f.bytes.size(), 0, f.keyframe);
    const auto t1 = Clock::now();
    win->renderer.render_frame(pic);
    win->renderer.bind_overlay_target();
    const auto ts = Clock::now();
    win->renderer.present();
    // Software GL rasterises after the swap returns; wait for it so that
    // its cost lands in this frame's render time, not in the next decode.
    win->renderer.make_current();
    glFinish();
    const auto t2 = Clock::now();
    swap.add(t2 - ts);
    decode.add(t1 - t0);
    render.add(t2 - t1);
    total.add(t2 - t0);
  }
  decode.report(state, "decode_");
  render.report(state, "render_");
  swap.report(state, "present_");
  total.report(state, "total_");
}

BENCHMARK(BM_Decode)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond)->Iterations(600);
BENCHMARK(BM_DecodePresent)
    ->Args({1280, 720})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(600);

}  // namespace
