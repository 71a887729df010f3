/*
 * Checks the per-window statistics helpers with tables of cases: packet loss from frame packet
 * counts, arrival jitter, RTT smoothing and decoded fps. It then drives a StatsReporter over a
 * real loopback TCP pair, with two threads running one io_context. The fixture records every sent
 * message (parsed as JSON) and every ClientStats callback under one mutex, and notifies one
 * condition variable. Tests wait on predicates over that data with a 3 s timeout. They cover start
 * and stop, the JSON sent for pings and stats, pong handling, the next tick's loss and fps, a
 * closed socket, and the control line length cap.
 */
#include "session/stats_reporter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <asio/connect.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "log_capture.h"
#include "session/control_channel.h"
#include "session/stats_window.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

TEST(LossWindow, Cases) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint32_t, std::uint16_t>> packets;
    float loss;
  };
  // Loss is (expected − received) / expected, with expected taken from the count of each new frame
  // id. Eight packets of a 10-packet frame give 2/10 = 20 %. For two frames, 6 received of 4 + 4
  // expected gives 25 %. Four packets of a 2-packet frame would be negative, so the result is held
  // at 0. Interleaved ids change frame four times, giving 8 expected and 4 received, so 50 %.
  const Case cases[] = {
      {"no packets", {}, 0.0f},
      {"8 of 10", {{5, 10}, {5, 10}, {5, 10}, {5, 10}, {5, 10}, {5, 10}, {5, 10}, {5, 10}}, 20.0f},
      {"duplicates never give negative loss", {{1, 2}, {1, 2}, {1, 2}, {1, 2}}, 0.0f},
      {"two frames", {{1, 4}, {1, 4}, {2, 4}, {2, 4}, {2, 4}, {2, 4}}, 25.0f},
      {"interleaved frames count again", {{1, 2}, {2, 2}, {1, 2}, {2, 2}}, 50.0f},
  };
  for (const auto& c : cases) {
    LossWindow w;
    for (const auto& [id, count] : c.packets) w.on_packet(id, count);
    EXPECT_FLOAT_EQ(w.take(), c.loss) << c.name;
    // take both returns the loss and clears the window, so the expected count is 0 afterwards and
    // a second take reads 0.
    EXPECT_EQ(w.expected(), 0u) << c.name;
    EXPECT_FLOAT_EQ(w.take(), 0.0f) << c.name << ": window not reset";
  }
}

TEST(LossWindow, FrameSpanningWindowsIsNotCountedTwice) {
  LossWindow w;
  w.on_packet(7, 10);
  w.on_packet(7, 10);
  w.take();
  // take clears the counts but keeps the last frame id, so this packet adds to received without
  // adding expected. With nothing expected, the next take reports 0 loss.
  w.on_packet(7, 10);  // same frame, next window: last_frame_id is kept
  EXPECT_EQ(w.expected(), 0u);
  EXPECT_EQ(w.received(), 1u);
  EXPECT_FLOAT_EQ(w.take(), 0.0f);
  EXPECT_EQ(w.previous_received(), 1u);
}

TEST(JitterWindow, Cases) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> arrivals_ms;
    float jitter;
  };
  // Jitter is the standard deviation of the gaps, with the sums divided by the number of arrivals,
  // not the number of gaps. Steady case: gaps 10 and 10 give a mean of 20/3 and a variance of
  // 200/3 − 400/9 = 200/9, so about 4.714. Uneven case: gaps 2 and 8 give a variance of 68/3 −
  // 100/9 = 104/9, so about 3.399.
  const Case cases[] = {
      {"no packets", {}, 0.0f},
      {"one packet", {10}, 0.0f},
      {"steady 10 ms gaps, divided by arrivals", {0, 10, 20}, 4.7140452f},  // gaps 10,10 over 3
      {"uneven", {0, 2, 10}, 3.3993463f},                                   // gaps 2,8 over 3
  };
  for (const auto& c : cases) {
    JitterWindow w;
    // on_arrival takes nanoseconds, so the millisecond table values are scaled by 10^6.
    for (auto ms : c.arrivals_ms) w.on_arrival(ms * 1'000'000);
    EXPECT_NEAR(w.take(), c.jitter, 1e-4) << c.name;
    // take also resets the arrival count.
    EXPECT_EQ(w.arrivals(), 0u);
  }
}

TEST(JitterWindow, FirstArrivalOfTheNextWindowOnlySetsTheTime) {
  JitterWindow w;
  w.on_arrival(0);
  w.on_arrival(5'000'000);
  w.take();
  // The first arrival after take only sets the reference time, so the 995 ms pause across windows
  // adds no gap.
  w.on_arrival(1'000'000'000);  // would be a 995 ms gap if counted
  w.on_arrival(1'004'000'000);
  w.on_arrival(1'008'000'000);
  // gaps 4, 4 over 3 arrivals: mean 8/3, variance 32/3 - 64/9
  EXPECT_NEAR(w.take(), std::sqrt(32.0 / 3 - 64.0 / 9), 1e-4);
}

TEST(RttSmoother, FirstSampleThenWeightedAverage) {
  RttSmoother r;
  EXPECT_FLOAT_EQ(r.add(40.0f), 40.0f);
  // The new sample gets a weight of 0.3: 40 + 0.3 × (60 − 40) = 46.
  EXPECT_FLOAT_EQ(r.add(60.0f), 46.0f);
  RttSmoother zero;
  EXPECT_FLOAT_EQ(zero.add(0.0f), 0.0f);
  // After a first sample of 0, the smoothed value is still about zero, so the next sample replaces
  // it instead of being blended in.
  EXPECT_FLOAT_EQ(zero.add(10.0f), 10.0f) << "a value still about zero takes the sample whole";
}

TEST(DecodedFps, Cases) {
  // Six frames in 0.1 s give 60 fps.
  EXPECT_FLOAT_EQ(decoded_fps(6, 0.1), 60.0f);
  // Elapsed times of 0.5 ms and 1 ms give 0 instead of a huge rate. Zero frames also give 0.
  EXPECT_FLOAT_EQ(decoded_fps(1, 0.0005), 0.0f);
  EXPECT_FLOAT_EQ(decoded_fps(1, 0.001), 0.0f);
  EXPECT_FLOAT_EQ(decoded_fps(0, 0.1), 0.0f);
}

// A reporter on a real loopback TCP connection; the "agent" end is `peer`.
class StatsReporterLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 makes the OS choose a free port. The synchronous connect completes against the
    // listening socket before accept takes the connection.
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    client = std::make_shared<asio::ip::tcp::socket>(io);
    client->connect(acceptor.local_endpoint());
    acceptor.accept(peer);
    reporter = std::make_shared<StatsReporter>(io);
    // The reporter reads and pings on this socket through the given strand. The closed-socket case
    // later posts its close on the same strand.
    reporter->set_socket(client, strand);
    reporter->set_send([this](std::string msg) {
      std::lock_guard lock(mutex);
      sent.push_back(nlohmann::json::parse(msg));
      cv.notify_all();
    });
    reporter->set_on_stats([this](const ClientStats& s) {
      std::lock_guard lock(mutex);
      stats.push_back(s);
      cv.notify_all();
    });
    // Two threads run the io_context so that reads, timers and callbacks can run at the same time
    // as the test thread. The work guard keeps run from returning while there is no work.
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }
  void TearDown() override {
    // The reporter stops first, then the guard is dropped and the context stopped, and the threads
    // are joined before the socket is closed.
    reporter->stop();
    guard.reset();
    io.stop();
    for (auto& t : threads) t.join();
    std::error_code ec;
    client->close(ec);  // no I/O thread is left to touch it
  }
  template <typename Pred>
  bool wait(Pred pred, std::chrono::milliseconds timeout = 3000ms) {
    std::unique_lock lock(mutex);
    // Returns the predicate's final value. false means it was still unmet after the timeout.
    return cv.wait_for(lock, timeout, pred);
  }
  int count_type(const std::string& type) {
    int n = 0;
    // The caller must hold the mutex. A message without a "type" key counts under the empty
    // string.
    for (const auto& m : sent) n += m.value("type", "") == type;
    return n;
  }
  void peer_write(const std::string& text) { asio::write(peer, asio::buffer(text)); }

  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
  std::shared_ptr<asio::ip::tcp::socket> client;
  StatsReporter::Strand strand = asio::make_strand(io);
  asio::ip::tcp::socket peer{io};
  std::shared_ptr<StatsReporter> reporter;
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<nlohmann::json> sent;
  std::vector<ClientStats> stats;
};

TEST_F(StatsReporterLoopback, PingsAndStatsMessagesFlow) {
  test::LogCapture logs;
  reporter->start();
  // A second start must not start another loop, so the "started" line appears only once.
  reporter->start();
  EXPECT_EQ(logs.count("[info] StatsReporter: started (interval=100ms)"), 1);
  ASSERT_TRUE(wait([&] { return count_type("ping") >= 2 && count_type("stats") >= 3; }));
  std::lock_guard lock(mutex);
  for (const auto& m : sent) {
    if (m["type"] == "ping") {
      // A ping has exactly two keys: type and ts.
      EXPECT_EQ(m.size(), 2u);
      EXPECT_TRUE(m["ts"].is_number_unsigned());
      EXPECT_GT(m["ts"].get<std::uint64_t>(), 0u);
    } else {
      ASSERT_EQ(m["type"], "stats");
      for (const char* k : {"rtt_ms", "packet_loss_pct", "decoded_fps", "jitter_ms"}) {
        EXPECT_TRUE(m[k].is_number_float()) << k;
      }
    }
  }
  // The reporter pings at start instead of waiting for its first interval.
  EXPECT_EQ(sent.front()["type"], "ping") << "the first ping leaves at start";
  EXPECT_FALSE(stats.empty());
}

TEST_F(StatsReporterLoopback, WireTextIsCompactWithSortedKeys) {
  std::vector<std::string> raw;
  std::mutex raw_mutex;
  // Replacing the send hook before start means `sent` stays empty here. The wait predicate takes
  // raw_mutex while wait already holds the fixture mutex.
  reporter->set_send([&](std::string msg) {
    std::lock_guard lock(raw_mutex);
    raw.push_back(std::move(msg));
    cv.notify_all();
  });
  reporter->start();
  ASSERT_TRUE(wait([&] {
    std::lock_guard l(raw_mutex);
    return raw.size() >= 2;
  }));
  std::lock_guard l(raw_mutex);
  // rfind at position 0 checks a prefix. Keys are sorted, so "ts" comes before "type".
  EXPECT_EQ(raw[0].rfind("{\"ts\":", 0), 0u) << raw[0];
  EXPECT_NE(raw[0].find(",\"type\":\"ping\"}"), std::string::npos) << raw[0];
  for (const auto& r : raw) {
    if (r.find("stats") != std::string::npos) {
      // With no traffic every figure is 0.0, in key order, with no spaces.
      EXPECT_EQ(r, "{\"decoded_fps\":0.0,\"jitter_ms\":0.0,\"packet_loss_pct\":0.0,\"rtt_ms\":0.0,\"type\":\"stats\"}");
    }
  }
}

TEST_F(StatsReporterLoopback, PongsSetTheRoundTripAndGarbageIsIgnored) {
  reporter->start();
  ASSERT_TRUE(wait([&] { return count_type("ping") >= 1; }));
  // The pause gives at least 15 ms between the ping and the pong, which the lower bound below
  // relies on.
  std::this_thread::sleep_for(20ms);
  // These lines are not JSON, empty, an array, a non-string type and an unknown type. The pong
  // written after them must still be read, so none of them ends the reader.
  peer_write("not json\n\n[1,2]\n{\"type\":5}\n{\"type\":\"hello\"}\n");
  peer_write("{\"type\":\"pong\",\"ts\":1}\n");
  ASSERT_TRUE(wait([&] { return reporter->smoothed_rtt_ms() > 0.0f; }));
  EXPECT_GE(reporter->smoothed_rtt_ms(), 15.0f);
  EXPECT_LT(reporter->smoothed_rtt_ms(), 300.0f);
  // The next stats tick carries the smoothed RTT.
  ASSERT_TRUE(wait([&] { return !stats.empty() && stats.back().rtt_ms > 0.0f; }));
}

TEST_F(StatsReporterLoopback, PacketsAndFramesShowInTheNextTick) {
  reporter->start();
  ASSERT_TRUE(wait([&] { return !stats.empty(); }));
  // 8 of 10 packets of one frame and 3 decoded frames, all within one window.
  std::size_t seen = 0;
  {
    // Holding the mutex blocks the stats callback, so `seen` and the fed packets are taken against
    // a stats list that cannot grow meanwhile.
    std::lock_guard lock(mutex);
    seen = stats.size();
    for (int i = 0; i < 8; ++i) reporter->on_video_packet(77, 10);
    for (int i = 0; i < 3; ++i) reporter->add_decoded_frame();
  }
  ASSERT_TRUE(wait([&] { return stats.size() > seen; }));
  std::lock_guard lock(mutex);
  // Eight of the ten packets of frame 77 give 20 % loss.
  EXPECT_FLOAT_EQ(stats[seen].packet_loss_pct, 20.0f);
  EXPECT_GT(stats[seen].decoded_fps, 0.0f);
  EXPECT_FLOAT_EQ(reporter->latest_loss_pct(), stats.back().packet_loss_pct);
}

TEST_F(StatsReporterLoopback, ClosedSocketStopsPingsButStatsGoOn) {
  reporter->start();
  ASSERT_TRUE(wait([&] { return count_type("ping") >= 1; }));
  // Closing on the socket's strand keeps the close from running alongside the reporter's own
  // socket work.
  asio::post(strand, [this] {  // the socket's owner strand
    std::error_code ec;
    client->close(ec);
  });
  std::size_t pings = 0;
  std::size_t ticks = 0;
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard lock(mutex);
    pings = static_cast<std::size_t>(count_type("ping"));
    ticks = stats.size();
  }
  // At about 100 ms per tick, eight more ticks take about 0.8 s, and the ping count must not move
  // in that time.
  ASSERT_TRUE(wait([&] { return stats.size() >= ticks + 8; }));  // about 0.8 s later
  std::lock_guard lock(mutex);
  EXPECT_EQ(static_cast<std::size_t>(count_type("ping")), pings);
}

TEST_F(StatsReporterLoopback, AnOverLongLineIsDroppedCountedAndFailsTheChannelOnce) {
  test::LogCapture logs;
  std::atomic<int> failures{0};
  reporter->set_on_failure([&](const std::string& why) {
    EXPECT_EQ(why, "control line too long");
    ++failures;
    cv.notify_all();
  });
  reporter->start();
  // A normal line first: it is read (a pong counts once a ping is out).
  ASSERT_TRUE(wait([&] { return count_type("ping") >= 1; }));
  std::this_thread::sleep_for(10ms);
  peer_write("{\"type\":\"pong\",\"ts\":1}\n");
  ASSERT_TRUE(wait([&] { return reporter->smoothed_rtt_ms() > 0.0f; }));
  // 64 KiB and one byte without a line feed: no line may grow past the cap.
  peer_write(std::string(kMaxControlLineBytes + 1, 'x'));
  ASSERT_TRUE(wait([&] { return failures.load() == 1; })) << logs.text();
  EXPECT_EQ(reporter->oversized_lines(), 1u);
  EXPECT_EQ(logs.count("StatsReporter: control line longer than 65536 bytes dropped (total=1)"), 1);
  // The reader has ended: more text changes nothing and pings stop.
  int pings = 0;
  {
    std::lock_guard lock(mutex);
    pings = count_type("ping");
  }
  peer_write(std::string(100, 'y') + "\n");
  // After the failure the reader is over, so neither this line nor the elapsed time may add a
  // failure or a ping.
  std::this_thread::sleep_for(700ms);  // more than two ping intervals
  EXPECT_EQ(failures.load(), 1);
  std::lock_guard lock(mutex);
  EXPECT_EQ(count_type("ping"), pings);
}

TEST_F(StatsReporterLoopback, ALineJustUnderTheCapIsRead) {
  reporter->start();
  ASSERT_TRUE(wait([&] { return count_type("ping") >= 1; }));
  std::this_thread::sleep_for(10ms);
  // A pong padded to exactly the cap, line feed included.
  std::string line = "{\"type\":\"pong\",\"ts\":1,\"pad\":\"";
  // The pad length leaves room for the closing `"}\n`, three bytes, so the line, line feed
  // included, is exactly kMaxControlLineBytes.
  line += std::string(kMaxControlLineBytes - line.size() - 3, 'p') + "\"}\n";
  ASSERT_EQ(line.size(), kMaxControlLineBytes);
  peer_write(line);
  EXPECT_TRUE(wait([&] { return reporter->smoothed_rtt_ms() > 0.0f; }));
  EXPECT_EQ(reporter->oversized_lines(), 0u);
}

TEST_F(StatsReporterLoopback, StopEndsTicks) {
  test::LogCapture logs;
  reporter->start();
  ASSERT_TRUE(wait([&] { return stats.size() >= 2; }));
  reporter->stop();
  // A second stop does nothing, so "stopped" is logged only once.
  reporter->stop();
  EXPECT_EQ(logs.count("[info] StatsReporter: stopped"), 1);
  // The 50 ms pause lets a tick already running finish before the snapshot. The following 350 ms,
  // several 100 ms intervals, must add no stats.
  std::this_thread::sleep_for(50ms);
  std::size_t ticks = 0;
  {
    std::lock_guard lock(mutex);
    ticks = stats.size();
  }
  std::this_thread::sleep_for(350ms);
  std::lock_guard lock(mutex);
  EXPECT_EQ(stats.size(), ticks);
}

}  // namespace
}  // namespace ov
