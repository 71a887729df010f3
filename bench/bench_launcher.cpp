// The launcher window of the real `orvanta` binary on the X display of the
// environment (run under tests/run_with_xvfb.sh):
//  - StartToFirstFrame: wall time from starting the process to the first
//    frame presented in its window (a pixel of the window turns from the X
//    server's black to the launcher's colours);
//  - IdleCpu/<screen>: CPU time the process uses per second of wall time
//    with no input: the sign-in screen while its hero pulses (the first 10 s
//    after the last input) and once it rests, and a signed-in screen without
//    animation (a restored session against an unreachable backend).
// Each run uses fresh temporary configuration folders. Counters:
// first_frame_ms; cpu_percent (of one core).
#include <fcntl.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ui/token_protection.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Child {
  pid_t pid = -1;
  ~Child() { stop(); }
  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (::waitpid(pid, &status, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    pid = -1;
  }
};

// A fresh set of folders; `signed_in` stores a remembered user with a
// non-zero balance so the window opens signed in without asking a backend.
struct Profile {
  fs::path root;
  explicit Profile(bool signed_in) {
    char pattern[] = "/tmp/ov-bench-launcher-XXXXXX";
    root = ::mkdtemp(pattern);
    fs::create_directories(root / "config" / "orvanta");
    fs::permissions(root / "config", fs::perms::owner_all);
    fs::permissions(root / "config" / "orvanta", fs::perms::owner_all);
    std::string token_enc;
    if (signed_in) {
      // The protector's key file goes where the launcher will look for it.
      ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
      ov::ui::TokenProtector protector(std::shared_ptr<ov::SecretStore>(ov::make_default_secret_store()));
      token_enc = protector.protect("bench-token");
    }
    std::ofstream config(root / "config" / "orvanta" / "config.json");
    config << "{\"host\": \"127.0.0.1:9\", \"use_https\": false, \"locale\": \"en\"";
    if (signed_in) {
      config << ", \"token_enc\": \"" << token_enc
             << "\", \"user_email\": \"bench@orvanta.local\", \"user_display_name\": \"Bench\","
                " \"user_role\": \"client\", \"balance_cents\": 5000";
    }
    config << "}\n";
  }
  ~Profile() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

Child start_launcher(const Profile& profile) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.rfind("XDG_", 0) == 0 || v.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0 || v.rfind("HOME=", 0) == 0 ||
        v.rfind("OV_", 0) == 0)
      continue;
    env_text.push_back(v);
  }
  env_text.push_back("HOME=" + profile.root.string());
  env_text.push_back("XDG_CONFIG_HOME=" + (profile.root / "config").string());
  env_text.push_back("XDG_DATA_HOME=" + (profile.root / "data").string());
  env_text.push_back("XDG_STATE_HOME=" + (profile.root / "state").string());
  std::vector<char*> env;
  for (auto& v : env_text) env.push_back(v.data());
  env.push_back(nullptr);
  std::string program = OV_ORVANTA;
  char* argv[] = {program.data(), nullptr};
  Child child;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (posix_spawn(&child.pid, program.c_str(), &actions, nullptr, argv, env.data()) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

Window find_named(Display* d, Window w, const char* name) {
  char* title = nullptr;
  if (XFetchName(d, w, &title) && title) {
    const bool match = std::string(title) == name;
    XFree(title);
    if (match) return w;
  }
  Window root_return, parent;
  Window* children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root_return, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !found; ++i) found = find_named(d, children[i], name);
    if (children) XFree(children);
  }
  return found;
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

// Waits for the first presented frame: a pixel in the right half of the
// window (the form panel or content area, never black) leaves black.
std::optional<double> first_frame_ms(Display* d, Clock::time_point start) {
  const auto limit = start + std::chrono::seconds(30);
  while (Clock::now() < limit) {
    if (Window w = find_named(d, DefaultRootWindow(d), "Orvanta")) {
      XWindowAttributes attrs{};
      if (XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable && attrs.width > 100) {
        if (XImage* image = XGetImage(d, w, attrs.width * 3 / 4, attrs.height - 20, 1, 1, AllPlanes, ZPixmap)) {
          const unsigned long pixel = XGetPixel(image, 0, 0);
          XDestroyImage(image);
          if ((pixel & 0xFFFFFF) != 0)
            return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::nullopt;
}

// utime + stime of a process, in seconds.
double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  unsigned long long utime = 0, stime = 0;
  fields >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

Display* open_display(benchmark::State& state) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) state.SkipWithError("no X display (run under tests/run_with_xvfb.sh)");
  else XSetErrorHandler(ignore_x_errors);
  return d;
}

void StartToFirstFrame(benchmark::State& state) {
  Display* d = open_display(state);
  if (!d) return;
  double total = 0;
  int runs = 0;
  for (auto _ : state) {
    Profile profile(false);
    const auto start = Clock::now();
    Child child = start_launcher(profile);
    const auto ms = first_frame_ms(d, start);
    child.stop();
    if (!ms) {
      state.SkipWithError("no frame within 30 s");
      break;
    }
    state.SetIterationTime(*ms / 1000.0);
    total += *ms;
    ++runs;
  }
  if (runs) state.counters["first_frame_ms"] = total / runs;
  XCloseDisplay(d);
}
BENCHMARK(StartToFirstFrame)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void IdleCpu(benchmark::State& state, bool signed_in, double settle_seconds, double measure_seconds) {
  Display* d = open_display(state);
  if (!d) return;
  for (auto _ : state) {
    Profile profile(signed_in);
    const auto start = Clock::now();
    Child child = start_launcher(profile);
    if (!first_frame_ms(d, start)) {
      state.SkipWithError("no frame within 30 s");
      break;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(settle_seconds));
    const double cpu0 = cpu_seconds(child.pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(measure_seconds));
    const double cpu = cpu_seconds(child.pid) - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    child.stop();
    state.SetIterationTime(wall);
    state.counters["cpu_percent"] = 100.0 * cpu / wall;
  }
  XCloseDisplay(d);
}
// The sign-in hero pulses for 10 s after the last input, then rests.
BENCHMARK_CAPTURE(IdleCpu, sign_in_pulsing, false, 1.0, 6.0)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(IdleCpu, sign_in_resting, false, 12.0, 10.0)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(IdleCpu, signed_in_static, true, 3.0, 10.0)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
