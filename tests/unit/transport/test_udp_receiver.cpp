/*
 * Exercises UdpReceiver over loopback with real sockets. Each fixture test builds a receiver on a
 * system-chosen port and runs its io_context on two threads through IoRunner. Datagrams come from
 * a separate plain socket bound to 127.0.0.1. The packet handler copies each datagram and its
 * sender into Received under its mutex and wakes waiters, so tests block on Received::wait_for and
 * then read the vectors under the same lock. Log lines are caught with LogCapture and counted by
 * exact text, which ties the tests to the receiver's wording. The probe tests use ProbeSink as the
 * far end of hole-punch probes.
 */
#include "transport/udp_receiver.h"

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "log_capture.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using asio::ip::udp;

// An io_context running on two threads for the duration of a test.
class IoRunner {
 public:
  // The work guard is made in the initializer, before the threads start, so run() does not return
  // at once while nothing is queued yet.
  IoRunner() : guard_(asio::make_work_guard(io)) {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io.run(); });
  }
  ~IoRunner() {
    guard_.reset();
    // stop() makes run() return on both threads even if handlers or timers are still queued, so
    // the joins below cannot hang.
    io.stop();
    for (auto& t : threads_) t.join();
  }
  asio::io_context io;

 private:
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

// Shared between the handler, which runs on an io thread, and the test thread; datagrams and
// senders grow together, one entry each per delivered datagram.
struct Received {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::vector<std::uint8_t>> datagrams;
  std::vector<udp::endpoint> senders;

  // Returns false if fewer than n datagrams arrived within the timeout; the predicate form
  // rechecks the count after spurious wakeups.
  bool wait_for(std::size_t n, std::chrono::milliseconds timeout = 3000ms) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, timeout, [&] { return datagrams.size() >= n; });
  }
};

class UdpReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, read back through local_port(); the assert rules
    // out a receiver left without a port.
    receiver = std::make_shared<UdpReceiver>(runner.io, 0);
    port = receiver->local_port();
    ASSERT_NE(port, 0);
    // The handler is set here, before any test calls start(), so no datagram can arrive without
    // it.
    receiver->set_packet_handler([this](const std::uint8_t* d, std::size_t n, const udp::endpoint& from) {
      std::lock_guard lock(got.mutex);
      got.datagrams.emplace_back(d, d + n);
      got.senders.push_back(from);
      got.cv.notify_all();
    });
    // The peer has its own io_context that never runs; only its synchronous send_to is used.
    peer.open(udp::v4());
    peer.bind(udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  }
  // Runs while runner's threads are still alive; runner, declared first, is destroyed last.
  void TearDown() override { receiver->stop(); }

  void send_from_peer(std::size_t n, std::uint8_t fill) {
    std::vector<std::uint8_t> d(n, fill);
    peer.send_to(asio::buffer(d), udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port));
  }

  IoRunner runner;
  asio::io_context peer_io;
  udp::socket peer{peer_io};
  std::shared_ptr<UdpReceiver> receiver;
  std::uint16_t port = 0;
  Received got;
};

// The three sizes are 21, logged as a runt and dropped, 22, the smallest that passes, and 2048,
// the slot size. Only the last two reach the handler, in send order, and only they count, so
// bytes_received is 22 + 2048 = 2070.
TEST_F(UdpReceiverTest, RuntsAreDroppedAndEverythingElseReachesTheHandler) {
  test::LogCapture logs;
  receiver->start();
  receiver->start();  // a second start does nothing
  // The start line is counted rather than just looked for, to show the second start() logged
  // nothing.
  EXPECT_EQ(logs.count("UdpReceiver: starting async receive loop"), 1);
  send_from_peer(21, 1);
  send_from_peer(22, 2);
  send_from_peer(2048, 3);
  ASSERT_TRUE(got.wait_for(2));
  std::lock_guard lock(got.mutex);
  ASSERT_EQ(got.datagrams.size(), 2u);
  EXPECT_EQ(got.datagrams[0], std::vector<std::uint8_t>(22, 2));
  EXPECT_EQ(got.datagrams[1], std::vector<std::uint8_t>(2048, 3));
  // The sender endpoint given to the handler carries the peer's system-chosen port.
  EXPECT_EQ(got.senders[0].port(), peer.local_endpoint().port());
  EXPECT_EQ(receiver->packets_received(), 2u);
  EXPECT_EQ(receiver->bytes_received(), 22u + 2048u);
  EXPECT_TRUE(logs.contains("[trace] UdpReceiver: runt packet (21 bytes), dropping"));
}

// Sizes run from 22 to 321 bytes and the fill byte from 0 to 255 before wrapping, so each datagram
// differs in length and an overwritten or reordered buffer fails the comparison.
TEST_F(UdpReceiverTest, ManyDatagramsArriveIntactThroughBothSlots) {
  receiver->start();
  constexpr int kCount = 300;
  for (int i = 0; i < kCount; ++i) send_from_peer(22 + static_cast<std::size_t>(i), static_cast<std::uint8_t>(i));
  ASSERT_TRUE(got.wait_for(kCount));
  std::lock_guard lock(got.mutex);
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(got.datagrams[static_cast<std::size_t>(i)],
              std::vector<std::uint8_t>(22 + static_cast<std::size_t>(i), static_cast<std::uint8_t>(i)));
  }
}

TEST_F(UdpReceiverTest, StopIsIdempotentAndLogsTheCounters) {
  test::LogCapture logs;
  receiver->start();
  send_from_peer(30, 1);
  ASSERT_TRUE(got.wait_for(1));
  receiver->stop();
  receiver->stop();
  // The counters in the stop line are those at the first stop(); the count of exactly one shows
  // the second stop() logged nothing.
  EXPECT_EQ(logs.count("UdpReceiver: stopped (pkts=1, bytes=30)"), 1);
}

TEST_F(UdpReceiverTest, DatagramsLongerThanASlotAreDroppedWholeNotPassedOnCut) {
  test::LogCapture logs;
  receiver->start();
  send_from_peer(2049, 7);   // one byte too many
  send_from_peer(9000, 8);   // far too many
  send_from_peer(2048, 9);   // fits exactly
  ASSERT_TRUE(got.wait_for(1));
  // The pause after the first delivery gives any dropped datagram time to show up wrongly before
  // the count is checked.
  std::this_thread::sleep_for(50ms);
  std::lock_guard lock(got.mutex);
  ASSERT_EQ(got.datagrams.size(), 1u) << "no truncated datagram reaches the handler";
  EXPECT_EQ(got.datagrams[0], std::vector<std::uint8_t>(2048, 9));
  // Oversized drops have their own counter and leave packets_received alone; the total in each log
  // line is that counter after the drop, 1 and then 2.
  EXPECT_EQ(receiver->oversized_dropped(), 2u);
  EXPECT_EQ(receiver->packets_received(), 1u);
  EXPECT_EQ(logs.count("UdpReceiver: datagram of 2049 bytes does not fit the 2048-byte slot, dropped (total=1)"), 1)
      << logs.text();
  EXPECT_EQ(logs.count("UdpReceiver: datagram of 9000 bytes does not fit the 2048-byte slot, dropped (total=2)"), 1);
}

TEST_F(UdpReceiverTest, APersistentReceiveErrorBacksOffAndLogsSparingly) {
  test::LogCapture logs;
  std::atomic<bool> failing{true};
  std::atomic<int> attempts{0};
  // The fault hook is called on each receive attempt, as attempts counts; while failing is true it
  // returns no_buffer_space.
  receiver->set_receive_fault([&]() -> std::error_code {
    ++attempts;
    return failing ? std::make_error_code(std::errc::no_buffer_space) : std::error_code{};
  });
  receiver->start();
  std::this_thread::sleep_for(600ms);
  // Immediate retries would be hundreds of thousands in this time; with the
  // pause doubling from 1 ms it is about ten.
  EXPECT_LT(attempts.load(), 30);
  EXPECT_GE(attempts.load(), 3);
  EXPECT_EQ(logs.count("UdpReceiver: recv error:"), 3) << "the first three only";
  // The tolerance of one covers an attempt already counted in attempts but not yet in
  // receive_errors when the two are read.
  EXPECT_NEAR(static_cast<double>(receiver->receive_errors()), attempts.load(), 1.0) << "every failure counted";
  // Once the socket recovers, datagrams flow again (within the longest pause).
  failing = false;
  // No restart is needed: the first attempt after the current pause succeeds and the datagram is
  // delivered.
  send_from_peer(30, 5);
  EXPECT_TRUE(got.wait_for(1, 3000ms));
}

TEST_F(UdpReceiverTest, TheReceiveBufferIsTwoMegabytesOrTheShortfallIsNamed) {
  // SO_RCVBUFFORCE passes net.core.rmem_max where the process may; elsewhere
  // the kernel's cap applies and the warning tells which setting to raise.
  test::LogCapture logs;
  auto r = std::make_shared<UdpReceiver>(runner.io, 0);
  int got_bytes = 0;
  socklen_t len = sizeof got_bytes;
  // The kernel reports twice the size asked for with SO_RCVBUF, as Linux does, which is why
  // receive_buffer_bytes is compared with half the raw value.
  ASSERT_EQ(::getsockopt(r->socket().native_handle(), SOL_SOCKET, SO_RCVBUF, &got_bytes, &len), 0);
  EXPECT_EQ(r->receive_buffer_bytes(), got_bytes / 2);
  // Either the full size was granted and no advice is logged, or one warning names the sysctl;
  // 2097152 is 2 × 1024 × 1024 bytes.
  if (r->receive_buffer_bytes() >= UdpReceiver::kReceiveBufferBytes) {
    EXPECT_FALSE(logs.contains("net.core.rmem_max"));
  } else {
    EXPECT_EQ(logs.count("[warning] UdpReceiver: receive buffer on port"), 1);
    EXPECT_TRUE(logs.contains("raise net.core.rmem_max (sysctl -w net.core.rmem_max=2097152)")) << logs.text();
  }
}

TEST_F(UdpReceiverTest, StaleIcmpUnreachableDoesNotStopReception) {
  receiver->start();
  // Nothing listens on this port: the probe provokes an ICMP port-unreachable.
  udp::socket closed(peer_io, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  const auto dead_port = closed.local_endpoint().port();
  closed.close();
  // Probes leave from the receive socket, as the probe test checks, so the ICMP error comes back
  // to it; the 50 ms pause lets that error arrive before the real datagram is sent.
  receiver->start_probing("127.0.0.1", dead_port);
  std::this_thread::sleep_for(50ms);
  send_from_peer(40, 9);
  ASSERT_TRUE(got.wait_for(1));
  EXPECT_EQ(receiver->packets_received(), 1u);
}

TEST(UdpReceiverSetup, BindFailureNamesTheStep) {
  asio::io_context io;
  // Bound on all addresses, so the receiver's own bind to the same port fails inside its
  // constructor, which throws a runtime_error naming the step.
  udp::socket taken(io, udp::endpoint(udp::v4(), 0));
  const auto port = taken.local_endpoint().port();
  try {
    UdpReceiver r(io, port);
    FAIL() << "bind to a taken port succeeded";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("bind"), std::string::npos) << e.what();
  }
}

TEST(UdpReceiverSetup, SendToReportsErrorsInsteadOfThrowing) {
  asio::io_context io;
  // The socket is never opened, so the send cannot succeed; send_to hands back the error code
  // rather than throwing.
  udp::socket closed(io);
  const std::uint8_t byte = 1;
  std::error_code ec;
  EXPECT_NO_THROW(ec = UdpReceiver::send_to(closed, asio::buffer(&byte, 1),
                                            udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 9)));
  EXPECT_TRUE(ec);
}

// The agent side of the probes: records what arrives and when.
class ProbeSink {
 public:
  ProbeSink() : socket_(io_, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {
    socket_.non_blocking(false);
  }
  std::uint16_t port() const { return socket_.local_endpoint().port(); }
  // Next probe within the timeout, with its arrival time.
  bool next(std::vector<std::uint8_t>& probe, udp::endpoint& from, std::chrono::milliseconds timeout) {
    // Polls a non-blocking socket every 2 ms instead of blocking, so the timeout holds without a
    // timer; returns false once the deadline passes with nothing read.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    socket_.non_blocking(true);
    while (std::chrono::steady_clock::now() < deadline) {
      // 64 bytes holds the longest probe these tests expect, twelve bytes.
      std::uint8_t buf[64];
      std::error_code ec;
      const std::size_t n = socket_.receive_from(asio::buffer(buf), from, 0, ec);
      if (!ec) {
        probe.assign(buf, buf + n);
        return true;
      }
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

 private:
  asio::io_context io_;
  udp::socket socket_;
};

TEST(UdpReceiverProbes, TokenProbesEvery500msUntilTheFirstDatagramThenEvery5s) {
  IoRunner runner;
  test::LogCapture logs;
  ProbeSink agent;
  auto receiver = std::make_shared<UdpReceiver>(runner.io, 0);
  const std::uint8_t key[32] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9};
  receiver->set_probe_token(key, sizeof key);
  receiver->start();
  receiver->start_probing("127.0.0.1", agent.port());
  // The first probe goes out within start_probing itself, as its log line is present as soon as
  // the call returns.
  EXPECT_TRUE(logs.contains(
      fmt::format("[info] UdpReceiver: starting probe loop → 127.0.0.1:{} every 500ms", agent.port())));
  EXPECT_TRUE(logs.contains(fmt::format("[info] UdpReceiver: sent hole-punch probe → 127.0.0.1:{}", agent.port())));

  std::vector<std::uint8_t> probe;
  udp::endpoint from;
  const auto t0 = std::chrono::steady_clock::now();
  // With the first probe already sent, three probes span two 500 ms intervals, about 1000 ms; the
  // 900 ms floor leaves slack for timing.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(agent.next(probe, from, 2000ms)) << i;
  const auto three = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(three, 900ms) << "probes came faster than every 500 ms";
  // The expected probe is the four-byte magic followed by the key's first eight bytes; the rest of
  // the key is not sent.
  EXPECT_EQ(probe, (std::vector<std::uint8_t>{'O', 'V', 'P', '1', 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8}));
  EXPECT_EQ(from.port(), receiver->local_port()) << "probes leave from the receive socket";

  // The agent answers through the hole: the cadence drops to 5 s.
  udp::socket answer(runner.io, udp::endpoint(udp::v4(), 0));
  std::vector<std::uint8_t> media(40, 7);
  answer.send_to(asio::buffer(media), udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), receiver->local_port()));
  // At most the probe already scheduled on the 500 ms timer may still come.
  int late = 0;
  while (agent.next(probe, from, 1500ms)) ++late;
  EXPECT_LE(late, 1);
  receiver->stop();
}

TEST(UdpReceiverProbes, ShortOrMissingKeyGivesMagicOnlyProbes) {
  IoRunner runner;
  test::LogCapture logs;
  ProbeSink agent;
  auto receiver = std::make_shared<UdpReceiver>(runner.io, 0);
  // A seven-byte key counts as short, so the probe carries the magic alone.
  const std::uint8_t key[7] = {1, 2, 3, 4, 5, 6, 7};
  receiver->set_probe_token(key, sizeof key);
  EXPECT_TRUE(logs.contains("[warning] UdpReceiver: probe token missing/short — using magic-only probe"));
  receiver->start();
  receiver->start_probing("127.0.0.1", agent.port());
  std::vector<std::uint8_t> probe;
  udp::endpoint from;
  ASSERT_TRUE(agent.next(probe, from, 2000ms));
  EXPECT_EQ(probe, (std::vector<std::uint8_t>{'O', 'V', 'P', '1'}));
  receiver->stop();
}

TEST(UdpReceiverProbes, UnresolvableHostDoesNotProbe) {
  asio::io_context io;
  test::LogCapture logs;
  auto receiver = std::make_shared<UdpReceiver>(io, 0);
  // The io_context is never run, so the warning must come from within start_probing itself; a name
  // under .invalid never resolves.
  receiver->start_probing("no-such-host.invalid", 48002);
  EXPECT_TRUE(logs.contains("[warning] UdpReceiver: probe resolve failed for no-such-host.invalid:48002 — "));
}

TEST(UdpReceiverSetup, LogsBindAndConnResetLines) {
  asio::io_context io;
  test::LogCapture logs;
  // Both lines quote the requested port 0, not the port the system bound.
  UdpReceiver r(io, 0);
  EXPECT_TRUE(logs.contains("[debug] UdpReceiver: SIO_UDP_CONNRESET disabled on port 0"));
  EXPECT_TRUE(logs.contains("[info] UdpReceiver: bound to port 0"));
}

}  // namespace
}  // namespace ov
