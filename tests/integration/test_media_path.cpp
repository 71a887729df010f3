// The client's video transport (UdpReceiver + Depacketizer with its
// Decryption) against the real agent emulator on loopback: the emulator's
// synthetic frames carry their number and a checksum, so every delivered
// frame is checked byte for byte.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio.hpp>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "media/ffmpeg_decoder.h"
#include "platform/clock.h"
#include "transport/depacketizer.h"
#include "transport/udp_receiver.h"

extern char** environ;

namespace ov {
namespace {

using namespace std::chrono_literals;

#ifdef OV_AGENT_SIM

// ov-agent-sim as a child process; its JSON-lines events are collected.
class AgentSim {
 public:
  AgentSim(std::uint16_t port, std::vector<std::string> extra) {
    std::vector<std::string> args = {OV_AGENT_SIM, "--port", std::to_string(port)};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    fd_ = fds[0];
    reader_ = std::thread([this] { read_events(); });
  }
  ~AgentSim() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
    reader_.join();
    close(fd_);
  }
  bool running() const { return pid_ > 0; }

  // Every event named `name` so far.
  std::vector<nlohmann::json> events(const std::string& name) {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> out;
    for (const auto& e : events_) {
      if (e.value("event", "") == name) out.push_back(e);
    }
    return out;
  }

  // The first event named `name` (and matching `pred`) within the timeout.
  std::optional<nlohmann::json> wait_event(const std::string& name, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    std::optional<nlohmann::json> found;
    cv_.wait_for(lock, timeout, [&] {
      for (const auto& e : events_) {
        if (e.value("event", "") == name) {
          found = e;
          return true;
        }
      }
      return eof_;
    });
    return found;
  }

 private:
  void read_events() {
    std::string buffer;
    char chunk[4096];
    for (;;) {
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      for (std::size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
        auto line = buffer.substr(0, nl);
        buffer.erase(0, nl + 1);
        auto e = nlohmann::json::parse(line, nullptr, false);
        std::lock_guard lock(mutex_);
        if (!e.is_discarded()) events_.push_back(std::move(e));
        cv_.notify_all();
      }
    }
    std::lock_guard lock(mutex_);
    eof_ = true;
    cv_.notify_all();
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<nlohmann::json> events_;
  bool eof_ = false;
};

// A control port P whose port plan is free right now: P (TCP), P-3 (our
// video socket), P-1, P+1 and P+2 (the emulator's input, video and audio).
std::uint16_t free_port_plan() {
  asio::io_context io;
  const auto loopback = asio::ip::make_address_v4("127.0.0.1");
  for (int attempt = 0; attempt < 200; ++attempt) {
    const auto p = static_cast<std::uint16_t>(20000 + (static_cast<unsigned>(getpid()) * 7919u + attempt * 104729u) % 40000u);
    try {
      asio::ip::tcp::acceptor tcp(io, asio::ip::tcp::endpoint(loopback, p));
      asio::ip::udp::socket video(io, asio::ip::udp::endpoint(asio::ip::udp::v4(), static_cast<std::uint16_t>(p - 3)));
      asio::ip::udp::socket input(io, asio::ip::udp::endpoint(loopback, static_cast<std::uint16_t>(p - 1)));
      asio::ip::udp::socket probe(io, asio::ip::udp::endpoint(loopback, static_cast<std::uint16_t>(p + 1)));
      asio::ip::udp::socket audio(io, asio::ip::udp::endpoint(loopback, static_cast<std::uint16_t>(p + 2)));
      return p;
    } catch (const std::exception&) {
    }
  }
  return 0;
}

struct FrameCheck {
  bool ok = false;
  std::uint32_t number = 0;
  bool padded = false;
  std::string why;
};

// The synthetic frame layout: "OVSF", number, length L, key flag, FNV-1a of
// bytes 20..L-1, body bytes derived from the number; zeros may follow L
// only where a lost last packet was rebuilt from parity.
FrameCheck check_frame(const std::vector<std::uint8_t>& f) {
  FrameCheck c;
  auto rd32 = [&](std::size_t off) {
    return static_cast<std::uint32_t>(f[off]) | (static_cast<std::uint32_t>(f[off + 1]) << 8) |
           (static_cast<std::uint32_t>(f[off + 2]) << 16) | (static_cast<std::uint32_t>(f[off + 3]) << 24);
  };
  if (f.size() < 20 || std::memcmp(f.data(), "OVSF", 4) != 0) {
    c.why = "no frame header";
    return c;
  }
  c.number = rd32(4);
  const std::uint32_t len = rd32(8);
  if (len < 20 || len > f.size()) {
    c.why = "length " + std::to_string(len) + " vs " + std::to_string(f.size());
    return c;
  }
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 20; i < len; ++i) {
    if (f[i] != static_cast<std::uint8_t>(c.number * 131u + i * 7u + (i >> 8))) {
      c.why = "body byte " + std::to_string(i);
      return c;
    }
    h ^= f[i];
    h *= 16777619u;
  }
  if (h != rd32(16)) {
    c.why = "checksum";
    return c;
  }
  for (std::size_t i = len; i < f.size(); ++i) {
    if (f[i] != 0) {
      c.why = "non-zero byte after the frame";
      return c;
    }
  }
  c.padded = f.size() > len;
  c.ok = true;
  return c;
}

struct Delivered {
  std::uint32_t id;
  std::vector<std::uint8_t> bytes;
  bool key;
  std::uint64_t completed_us = 0;
};

// What the session controller does for video, reduced to the transport:
// handshake, receiver with probes, depacketizer, and a run loop calling
// check_stale and asking for keyframes while need_keyframe is set.
class MediaPathTest : public ::testing::Test {
 protected:
  void start(std::vector<std::string> sim_args, bool request_keyframes = true) {
    port = free_port_plan();
    ASSERT_NE(port, 0);
    sim = std::make_unique<AgentSim>(port, sim_args);
    ASSERT_TRUE(sim->running());
    ASSERT_TRUE(sim->wait_event("listening"));

    control = std::make_unique<asio::ip::tcp::socket>(io);
    control->connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
    const std::string auth =
        nlohmann::json{{"type", "auth"}, {"token", "devtoken"}, {"codec", 0}, {"width", 1280},
                       {"height", 720}, {"fps", 60}, {"bitrate", 10000}}.dump() + "\n";
    asio::write(*control, asio::buffer(auth));
    std::string line;
    asio::read_until(*control, asio::dynamic_buffer(line), '\n');
    const auto ready = nlohmann::json::parse(line.substr(0, line.find('\n')));
    ASSERT_EQ(ready.value("type", ""), "session_ready");
    const std::string b64 = ready.value("video_key", "");
    std::size_t key_len = 0;
    ASSERT_EQ(sodium_base642bin(key.data(), key.size(), b64.data(), b64.size(), nullptr, &key_len, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    ASSERT_EQ(key_len, 32u);
    const std::string input_b64 = ready.value("input_key", "");
    ASSERT_EQ(sodium_base642bin(input_key.data(), input_key.size(), input_b64.data(), input_b64.size(), nullptr,
                                &key_len, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);

    auto decryption = Decryption::create();
    ASSERT_TRUE(decryption->set_key(key.data(), key.size()));
    depack = std::make_unique<Depacketizer>(std::move(decryption));
    depack->set_frame_sink([this](std::uint32_t id, std::vector<std::uint8_t>&& bytes, bool k) {
      std::lock_guard lock(mutex);
      frames.push_back({id, std::move(bytes), k, now_us()});
      cv.notify_all();
    });
    receiver = std::make_shared<UdpReceiver>(io, static_cast<std::uint16_t>(port - 3));
    receiver->set_probe_token(key.data(), key.size());
    receiver->set_packet_handler([this](const std::uint8_t* d, std::size_t n, const asio::ip::udp::endpoint& from) {
      if (on_raw) on_raw(d, n);
      depack->on_packet(d, n, from);
    });
    receiver->start();
    receiver->start_probing("127.0.0.1", static_cast<std::uint16_t>(port + 1));
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
    run_loop = std::thread([this, request_keyframes] {
      auto last_request = std::chrono::steady_clock::now() - 1s;
      while (!stop_loop) {
        depack->check_stale();
        if (request_keyframes && depack->need_keyframe() &&
            std::chrono::steady_clock::now() - last_request >= 200ms) {
          last_request = std::chrono::steady_clock::now();
          ++keyframe_requests;
          {
            std::lock_guard lock(mutex);
            if (!frames.empty()) ++requests_after_first_frame;
          }
          asio::post(io, [this] {
            const std::string idr = "{\"type\":\"request_idr\"}\n";
            asio::error_code ec;
            asio::write(*control, asio::buffer(idr), ec);
          });
        }
        std::this_thread::sleep_for(1ms);
      }
    });
  }

  void TearDown() override {
    stop_loop = true;
    if (run_loop.joinable()) run_loop.join();
    if (receiver) receiver->stop();
    if (control) {
      asio::error_code ec;
      control->close(ec);
    }
    guard.reset();
    io.stop();
    for (auto& t : threads) t.join();
    sim.reset();
  }

  // Waits for the emulator to finish its frames and the last ones to land.
  void finish() {
    ASSERT_TRUE(sim->wait_event("video_done", 20s));
    std::this_thread::sleep_for(300ms);
  }

  // Every delivered frame is intact and frames come in increasing order.
  std::vector<std::uint32_t> verify_all(bool allow_padding = false) {
    std::lock_guard lock(mutex);
    std::vector<std::uint32_t> numbers;
    for (const auto& f : frames) {
      const auto c = check_frame(f.bytes);
      EXPECT_TRUE(c.ok) << "frame id " << f.id << ": " << c.why;
      if (!allow_padding) {
        EXPECT_FALSE(c.padded) << "frame id " << f.id;
      }
      if (!numbers.empty()) {
        EXPECT_GT(c.number, numbers.back()) << "frame id " << f.id;
      }
      numbers.push_back(c.number);
    }
    return numbers;
  }

  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
  std::uint16_t port = 0;
  std::unique_ptr<AgentSim> sim;
  std::unique_ptr<asio::ip::tcp::socket> control;
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 32> input_key{};
  std::atomic<int> keyframe_requests{0};
  int requests_after_first_frame = 0;  // under mutex
  std::unique_ptr<Depacketizer> depack;
  std::shared_ptr<UdpReceiver> receiver;
  std::vector<std::thread> threads;
  std::thread run_loop;
  std::atomic<bool> stop_loop{false};
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Delivered> frames;
  std::function<void(const std::uint8_t*, std::size_t)> on_raw;  // set before start()
};

std::vector<std::uint32_t> iota(std::uint32_t n) {
  std::vector<std::uint32_t> v(n);
  for (std::uint32_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

TEST_F(MediaPathTest, CleanStreamDeliversEveryFrameByteExact) {
  start({"--video-fps", "200", "--video-frames", "120", "--video-packets", "5", "--video-gop", "30"});
  const auto peer = sim->wait_event("video_peer");
  ASSERT_TRUE(peer);
  EXPECT_EQ((*peer)["port"], port - 3) << "the emulator answers the probes' source port";
  finish();
  EXPECT_EQ(verify_all(), iota(120));
  std::lock_guard lock(mutex);
  EXPECT_TRUE(frames.front().key);
  EXPECT_TRUE(frames[30].key);
  EXPECT_FALSE(frames[31].key);
  EXPECT_EQ(frames[1].id, frames[0].id + 1);
  EXPECT_FALSE(depack->need_keyframe());
  EXPECT_EQ(depack->decrypt_failures(), 0u);
}

TEST_F(MediaPathTest, SendTimeStampsLetTheClientMeasureItsLatency) {
  // The emulator stamps each datagram's send time; the receiving side keeps
  // the latest stamp per frame and measures stamp → frame complete.
  std::mutex stamps_mutex;
  std::map<std::uint32_t, std::uint64_t> last_stamp;
  std::vector<std::int64_t> latencies;
  on_raw = [&](const std::uint8_t* d, std::size_t n) {
    if (n < 22) return;
    std::uint32_t id = 0;
    std::uint64_t stamp = 0;
    std::memcpy(&id, d + 4, 4);
    std::memcpy(&stamp, d + 14, 8);
    std::lock_guard lock(stamps_mutex);
    last_stamp[id] = std::max(last_stamp[id], stamp);
  };
  start({"--video-fps", "120", "--video-frames", "60", "--video-packets", "6", "--video-stamp"});
  finish();
  verify_all();
  {
    std::lock_guard lock(mutex);
    std::lock_guard lock2(stamps_mutex);
    for (const auto& f : frames) {
      ASSERT_TRUE(last_stamp.count(f.id));
      latencies.push_back(static_cast<std::int64_t>(f.completed_us) - static_cast<std::int64_t>(last_stamp[f.id]));
    }
  }
  ASSERT_EQ(latencies.size(), 60u);
  std::sort(latencies.begin(), latencies.end());
  EXPECT_GE(latencies.front(), 0) << "a stamp from the future: the clocks differ";
  EXPECT_LT(latencies.back(), 1000000) << "a stamp older than a second: not a send time";
  std::printf("send stamp -> frame complete: p50 %lld us, max %lld us\n",
              static_cast<long long>(latencies[latencies.size() / 2]), static_cast<long long>(latencies.back()));
}

TEST_F(MediaPathTest, XorParityRepairsOneLostPacketPerGroup) {
  // Packet 2 of every frame is lost; frames span two parity groups.
  start({"--video-fps", "200", "--video-frames", "60", "--video-packets", "12", "--video-gop", "0",
         "--video-drop-index", "2"});
  finish();
  EXPECT_EQ(verify_all(), iota(60));
  EXPECT_FALSE(depack->need_keyframe());
}

TEST_F(MediaPathTest, RebuiltLastPacketEndsInParityPadding) {
  start({"--video-fps", "200", "--video-frames", "40", "--video-packets", "3", "--video-gop", "0",
         "--video-drop-index", "2"});
  finish();
  EXPECT_EQ(verify_all(/*allow_padding=*/true), iota(40));
  std::lock_guard lock(mutex);
  EXPECT_EQ(frames[5].bytes.size(), 3u * 1162u) << "last packet rebuilt to the group's longest length";
}

TEST_F(MediaPathTest, LostFrameRaisesNeedKeyframeUntilOneArrives) {
  // Frame 10 is lost entirely; no periodic keyframes: only a request helps.
  start({"--video-fps", "100", "--video-frames", "40", "--video-packets", "3", "--video-gop", "0",
         "--video-drop-frames", "10"},
        /*request_keyframes=*/false);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return frames.size() >= 10; }));
  }
  // Give frame 11 time to arrive and break the chain.
  for (int i = 0; i < 200 && !depack->need_keyframe(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(depack->need_keyframe());
  EXPECT_GE(depack->chain_broken(), 1u);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(frames.size(), 10u);
  }
  // The agent answers request_idr with a keyframe; delivery resumes.
  asio::write(*control, asio::buffer(std::string("{\"type\":\"request_idr\"}\n")));
  ASSERT_TRUE(sim->wait_event("request_idr"));
  finish();
  const auto numbers = verify_all();
  ASSERT_GT(numbers.size(), 10u);
  EXPECT_EQ(std::vector<std::uint32_t>(numbers.begin(), numbers.begin() + 10), iota(10));
  EXPECT_GT(numbers[10], 10u);
  std::lock_guard lock(mutex);
  EXPECT_TRUE(frames[10].key);
  EXPECT_FALSE(depack->need_keyframe());
  EXPECT_EQ(depack->lost(), 0u);
}

TEST_F(MediaPathTest, ImpairedStreamDeliversOnlyIntactFramesInOrder) {
  start({"--video-fps", "200", "--video-frames", "300", "--video-packets", "6", "--video-gop", "10",
         "--video-seed", "7", "--video-loss", "0.02", "--video-reorder", "4", "--video-duplicate", "0.05",
         "--video-corrupt", "0.02", "--video-truncate", "0.02", "--video-oversize", "0.02"});
  finish();
  const auto numbers = verify_all(/*allow_padding=*/true);  // a lost last packet comes back padded
  EXPECT_GT(numbers.size(), 150u) << "most frames survive 2% loss with parity";
  EXPECT_GT(depack->decrypt_failures(), 0u) << "corrupted datagrams fail authentication";
  EXPECT_EQ(depack->decryption().auth_failures(), depack->decrypt_failures());
}

TEST_F(MediaPathTest, FrameIdJumpReBaselinesAndRecoversAtTheNextKeyframe) {
  start({"--video-fps", "200", "--video-frames", "60", "--video-packets", "2", "--video-gop", "10",
         "--video-jump-after", "25", "--video-jump-by", "2147483648"},
        /*request_keyframes=*/false);
  finish();
  const auto numbers = verify_all();
  // 0..24, then nothing until the keyframe at 30 after the jump.
  std::vector<std::uint32_t> expected = iota(25);
  for (std::uint32_t n = 30; n < 60; ++n) expected.push_back(n);
  EXPECT_EQ(numbers, expected);
  std::lock_guard lock(mutex);
  EXPECT_EQ(frames[25].id, frames[24].id + 1 + 5 + 2147483648u);
}

// The default source: the emulator's test picture encoded with libx264,
// through encryption, FEC and the depacketizer, then the client's decoder.
TEST_F(MediaPathTest, EncodedTestPictureCrossesThePathAndDecodes) {
  start({"--video-fps", "120", "--video-frames", "40", "--codec", "0", "--width", "320", "--height", "240"});
  const auto started = sim->wait_event("video_started");
  ASSERT_TRUE(started);
  EXPECT_EQ((*started)["encoder"], "libx264");
  finish();
  std::lock_guard lock(mutex);
  ASSERT_EQ(frames.size(), 40u);
  EXPECT_TRUE(frames.front().key);
  FfmpegDecoder decoder(FfmpegDecoder::Options{false, {}});
  ASSERT_TRUE(decoder.initialize(0, 320, 240, nullptr));
  constexpr int kBarsBottom = 180, kCodeBottom = 194;  // layout of the test picture at 320x240
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const DecodedFrame pic = decoder.decode(frames[i].bytes.data(), frames[i].bytes.size(), frames[i].id, frames[i].key);
    ASSERT_TRUE(pic.has_picture()) << "frame " << i;
    std::uint32_t number = 0;
    for (int bit = 0; bit < 24; ++bit) {
      const int x = (2 * bit + 1) * 320 / 48;
      number = number << 1 | (pic.planes[0][(kBarsBottom + kCodeBottom) / 2 * pic.strides[0] + x] > 128 ? 1u : 0u);
    }
    EXPECT_EQ(number, i + 1) << "frame " << i;
    EXPECT_NEAR(pic.planes[0][90 * pic.strides[0] + 220], 65, 6) << "red bar, frame " << i;
  }
}


// Fountain symbols made by the emulator with Wirehair, decoded by the
// client's depacketizer with Wirehair: packets 2 and 3 (one parity group)
// of every frame are lost, which parity alone cannot repair.
TEST_F(MediaPathTest, FountainSymbolsRepairTwoLossesInOneParityGroupEveryFrame) {
  start({"--video-fps", "200", "--video-frames", "150", "--video-packets", "20", "--video-gop", "0",
         "--video-fountain", "3", "--video-drop-index", "2,3", "--video-report-frames"});
  finish();
  EXPECT_EQ(verify_all(/*allow_padding=*/true), iota(150));
  const auto sent = sim->events("video_frame");
  ASSERT_EQ(sent.size(), 150u);
  for (const auto& e : sent) {
    EXPECT_GE(e["lost"].get<int>(), 2);
    EXPECT_EQ(e["symbols"].get<int>(), 3);
  }
  EXPECT_FALSE(depack->need_keyframe());
  EXPECT_EQ(depack->lost(), 0u);
  std::lock_guard lock(mutex);
  EXPECT_EQ(requests_after_first_frame, 0) << "no keyframe request once the stream runs";
  EXPECT_TRUE(frames.front().key);
}

// Random loss with 2-datagram bursts, duplicates and reordering; frames of
// different lengths (keyframes larger), so the last packet is short and
// sometimes rebuilt. Whatever is delivered is intact and in order.
TEST_F(MediaPathTest, FountainRepairUnderRandomLossBurstsAndReorderingStaysByteExact) {
  start({"--video-fps", "200", "--video-frames", "300", "--video-frame-bytes", "14000", "--video-key-bytes",
         "40000", "--video-gop", "60", "--video-seed", "11", "--video-loss", "0.05", "--video-burst-every", "41",
         "--video-burst-len", "2", "--video-reorder", "6", "--video-duplicate", "0.03", "--video-fountain", "6",
         "--video-report-frames"});
  finish();
  const auto numbers = verify_all(/*allow_padding=*/true);
  const auto sent = sim->events("video_frame");
  ASSERT_EQ(sent.size(), 300u);
  std::size_t hit = 0;
  for (const auto& e : sent) hit += e["lost"].get<int>() > 0 ? 1 : 0;
  EXPECT_GT(hit, 150u) << "most frames lose at least one datagram";
  EXPECT_GT(numbers.size(), 270u) << "fountain symbols repair most of them";
  std::lock_guard lock(mutex);
  std::size_t padded = 0;
  for (const auto& f : frames) padded += check_frame(f.bytes).padded ? 1 : 0;
  std::printf("frames delivered %zu/300, hit by loss %zu, last packet rebuilt %zu\n", numbers.size(), hit, padded);
}

// Small frames split in two halves with their parity: whichever half is
// lost comes back.
class SplitFrameTest : public MediaPathTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SplitFrameTest, SmallFramesSentAsTwoHalvesSurviveALostHalf) {
  start({"--video-fps", "200", "--video-frames", "60", "--video-frame-bytes", "701", "--video-gop", "0",
         "--video-fec", "none", "--video-split-small", "--video-drop-index", GetParam(), "--video-report-frames"});
  finish();
  EXPECT_EQ(verify_all(/*allow_padding=*/true), iota(60));
  for (const auto& e : sim->events("video_frame")) {
    EXPECT_EQ(e["packets"].get<int>(), 2);
    EXPECT_EQ(e["fec"].get<int>(), 1);
    EXPECT_EQ(e["lost"].get<int>(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(LostHalf, SplitFrameTest, ::testing::Values("0", "1"));

// In adaptive mode, while loss is assumed or reported, a split frame's
// parity goes twice; the client uses the first copy (the second one reaches
// an already delivered frame and is dropped).
TEST_F(MediaPathTest, AdaptiveModeSendsASplitFramesParityTwice) {
  start({"--video-fps", "200", "--video-frames", "40", "--video-frame-bytes", "900", "--video-gop", "0",
         "--video-fec-mode", "adaptive", "--video-split-small", "--video-drop-index", "1", "--video-report-frames"});
  finish();
  EXPECT_EQ(verify_all(/*allow_padding=*/true), iota(40));
  for (const auto& e : sim->events("video_frame")) {
    EXPECT_EQ(e["packets"].get<int>(), 2);
    EXPECT_EQ(e["fec"].get<int>(), 2);
    EXPECT_EQ(e["symbols"].get<int>(), 0);
  }
  EXPECT_EQ(depack->lost(), 0u);
  EXPECT_FALSE(depack->need_keyframe());
}

// One input event as the client's input sender builds it: 28 bytes sealed
// with the input key, the nonce being its sequence and timestamp.
void send_input_event(const std::array<std::uint8_t, 32>& key, std::uint16_t port, std::uint8_t kind,
                      std::uint16_t seq, std::uint16_t loss_hundredths = 0) {
  std::uint8_t plain[28] = {};
  plain[0] = 1;
  plain[1] = kind;
  plain[2] = static_cast<std::uint8_t>(seq);
  plain[3] = static_cast<std::uint8_t>(seq >> 8);
  const std::uint64_t ts = now_us();
  for (int i = 0; i < 8; ++i) plain[4 + i] = static_cast<std::uint8_t>(ts >> (8 * i));
  if (kind == 8) {
    plain[12] = static_cast<std::uint8_t>(loss_hundredths);
    plain[13] = static_cast<std::uint8_t>(loss_hundredths >> 8);
  }
  std::uint8_t datagram[56] = {};
  std::memcpy(datagram, plain + 2, 10);
  unsigned long long clen = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(datagram + 12, &clen, plain, sizeof plain, nullptr, 0, nullptr, datagram,
                                            key.data());
  asio::io_context io;
  asio::ip::udp::socket s(io, asio::ip::udp::v4());
  s.send_to(asio::buffer(datagram), asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
}

// The emulator as a reference agent: it answers the keyframe-request input
// event, and in adaptive mode sends as many fountain symbols as the loss
// the client reports calls for, never more than a frame has packets.
TEST_F(MediaPathTest, EmulatorFollowsKeyframeEventsAndTheReportedLoss) {
  start({"--video-fps", "100", "--video-frames", "400", "--video-packets", "20", "--video-gop", "0",
         "--video-fec-mode", "adaptive", "--video-report-frames"},
        /*request_keyframes=*/false);
  auto wait_frames = [&](std::size_t n) {
    for (int i = 0; i < 500 && sim->events("video_frame").size() < n; ++i) std::this_thread::sleep_for(10ms);
    return sim->events("video_frame");
  };
  auto last_symbols = [&] { return wait_frames(0).back()["symbols"].get<int>(); };
  const auto first = wait_frames(10);
  ASSERT_GE(first.size(), 10u);
  const int prior = first.front()["symbols"].get<int>();
  EXPECT_GT(prior, 2) << "before any report, some loss is assumed";
  EXPECT_LT(prior, 20);

  // Ten clean reports (one second's worth) replace the assumption.
  const std::uint16_t input_port = static_cast<std::uint16_t>(port - 1);
  for (std::uint16_t seq = 100; seq < 110; ++seq) send_input_event(input_key, input_port, 8, seq, 0);
  for (int i = 0; i < 200 && sim->events("input").size() < 10; ++i) std::this_thread::sleep_for(10ms);
  wait_frames(sim->events("video_frame").size() + 3);
  const int clean = last_symbols();
  EXPECT_GE(clean, 1) << "a spare symbol even without loss";
  EXPECT_LE(clean, 2);
  EXPECT_LT(clean, prior);

  send_input_event(input_key, input_port, 8, 1, 1000);  // 10 % loss
  for (int i = 0; i < 200 && sim->events("input").size() < 11; ++i) std::this_thread::sleep_for(10ms);
  std::size_t seen = sim->events("video_frame").size();
  wait_frames(seen + 5);
  const int at_ten = last_symbols();
  EXPECT_GT(at_ten, clean + 2);
  EXPECT_LE(at_ten, 20);

  send_input_event(input_key, input_port, 8, 2, 10000);  // 100 %: capped at the packet count
  for (int i = 0; i < 200 && sim->events("input").size() < 12; ++i) std::this_thread::sleep_for(10ms);
  seen = sim->events("video_frame").size();
  wait_frames(seen + 5);
  EXPECT_EQ(last_symbols(), 20);

  // The keyframe-request event (sent twice, as the client does) brings a keyframe.
  const std::size_t keys_before = [&] {
    std::size_t k = 0;
    for (const auto& e : sim->events("video_frame")) k += e["keyframe"].get<bool>() ? 1 : 0;
    return k;
  }();
  EXPECT_EQ(keys_before, 1u);
  send_input_event(input_key, input_port, 7, 3);
  send_input_event(input_key, input_port, 7, 3);
  seen = sim->events("video_frame").size();
  const auto after = wait_frames(seen + 10);
  std::size_t keys_after = 0;
  for (const auto& e : after) keys_after += e["keyframe"].get<bool>() ? 1 : 0;
  EXPECT_GE(keys_after, 2u);
  EXPECT_LE(keys_after, 3u);
  // The amount follows the highest of the last ten reports (one second of
  // them): ten clean reports bring it back down.
  for (std::uint16_t seq = 4; seq < 14; ++seq) send_input_event(input_key, input_port, 8, seq, 0);
  for (int i = 0; i < 200 && sim->events("input").size() < 24; ++i) std::this_thread::sleep_for(10ms);
  seen = sim->events("video_frame").size();
  wait_frames(seen + 5);
  EXPECT_EQ(last_symbols(), clean);
}

#else

TEST(MediaPathTest, NeedsTheAgentEmulator) { GTEST_SKIP() << "ov-agent-sim is not built"; }

#endif

}  // namespace
}  // namespace ov
