// Frame time of the launcher's server browser: 30 cards (one backend page)
// and a list of thousands, drawn with ImGui into an SDL/OpenGL window and
// finished on the GPU (software GL under Xvfb) each iteration.
#include <SDL.h>
#include <SDL_opengl.h>
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/fonts.h"
#include "ui/launcher_impl.h"
#include "ui/screens.h"
#include "ui/widgets.h"

namespace {

using Clock = std::chrono::steady_clock;

// Builds `count` synthetic entries whose fields cycle with the index. The GPU name cycles over six
// values and the status over three. VRAM steps 1 GB over 16 values, from 8192 to 23552 MB. Price
// grows by 10 cents per entry, so i = 4999 costs 50049 cents. Rating runs 0.0 to 4.9.
std::vector<ov::ui::ServerInfo> servers(int count) {
  static const char* gpus[] = {"NVIDIA GeForce RTX 4090", "RTX 4070 Ti", "RTX 3060", "AMD Radeon RX 7900 XTX",
                               "GTX 1080", ""};
  static const char* states[] = {"online", "in_session", "offline"};
  std::vector<ov::ui::ServerInfo> out;
  for (int i = 0; i < count; ++i) {
    ov::ui::ServerInfo s;
    s.id = "srv-" + std::to_string(i);
    s.hostname = "host-" + std::to_string(i) + ".example";
    s.gpu_model = gpus[i % 6];
    s.gpu_vram_mb = 8192 + 1024 * (i % 16);
    s.cpu_model = "AMD Ryzen 9 7950X";
    s.ram_mb = 32768;
    s.status = states[i % 3];
    s.price_per_hour_cents = 59 + 10 * i;
    s.max_resolution = "3840x2160";
    s.max_fps = 60 + i % 100;
    s.supported_codecs = {"h264", "hevc"};
    s.rating = static_cast<float>(i % 50) / 10.0f;
    s.total_sessions = 100 * i;
    out.push_back(std::move(s));
  }
  return out;
}

// Holds the SDL window, GL context and ImGui state for the benchmark. The `imgui` flag is set only
// once both ImGui backends are initialised, so the destructor shuts them down only in that case.
struct LauncherWindow {
  SDL_Window* window = nullptr;
  SDL_GLContext gl = nullptr;
  bool imgui = false;

  // Returns false when DISPLAY is unset or any step fails. Whatever was already created stays in
  // the members for the destructor to release. The GL 3.0 context matches the "#version 130"
  // shader string given to the OpenGL backend.
  bool open() {
    if (!std::getenv("DISPLAY") || SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    window = SDL_CreateWindow("bench", 0, 0, 1120, 720, SDL_WINDOW_OPENGL);
    if (!window) return false;
    gl = SDL_GL_CreateContext(window);
    if (!gl) return false;
    SDL_GL_MakeCurrent(window, gl);
    // Swap interval 0 turns off vsync, so a measured frame is not stretched to the display
    // refresh.
    SDL_GL_SetSwapInterval(0);
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    // With no ini file, ImGui neither reads nor writes saved window layout, so every run starts
    // from the same state.
    ImGui::GetIO().IniFilename = nullptr;
    ov::ui::widgets::set_fonts(ov::ui::load_fonts(ImGui::GetIO(), "bench"));
    ImGui_ImplSDL2_InitForOpenGL(window, gl);
    ImGui_ImplOpenGL3_Init("#version 130");
    imgui = true;
    return true;
  }

  // One frame of the launcher with the browser as its screen.
  void frame(ov::ui::LauncherImpl& impl) {
    // Events are drained every frame so ImGui sees them and the window keeps responding to the
    // window system.
    SDL_Event e;
    while (SDL_PollEvent(&e)) ImGui_ImplSDL2_ProcessEvent(&e);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##host", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoBringToFrontOnFocus);
    // Popped right after Begin, so the zero padding applies only to the host window and not to the
    // browse content.
    ImGui::PopStyleVar();
    ImGui::Dummy(ImVec2(220, 1));  // where the sidebar is
    // Zero spacing places the content child directly after the 220 px spacer, so the browser gets
    // the same width it has beside the launcher's sidebar.
    ImGui::SameLine(0, 0);
    ImGui::BeginChild("##content", ImVec2(0, 0), false, ImGuiWindowFlags_NoScrollbar);
    ov::ui::render_browse(impl);
    ImGui::EndChild();
    ImGui::End();
    ImGui::Render();
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(0.031f, 0.047f, 0.082f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    // glFinish waits for the GPU to finish drawing, so the rasterisation cost (software GL under
    // Xvfb) is counted inside the timed frame.
    glFinish();
    SDL_GL_SwapWindow(window);
  }

  // Teardown runs in reverse order of creation and works after a partial open: each resource is
  // released only if it was made.
  ~LauncherWindow() {
    if (imgui) {
      ImGui_ImplOpenGL3_Shutdown();
      ImGui_ImplSDL2_Shutdown();
      ImGui::DestroyContext();
    }
    if (gl) SDL_GL_DeleteContext(gl);
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
};

void BM_BrowseFrame(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);
  LauncherWindow win;
  // After SkipWithError the state loop runs no iterations, but it is still entered as the
  // benchmark library expects.
  if (!win.open()) {
    state.SkipWithError("no X display with OpenGL (run under tests/run_with_xvfb.sh)");
    for (auto _ : state) {
    }
    return;
  }
  ov::ui::LauncherImpl impl;
  // A signed-in state on the Browse screen with servers_loaded set makes render_browse draw the
  // synthetic list on every frame.
  impl.state.signed_in = true;
  impl.state.screen = ov::ui::Screen::Browse;
  impl.state.servers = servers(static_cast<int>(state.range(0)));
  impl.state.servers_loaded = true;  // drawn from the list, no fetch
  for (int i = 0; i < 10; ++i) win.frame(impl);  // font atlas, first layout
  std::vector<double> samples;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    win.frame(impl);
    // One wall-clock sample per iteration, in microseconds, covering events, layout, draw and
    // glFinish.
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(samples.begin(), samples.end());
  // Picks index floor(q·(n−1)) of the sorted samples. With 300 samples, p50 is index 149 and p99
  // is index 296.
  auto at = [&](double q) { return samples[static_cast<size_t>(q * static_cast<double>(samples.size() - 1))]; };
  state.counters["p50_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["cards"] = static_cast<double>(state.range(0));
}

// 30 cards is one backend page and 5000 is a long list. The fixed 300 iterations give stable
// percentiles.
BENCHMARK(BM_BrowseFrame)->Arg(30)->Arg(5000)->Unit(benchmark::kMicrosecond)->Iterations(300);

}  // namespace
