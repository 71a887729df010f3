/*
 * Tests InputSender against a real loopback UDP socket. LoopbackAgent binds a kernel-chosen port
 * and records the TOS byte of each datagram it receives. open_datagram decrypts each datagram the
 * way the receiver does, checking the nonce against the event's own header bytes. The tests cover
 * how many copies each kind sends, sequence numbering and its wrap, keyframe requests, refusal
 * without a key or a connection, stop behaviour, and the stats record's conversions.
 */
#include "transport/input_sender.h"

#include "log_capture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace ov {
namespace {

// The value -1 means the datagram carried no IP_TOS control message.
struct Datagram {
  std::vector<std::uint8_t> bytes;
  int tos = -1;
};

// A loopback UDP socket standing in for the agent's input port; reports the
// TOS byte each datagram arrived with.
class LoopbackAgent {
 public:
  LoopbackAgent() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes the kernel choose a free port, which getsockname then reads back.
    addr.sin_port = 0;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    socklen_t len = sizeof(addr);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // With IP_RECVTOS on, recvmsg attaches the arrival TOS byte as ancillary data.
    int on = 1;
    ::setsockopt(fd_, IPPROTO_IP, IP_RECVTOS, &on, sizeof(on));
    // A large buffer keeps bursts, such as the 65535-event wrap test, from being dropped before
    // they are drained.
    int rcvbuf = 4 * 1024 * 1024;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
  }
  ~LoopbackAgent() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

  std::optional<Datagram> receive(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout or error yields nullopt, and that is what ends receive_all.
    if (::poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
    Datagram d;
    // Larger than any input datagram, so an oversized send would show up as a wrong size.
    d.bytes.resize(2048);
    iovec iov{d.bytes.data(), d.bytes.size()};
    alignas(cmsghdr) char control[256];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t n = ::recvmsg(fd_, &msg, 0);
    if (n < 0) return std::nullopt;
    d.bytes.resize(static_cast<std::size_t>(n));
    // Scans the ancillary data for the IP_TOS message; if there is none, tos stays -1.
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS)
        d.tos = *reinterpret_cast<unsigned char*>(CMSG_DATA(c));
    }
    return d;
  }

  // Drains until no datagram arrives for quiet_ms; 0 polls without waiting.
  std::vector<Datagram> receive_all(int quiet_ms = 100) {
    std::vector<Datagram> out;
    while (auto d = receive(quiet_ms)) out.push_back(std::move(*d));
    return out;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// The key is a deterministic function of the seed, so test_key(3) and test_key(99) differ.
std::array<std::uint8_t, 32> test_key(std::uint8_t seed) {
  std::array<std::uint8_t, 32> k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + i * 7);
  return k;
}

// Opens one input datagram the way the agent does; nullopt when it does not
// authenticate or its nonce is not the event's own bytes 2..11 + 00 00.
std::optional<InputEvent> open_datagram(const Datagram& d, const std::array<std::uint8_t, 32>& key) {
  if (d.bytes.size() != kInputDatagramSize) return std::nullopt;
  std::uint8_t plain[28];
  unsigned long long plain_len = 0;
  // The nonce is the datagram's first 12 bytes, and the 44 bytes after it are the 28-byte record
  // plus the 16-byte Poly1305 tag. There is no associated data.
  if (crypto_aead_chacha20poly1305_ietf_decrypt(plain, &plain_len, nullptr, d.bytes.data() + 12,
                                                44, nullptr, 0, d.bytes.data(), key.data()) != 0)
    return std::nullopt;
  if (plain_len != 28) return std::nullopt;
  // Bytes 0..9 must equal plaintext bytes 2..11 (sequence and timestamp) and bytes 10..11 must be
  // zero. So the nonce is derived from each event's own sequence and timestamp.
  if (std::memcmp(d.bytes.data(), plain + 2, 10) != 0 || d.bytes[10] != 0 || d.bytes[11] != 0)
    return std::nullopt;
  return InputEvent::from_bytes(plain);
}

class InputSenderTest : public ::testing::Test {
 protected:
  // sodium_init returns 1 when already initialised, which still passes.
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }
  void connect_with_key() {
    ASSERT_TRUE(sender.connect("127.0.0.1", agent.port()));
    ASSERT_TRUE(sender.set_key(key.data(), key.size()));
  }
  std::vector<InputEvent> received_events(const std::vector<Datagram>& ds) {
    std::vector<InputEvent> out;
    for (const auto& d : ds) {
      auto e = open_datagram(d, key);
      EXPECT_TRUE(e.has_value()) << "datagram failed to open";
      if (e) out.push_back(*e);
    }
    return out;
  }

  asio::io_context io;
  LoopbackAgent agent;
  // Built on io, but io is only run in the stop test, where the posted close must execute.
  InputSender sender{io};
  std::array<std::uint8_t, 32> key = test_key(3);
};

TEST_F(InputSenderTest, StateEventsLeaveTwiceByteIdenticalMotionOnce) {
  connect_with_key();
  struct Case {
    InputEvent event;
    int copies;
  };
  // Motion is sent once and every other kind twice, so the copies sum to 10, the count checked at
  // the end.
  const std::vector<Case> cases = {
      {InputEvent::motion(5, -3, 1, 100), 1},
      {InputEvent::button_state(kMouseLeft, 101), 2},
      {InputEvent::wheel(120, 102), 2},
      {InputEvent::key(true, 0x41, 0x1E, 0, 103), 2},
      {InputEvent::key(false, 0x41, 0x1E, kKeyFlagBreak, 104), 2},
      {InputEvent::motion(-1, 1, 0, 105), 1},
  };
  for (const auto& c : cases) {
    sender.send_events({c.event});
    auto ds = agent.receive_all(50);
    ASSERT_EQ(static_cast<int>(ds.size()), c.copies) << "kind " << int(c.event.kind());
    for (const auto& d : ds) {
      EXPECT_EQ(d.bytes.size(), kInputDatagramSize);
      // The copies are byte-identical, so they share one sequence and therefore one nonce.
      EXPECT_EQ(d.bytes, ds[0].bytes);
      // 0xE0 is DSCP 56 (CS7) shifted into the top six TOS bits.
      EXPECT_EQ(d.tos, 0xE0) << "datagrams are marked DSCP CS7";
    }
    auto e = open_datagram(ds[0], key);
    ASSERT_TRUE(e);
    // The plaintext is the event itself with the sender's sequence number.
    InputEvent want = c.event;
    // The sequence comes from the sender's counter, so it is copied from the received event before
    // the bytes are compared.
    want.set_sequence(e->sequence());
    EXPECT_EQ(e->to_bytes(), want.to_bytes());
  }
  EXPECT_EQ(sender.packets_sent(), 10u);
}

TEST_F(InputSenderTest, SequenceCountsEventsNotDatagramsAndReplacesTheCapturesOwn) {
  connect_with_key();
  InputEvent a = InputEvent::key(true, 0x20, 0x39, 0, 1);
  a.set_sequence(777);  // the capture's counter: overwritten
  InputEvent b = InputEvent::motion(1, 1, 0, 2);
  b.set_sequence(12);
  // Here a is sent twice with sequence 0, b once with 1, and a twice with 2, giving 5 datagrams.
  // The capture's 777 and 12 are discarded.
  sender.send_events({a, b, a});
  auto evs = received_events(agent.receive_all());
  ASSERT_EQ(evs.size(), 5u);
  EXPECT_EQ(evs[0].sequence(), 0);
  EXPECT_EQ(evs[1].sequence(), 0);
  EXPECT_EQ(evs[2].sequence(), 1);
  EXPECT_EQ(evs[3].sequence(), 2);
  EXPECT_EQ(evs[4].sequence(), 2);
}

TEST_F(InputSenderTest, SequenceWrapsAfter65535) {
  connect_with_key();
  const InputEvent motion = InputEvent::motion(1, 0, 0, 1);
  // These sends use sequences 0..65534, so the next two events get 65535 and then wrap to 0.
  for (int i = 0; i < 65535; ++i) {
    sender.send_events({motion});
    // Draining every 64 sends keeps the socket buffer from overflowing.
    if (i % 64 == 0) agent.receive_all(0);  // keep the receive buffer empty
  }
  // Discards the backlog so only the two checked events remain.
  agent.receive_all(50);
  sender.send_events({motion, motion});
  auto evs = received_events(agent.receive_all());
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ(evs[0].sequence(), 65535);
  EXPECT_EQ(evs[1].sequence(), 0);
}

TEST_F(InputSenderTest, KeyframeRequestIsKind7SentTwice) {
  connect_with_key();
  sender.send_keyframe_request();
  auto ds = agent.receive_all();
  ASSERT_EQ(ds.size(), 2u);
  EXPECT_EQ(ds[0].bytes, ds[1].bytes);
  auto e = open_datagram(ds[0], key);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind(), kInputKeyframeRequest);
  EXPECT_GT(e->timestamp_us(), 0u);
  // A keyframe request carries only the header; all payload bytes 12..27 are zero.
  for (std::size_t i = 12; i < 28; ++i) EXPECT_EQ(e->bytes[i], 0) << i;
}

TEST_F(InputSenderTest, WithoutKeyNothingLeavesAndOneLineSaysSo) {
  test::LogCapture log;
  ASSERT_TRUE(sender.connect("127.0.0.1", agent.port()));
  sender.send_events({InputEvent::key(true, 0x41, 0x1E, 0, 1)});
  sender.send_events({InputEvent::motion(1, 1, 0, 2), InputEvent::wheel(120, 3)});
  sender.send_keyframe_request();
  sender.send_stats(ClientStats{1, 2, 3, 4}, 0, false);
  EXPECT_TRUE(agent.receive_all().empty());
  EXPECT_EQ(sender.packets_sent(), 0u);
  // Four calls, including send_stats, are all dropped, but the missing key is logged only once.
  EXPECT_EQ(log.count("InputSender: encryption key not set — dropping input events"), 1);
}

TEST_F(InputSenderTest, InvalidKeyLengthIsRefusedAndThePreviousKeyKept) {
  test::LogCapture log;
  connect_with_key();
  auto other = test_key(99);
  // Only a 32-byte key is accepted; 31 and 33 are both refused.
  EXPECT_FALSE(sender.set_key(other.data(), 31));
  EXPECT_FALSE(sender.set_key(other.data(), 33));
  EXPECT_TRUE(log.contains("InputSender: invalid key length 31"));
  EXPECT_TRUE(log.contains("InputSender: invalid key length 33"));
  // The only "key set" line comes from connect_with_key.
  EXPECT_EQ(log.count("InputSender: encryption key set"), 1);
  sender.send_events({InputEvent::motion(1, 1, 0, 1)});
  auto ds = agent.receive_all();
  ASSERT_EQ(ds.size(), 1u);
  EXPECT_TRUE(open_datagram(ds[0], key)) << "the first key still encrypts";
  EXPECT_FALSE(open_datagram(ds[0], other));
}

// A key alone is not enough: without connect nothing is counted as sent.
TEST_F(InputSenderTest, NotConnectedSendsNothing) {
  ASSERT_TRUE(sender.set_key(key.data(), key.size()));
  sender.send_events({InputEvent::key(true, 0x41, 0x1E, 0, 1)});
  sender.send_keyframe_request();
  EXPECT_EQ(sender.packets_sent(), 0u);
}

TEST_F(InputSenderTest, ConnectFailureLogsAndReturnsFalse) {
  test::LogCapture log;
  // An IPv6 literal never resolves as IPv4 (and needs no name server).
  EXPECT_FALSE(sender.connect("::1", 5000));
  EXPECT_TRUE(log.contains("InputSender: resolve ::1:5000 failed: "));
  // A failed connect leaves the sender not running.
  EXPECT_FALSE(sender.running());
}

TEST_F(InputSenderTest, ConnectLogsTheDestination) {
  test::LogCapture log;
  ASSERT_TRUE(sender.connect("127.0.0.1", agent.port()));
  EXPECT_TRUE(log.contains("InputSender: connected to 127.0.0.1:" + std::to_string(agent.port()) +
                           " (DSCP=CS7)"));
  EXPECT_NE(sender.local_port(), 0);
}

TEST_F(InputSenderTest, StopClosesOnTheIoContextLogsOnceAndEndsSending) {
  test::LogCapture log;
  connect_with_key();
  sender.send_events({InputEvent::key(true, 0x41, 0x1E, 0, 1)});
  agent.receive_all();
  // The second stop does nothing, so only one "stopped" line appears.
  sender.stop();
  sender.stop();
  // The count is 2 because the key press went out twice.
  EXPECT_EQ(log.count("InputSender: stopped (2 packets sent)"), 1);
  EXPECT_EQ(log.count("InputSender: stopped"), 1);
  // stop posts the socket close to io, so sends are cut off only once it has run here.
  io.run();  // the posted close runs here
  sender.send_events({InputEvent::key(true, 0x41, 0x1E, 0, 2)});
  EXPECT_TRUE(agent.receive_all().empty());
  // Still 2, so the send after the close was not counted.
  EXPECT_EQ(sender.packets_sent(), 2u);
}

TEST(InputSenderStandaloneTest, StopWithoutConnectLogsNothing) {
  test::LogCapture log;
  asio::io_context io;
  {
    InputSender s(io);
    s.stop();
  }
  EXPECT_FALSE(log.contains("InputSender: stopped"));
}

// stat_to_u16 rounds to the nearest integer and clamps to 0..65535. For example 65534.6 becomes
// 65535, 0.5 becomes 1, NaN becomes 0 and infinity becomes 65535.
TEST(InputSenderStatsTest, SixteenBitConversion) {
  struct Case {
    float in;
    std::uint16_t out;
  };
  const Case cases[] = {
      {70000.0f, 65535}, {65535.0f, 65535}, {65534.6f, 65535}, {65534.4f, 65534},
      {0.0f, 0},         {-5.0f, 0},        {0.4f, 0},         {0.5f, 1},
      {599.6f, 600},     {12.49f, 12},      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 65535},
  };
  for (const auto& c : cases)
    EXPECT_EQ(InputSender::stat_to_u16(c.in), c.out) << "value " << c.in;
}

TEST(InputSenderStatsTest, StatsRecordFields) {
  struct Case {
    ClientStats stats;
    std::uint64_t lost;
    bool waiting;
    std::uint16_t loss, rtt, fps, jitter;
    std::uint32_t lost_out;
  };
  // The rows show the mapping: the first ClientStats value goes to rtt as is, the second to loss
  // times 100 capped at 10000 (150 gives 10000), and the third and fourth to fps and jitter times
  // 10 (59.96 gives 600, 1.26 gives 13). lost saturates at 0xFFFFFFFF, as with 1<<33.
  const Case cases[] = {
      {{70000.0f, 2.5f, 59.96f, 1.26f}, 7, true, 250, 65535, 600, 13, 7},
      {{12.4f, 150.0f, 0.0f, 0.0f}, 0, false, 10000, 12, 0, 0, 0},
      {{0.0f, 100.0f, 144.0f, 700.0f}, 1ull << 33, false, 10000, 0, 1440, 7000, 0xFFFFFFFFu},
      {{-1.0f, -3.0f, 7000.0f, 0.04f}, 4294967295ull, true, 0, 0, 65535, 0, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    InputEvent e = InputSender::make_stats_event(c.stats, c.lost, c.waiting);
    auto b = e.to_bytes();
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 8);
    EXPECT_EQ(e.get_u16(12), c.loss);
    EXPECT_EQ(e.get_u16(14), c.rtt);
    EXPECT_EQ(e.get_u16(16), c.fps);
    EXPECT_EQ(e.get_u16(18), c.jitter);
    EXPECT_EQ(e.get_u32(20), c.lost_out);
    // Byte 24 is the waiting flag, and bytes 25..27 stay zero.
    EXPECT_EQ(b[24], c.waiting ? 1 : 0);
    EXPECT_EQ(b[25], 0);
    EXPECT_EQ(b[26], 0);
    EXPECT_EQ(b[27], 0);
  }
}

TEST_F(InputSenderTest, StatsDatagramLeavesOnceWithSequenceAndTimestamp) {
  connect_with_key();
  sender.send_events({InputEvent::motion(1, 1, 0, 1)});
  sender.send_stats(ClientStats{20.0f, 1.5f, 59.96f, 0.5f}, 3, true);
  auto evs = received_events(agent.receive_all());
  ASSERT_EQ(evs.size(), 2u);
  const InputEvent& s = evs[1];
  EXPECT_EQ(s.kind(), kInputClientStats);
  // Stats share the event counter: the motion took 0, so stats get 1. Loss 1.5 becomes 150, rtt
  // stays 20, 59.96 becomes 600, and 0.5 becomes 5.
  EXPECT_EQ(s.sequence(), 1);
  EXPECT_GT(s.timestamp_us(), 0u);
  EXPECT_EQ(s.get_u16(12), 150);
  EXPECT_EQ(s.get_u16(14), 20);
  EXPECT_EQ(s.get_u16(16), 600);
  EXPECT_EQ(s.get_u16(18), 5);
  EXPECT_EQ(s.get_u32(20), 3u);
  EXPECT_EQ(s.bytes[24], 1);
}

}  // namespace
}  // namespace ov
