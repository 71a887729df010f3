// The Windows-only paths of UdpReceiver (run under Wine in CI): a datagram
// longer than a slot arrives cut to the buffer with no error there (asio
// clears WSAEMSGSIZE), and the socket is told not to turn ICMP
// port-unreachable into receive errors.
#include "transport/udp_receiver.h"

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "log_capture.h"

namespace ov {
namespace {

using namespace std::chrono_literals;
using asio::ip::udp;

class UdpReceiverWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // guard_ is built with the fixture, before SetUp runs, so these threads stay in run() until
    // TearDown resets it.
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    receiver = std::make_shared<UdpReceiver>(io_, 0);
    receiver->set_packet_handler([this](const std::uint8_t* d, std::size_t n, const udp::endpoint&) {
      std::lock_guard lock(mutex_);
      datagrams_.emplace_back(d, d + n);
      cv_.notify_all();
    });
    peer_.open(udp::v4());
    peer_.bind(udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  }
  void TearDown() override {
    receiver->stop();
    // The receiver stops first; then the guard is released and the io_context stopped, so both
    // threads leave run() before the joins.
    guard_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  void send(std::size_t n, std::uint8_t fill) {
    std::vector<std::uint8_t> d(n, fill);
    peer_.send_to(asio::buffer(d), udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), receiver->local_port()));
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 3000ms, [&] { return datagrams_.size() >= n; });
  }
  std::vector<std::vector<std::uint8_t>> datagrams() {
    std::lock_guard lock(mutex_);
    return datagrams_;
  }

  asio::io_context io_;
  std::shared_ptr<UdpReceiver> receiver;

 private:
  // Declared after io_, so io_ already exists when the guard is made from it.
  asio::executor_work_guard<asio::io_context::executor_type> guard_ = asio::make_work_guard(io_);
  std::vector<std::thread> threads_;
  asio::io_context peer_io_;
  udp::socket peer_{peer_io_};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::vector<std::uint8_t>> datagrams_;
};

TEST_F(UdpReceiverWinTest, DatagramsLongerThanASlotAreCountedAndDroppedNotErrors) {
  test::LogCapture logs;
  receiver->start();
  send(2049, 7);
  send(9000, 8);
  send(2048, 9);
  ASSERT_TRUE(wait_for(1)) << logs.text();
  // A short pause lets any cut datagram show up wrongly before the count is checked.
  std::this_thread::sleep_for(50ms);
  const auto got = datagrams();
  ASSERT_EQ(got.size(), 1u) << "no truncated datagram reaches the handler";
  EXPECT_EQ(got[0], std::vector<std::uint8_t>(2048, 9));
  EXPECT_EQ(receiver->oversized_dropped(), 2u);
  // receive_errors staying at zero shows that the cut datagrams were counted as oversized, not as
  // failures; the log lines give no byte count.
  EXPECT_EQ(receiver->receive_errors(), 0u) << logs.text();
  EXPECT_EQ(logs.count("UdpReceiver: datagram longer than the 2048-byte slot, dropped (total=1)"), 1) << logs.text();
  EXPECT_EQ(logs.count("UdpReceiver: datagram longer than the 2048-byte slot, dropped (total=2)"), 1);
}

TEST_F(UdpReceiverWinTest, PortUnreachableFromAProbeDoesNotStopReception) {
  test::LogCapture logs;
  // A port nobody listens on: the probe draws an ICMP port-unreachable.
  std::uint16_t closed_port = 0;
  {
    asio::io_context io;
    udp::socket probe(io, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    closed_port = probe.local_endpoint().port();
  }
  receiver->start();
  receiver->start_probing("127.0.0.1", closed_port);
  std::this_thread::sleep_for(100ms);
  send(40, 1);
  ASSERT_TRUE(wait_for(1)) << logs.text();
  // Zero receive errors shows the ICMP reply to the probe never surfaced as a receive failure.
  EXPECT_EQ(receiver->receive_errors(), 0u) << logs.text();
  EXPECT_EQ(receiver->packets_received(), 1u);
}

TEST_F(UdpReceiverWinTest, ConnectionResetReportingIsSwitchedOff) {
  test::LogCapture logs;
  auto other = std::make_shared<UdpReceiver>(io_, 0);
  // The capture starts after SetUp built the fixture's receiver, so the one line counted comes
  // from the second receiver alone.
  EXPECT_EQ(logs.count("UdpReceiver: SIO_UDP_CONNRESET disabled on port 0"), 1) << logs.text();
  EXPECT_FALSE(logs.contains("could not be disabled"));
  other->stop();
}

}  // namespace
}  // namespace ov
