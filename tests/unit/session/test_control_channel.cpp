// The control channel's write queue: limit, order, failure handling. A tiny
// in-test agent on loopback answers the handshake and then misbehaves.
#include "log_capture.h"
#include "session/control_channel.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <future>

namespace ov {
namespace {

using namespace std::chrono_literals;

// Encodes n bytes of value 7 in the original base64 alphabet; 32 bytes give 44 characters. The
// encoded length counts the terminating zero, which the resize trims.
std::string b64(std::size_t n) {
  std::vector<unsigned char> key(n, 7);
  std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), key.data(), n, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Accepts one client, answers its auth with session_ready, then hands the
// socket to the test.
std::string session_ready(const std::string& pad = {}) {
  // Every pad character adds one byte to the line, which lets the cap test hit an exact length.
  // The line ends in the newline the reader waits for.
  return "{\"audio_key\":\"" + b64(32) + "\",\"input_key\":\"" + b64(32) + "\",\"pad\":\"" + pad +
         "\",\"type\":\"session_ready\",\"video_key\":\"" + b64(32) + "\"}\n";
}

// Port 0 lets the system pick a free loopback port. The thread accepts one client, reads its first
// line, writes the reply while ignoring errors, and then hands the socket over; take blocks until
// that has happened.
class FakeAgent {
 public:
  explicit FakeAgent(std::string reply = session_ready())
      : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    thread_ = std::thread([this, reply] {
      asio::ip::tcp::socket s(io_);
      acceptor_.accept(s);
      std::string buf;
      asio::read_until(s, asio::dynamic_buffer(buf), '\n');
      asio::error_code ignored;
      asio::write(s, asio::buffer(reply), ignored);
      socket_.set_value(std::move(s));
    });
  }
  ~FakeAgent() { thread_.join(); }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  asio::ip::tcp::socket take() { return socket_.get_future().get(); }

 private:
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::promise<asio::ip::tcp::socket> socket_;
  std::thread thread_;
};

// The handshake runs synchronously on io. After it, the work guard keeps io.run busy on runner, so
// the channel's queued writes keep running while the test reads.
struct Client {
  asio::io_context io;
  ControlChannel channel{io};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::thread runner;

  bool connect(std::uint16_t port) {
    ConnectionParams p;
    p.host = "127.0.0.1";
    p.port = port;
    p.token = "t";
    SessionKeys keys;
    if (!channel.handshake(p, keys)) return false;
    // restart lets run() start again after any earlier run of io has finished.
    io.restart();
    guard.emplace(io.get_executor());
    runner = std::thread([this] { io.run(); });
    return true;
  }
  // Waits until everything posted so far has run on the channel's strand.
  void settle() {
    for (int i = 0; i < 50; ++i) std::this_thread::sleep_for(2ms);
  }
  // Closes the channel before releasing the guard and stopping io, so the runner thread can be
  // joined.
  ~Client() {
    channel.close();
    guard.reset();
    io.stop();
    if (runner.joinable()) runner.join();
  }
};

TEST(ControlQueue, MessagesArriveWholeInOrder) {
  FakeAgent agent;
  Client client;
  ASSERT_TRUE(client.connect(agent.port()));
  auto peer = agent.take();
  // Messages are sent without a newline, and each arrives on its own line followed by one.
  for (int i = 0; i < 60; ++i) client.channel.send("{\"n\":" + std::to_string(i) + "}");
  std::string buf;
  for (int i = 0; i < 60; ++i) {
    const std::size_t n = asio::read_until(peer, asio::dynamic_buffer(buf), '\n');
    EXPECT_EQ(buf.substr(0, n), "{\"n\":" + std::to_string(i) + "}\n");
    buf.erase(0, n);
  }
  EXPECT_EQ(client.channel.dropped_total(), 0u);
}

TEST(ControlQueue, FullQueueDropsOldestWaitingMessageAndWarnsAtFirstAndEvery64th) {
  FakeAgent agent;
  Client client;
  ASSERT_TRUE(client.connect(agent.port()));
  auto peer = agent.take();  // never read until the end: the network is blocked
  test::LogCapture log;
  // The peer never reads, so this 64 MiB write cannot finish, and every later send waits in the
  // queue behind it.
  client.channel.send(std::string(64u << 20, 'x'));  // stays in flight
  client.settle();
  for (int i = 1; i <= 64; ++i) client.channel.send("m" + std::to_string(i));
  client.settle();
  // 64 sends make one drop, so the queue holds 63 waiting messages. After 63 more sends, 64 have
  // been dropped, m65 to m127 remain, and the warnings came at total 1 and total 64.
  EXPECT_EQ(client.channel.dropped_total(), 1u);
  EXPECT_EQ(log.count("Launcher: control write queue full — dropped oldest (total=1)"), 1) << log.text();
  for (int i = 65; i <= 64 + 63; ++i) client.channel.send("m" + std::to_string(i));
  client.settle();
  EXPECT_EQ(client.channel.dropped_total(), 64u);
  EXPECT_EQ(log.count("control write queue full"), 2);
  EXPECT_EQ(log.count("(total=64)"), 1);

  // Drain: the big message arrives whole, then the 63 newest small ones in order.
  std::string buf;
  // The 128 MiB limit leaves room for the 64 MiB line, which is 64 MiB plus its newline.
  std::size_t n = asio::read_until(peer, asio::dynamic_buffer(buf, 128u << 20), '\n');
  EXPECT_EQ(n, (64u << 20) + 1);
  buf.erase(0, n);
  for (int i = 65; i <= 127; ++i) {
    n = asio::read_until(peer, asio::dynamic_buffer(buf), '\n');
    EXPECT_EQ(buf.substr(0, n), "m" + std::to_string(i) + "\n");
    buf.erase(0, n);
  }
}

TEST(ControlQueue, SendErrorIsReportedOnceAndClosesTheChannel) {
  FakeAgent agent;
  Client client;
  ASSERT_TRUE(client.connect(agent.port()));
  {
    auto peer = agent.take();
    // Zero linger makes the socket's close at the brace send a reset, so the client's writes fail
    // instead of being buffered.
    peer.set_option(asio::socket_base::linger(true, 0));  // reset, not a clean close
  }
  test::LogCapture log;
  // Sends 1 MiB writes until one fails, at most 20 times. The five sends after that must add no
  // second error line.
  for (int i = 0; i < 20 && !client.channel.send_failed(); ++i) {
    client.channel.send(std::string(1 << 20, 'y'));
    client.settle();
  }
  ASSERT_TRUE(client.channel.send_failed());
  for (int i = 0; i < 5; ++i) client.channel.send("{\"type\":\"request_idr\"}");
  client.settle();
  EXPECT_EQ(log.count("Launcher: control message send error: "), 1) << log.text();
  EXPECT_FALSE(client.channel.is_open());
}

TEST(HandshakeLine, TheReplyLineIsCappedAt64KiB) {
  // The reply length with an empty pad. A pad of cap minus base makes the whole line, newline
  // included, exactly kMaxControlLineBytes long.
  const std::size_t base = session_ready().size();
  struct Case {
    const char* name;
    std::string reply;
    bool ok;
  };
  const Case cases[] = {
      {"exactly at the cap", session_ready(std::string(kMaxControlLineBytes - base, 'p')), true},
      {"one byte over", session_ready(std::string(kMaxControlLineBytes - base + 1, 'p')), false},
      // Without any line feed: must fail at the cap, not wait for the deadline
      // while the buffer grows.
      {"a megabyte without a line feed", std::string(1u << 20, 'x'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAgent agent(c.reply);
    test::LogCapture log;
    asio::io_context io;
    ControlChannel channel(io);
    ConnectionParams p;
    p.host = "127.0.0.1";
    p.port = agent.port();
    p.token = "t";
    SessionKeys keys;
    HandshakeBudget b;
    b.attempts = 1;
    // The read is allowed 20 seconds, and no "timed out" line may appear, so a quick failure can
    // only come from the cap.
    b.step_deadline = 20s;  // only the cap can end the read early
    EXPECT_EQ(channel.handshake(p, keys, b), c.ok) << log.text();
    EXPECT_EQ(channel.oversized_lines(), c.ok ? 0u : 1u);
    EXPECT_EQ(log.count("Launcher: control line longer than 65536 bytes dropped (total=1)"), c.ok ? 0 : 1);
    EXPECT_EQ(log.count("timed out"), 0);
    agent.take();
  }
}

// Only padded, original-alphabet base64 decodes. Empty input, characters outside the alphabet, the
// URL-safe alphabet, a missing pad ("AAA") and an embedded space all return empty.
TEST(KeyDecoding, StandardBase64Only) {
  EXPECT_EQ(decode_key_base64(b64(32)).size(), 32u);
  EXPECT_EQ(decode_key_base64(b64(16)).size(), 16u);
  EXPECT_TRUE(decode_key_base64("").empty());
  EXPECT_TRUE(decode_key_base64("not base64!").empty());
  // URL-safe alphabet and missing padding are not the original variant.
  EXPECT_TRUE(decode_key_base64("-_-_").empty());
  EXPECT_TRUE(decode_key_base64("AAA").empty());
  EXPECT_TRUE(decode_key_base64("AA AA").empty());
}

}  // namespace
}  // namespace ov
