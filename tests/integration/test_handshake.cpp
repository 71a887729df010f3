// The control-channel handshake and the session controller's connect and
// shutdown against the real agent emulator on loopback.
#include "child_process.h"
#include "log_capture.h"
#include "ports.h"
#include "session/control_channel.h"
#include "session/launcher.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <cstring>

namespace ov {
namespace {

using namespace std::chrono_literals;

// One agent emulator on a free session port, expecting the token s3cret. params() builds matching
// connection parameters; passing a different token provokes a rejection.
struct Agent {
  std::uint16_t port = test::free_session_port();
  std::unique_ptr<test::ChildProcess> proc;

  explicit Agent(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--port", std::to_string(port), "--token", "s3cret"};
    args.insert(args.end(), extra.begin(), extra.end());
    proc = std::make_unique<test::ChildProcess>(OV_AGENT_SIM, args);
    // The emulator must report listening before any handshake is tried.
    EXPECT_FALSE(proc->wait_event("listening", 5s).is_null());
  }
  ConnectionParams params(const std::string& token = "s3cret") const {
    ConnectionParams p;
    p.host = "127.0.0.1";
    p.port = port;
    p.token = token;
    p.codec = 1;
    p.width = 1280;
    p.height = 720;
    p.fps = 120;
    p.bitrate = 25000;
    return p;
  }
};

// Three attempts, 20 ms apart, with 500 ms per step, so failing cases end quickly. The retry
// messages checked below quote these numbers.
HandshakeBudget quick_budget() {
  HandshakeBudget b;
  b.attempts = 3;
  b.retry_pause = 20ms;
  b.step_deadline = 500ms;
  return b;
}

TEST(Handshake, SessionReadyGivesThreeKeysAndAuthCarriesTheParams) {
  Agent agent;
  test::LogCapture log;
  asio::io_context io;
  ControlChannel channel(io);
  SessionKeys keys;
  // On success, each of the three keys is 32 bytes.
  ASSERT_TRUE(channel.handshake(agent.params(), keys, quick_budget())) << log.text();
  EXPECT_EQ(keys.video.size(), 32u);
  EXPECT_EQ(keys.audio.size(), 32u);
  EXPECT_EQ(keys.input.size(), 32u);
  EXPECT_NE(keys.video, keys.audio);
  EXPECT_EQ(log.count("Launcher: local UDP IP = 127.0.0.1 (will be sent to agent)"), 1);
  EXPECT_EQ(log.count("Launcher: TCP handshake complete, session ready (keys: video=32, audio=32, input=32)"), 1);

  // The emulator reports what it parsed from the auth message as a JSON event.
  auto auth = agent.proc->wait_event("auth", 2s);
  ASSERT_FALSE(auth.is_null());
  EXPECT_TRUE(auth["token_ok"].get<bool>());
  EXPECT_EQ(auth["codec"], 1);
  EXPECT_EQ(auth["width"], 1280);
  EXPECT_EQ(auth["height"], 720);
  EXPECT_EQ(auth["fps"], 120);
  EXPECT_EQ(auth["bitrate"], 25000);
  EXPECT_EQ(auth["udp_ip"], "127.0.0.1");
  // Compact, keys in ascending order: the agent saw exactly these keys.
  EXPECT_EQ(auth["keys"], (nlohmann::json{"bitrate", "codec", "fps", "height", "token", "type", "udp_ip", "width"}));
  // The agent reports which keys it issued by fingerprint: they are the ones
  // the client decoded.
  auto ready = agent.proc->wait_event("session_ready", 2s);
  ASSERT_FALSE(ready.is_null());
  // Fingerprints a key as an 8-byte libsodium generic hash written as 16 hex digits. Each snprintf
  // writes two digits plus a terminator, which the next call overwrites; the last terminator lands
  // at out[16].
  auto fp = [](const std::vector<std::uint8_t>& k) {
    unsigned char h[8];
    crypto_generichash(h, sizeof h, k.data(), k.size(), nullptr, 0);
    char out[17];
    for (int i = 0; i < 8; ++i) std::snprintf(out + 2 * i, 3, "%02x", h[i]);
    return std::string(out);
  };
  EXPECT_EQ(ready["key_ids"]["video"], fp(keys.video));
  EXPECT_EQ(ready["key_ids"]["audio"], fp(keys.audio));
  EXPECT_EQ(ready["key_ids"]["input"], fp(keys.input));
  // Neither the token nor a key appears in what the agent reports.
  auto b64 = [](const std::vector<std::uint8_t>& k) {
    // The encoded length includes the terminating NUL, which strlen then trims off.
    std::string out(sodium_base64_encoded_len(k.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), k.data(), k.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
  };
  // Every line the emulator printed is searched for the token and for the video key in base64.
  for (const auto& line : agent.proc->lines()) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos);
    EXPECT_EQ(line.find(b64(keys.video)), std::string::npos);
  }
  channel.close();
}

// Each case starts its own emulator with one misbehaviour. The handshake must fail with one
// specific log line and exactly one error-level line in total.
TEST(Handshake, Rejections) {
  struct Case {
    std::vector<std::string> agent_args;
    std::string token;
    std::string line;
  };
  // Undecodable base64 ends up as an empty key, reported as size 0. A key of the wrong JSON type
  // instead ends in the exception message.
  const Case cases[] = {
      {{}, "wrong", "Launcher: handshake rejected: bad token"},
      {{"--reject", "session expired"}, "s3cret", "Launcher: handshake rejected: session expired"},
      {{"--raw-reply", "{\"type\":\"nope\"}"}, "s3cret", "Launcher: handshake rejected: unknown"},
      {{"--video-key-size", "16"}, "s3cret", "Launcher: invalid video key size 16"},
      {{"--raw-reply", "not json"}, "s3cret", "Launcher: TCP handshake exception: "},
      {{"--raw-reply", "[1,2]"}, "s3cret", "Launcher: TCP handshake exception: "},
      {{"--raw-reply", "{\"type\":\"session_ready\",\"video_key\":5}"}, "s3cret", "Launcher: TCP handshake exception: "},
      {{"--raw-reply", "{\"type\":\"session_ready\",\"video_key\":\"!!notbase64\"}"}, "s3cret",
       "Launcher: invalid video key size 0"},
      {{"--close-after-auth"}, "s3cret", "Launcher: handshake read failed (End of file)"},
      {{"--no-reply"}, "s3cret", "Launcher: handshake read timed out (Connection timed out)"},
  };
  for (const auto& c : cases) {
    Agent agent(c.agent_args);
    test::LogCapture log;
    asio::io_context io;
    ControlChannel channel(io);
    SessionKeys keys;
    EXPECT_FALSE(channel.handshake(agent.params(c.token), keys, quick_budget())) << c.line;
    EXPECT_EQ(log.count(c.line), 1) << log.text();
    EXPECT_EQ(log.count("[error]"), 1) << log.text();
  }
}

// A missing audio key is logged, but the handshake still succeeds and keys.audio is left empty.
TEST(Handshake, MissingAudioKeyWarnsAndGoesOn) {
  Agent agent({"--no-audio-key"});
  test::LogCapture log;
  asio::io_context io;
  ControlChannel channel(io);
  SessionKeys keys;
  EXPECT_TRUE(channel.handshake(agent.params(), keys, quick_budget()));
  EXPECT_EQ(log.count("Launcher: invalid audio key size 0 (expected 32)"), 1);
  EXPECT_TRUE(keys.audio.empty());
}

// Nothing listens on the free port, so every connect is refused. Three attempts produce two retry
// messages, with no pause after the last, and then one final message.
TEST(Handshake, UnreachableAgentRetriesThenGivesUp) {
  const std::uint16_t port = test::free_session_port();
  test::LogCapture log;
  asio::io_context io;
  ControlChannel channel(io);
  SessionKeys keys;
  ConnectionParams p;
  p.host = "127.0.0.1";
  p.port = port;
  p.token = "t";
  EXPECT_FALSE(channel.handshake(p, keys, quick_budget()));
  EXPECT_EQ(log.count("Launcher: TCP connect attempt 1/3 failed: Connection refused — retrying in 20ms"), 1) << log.text();
  EXPECT_EQ(log.count("Launcher: TCP connect attempt 2/3 failed: Connection refused — retrying in 20ms"), 1);
  EXPECT_EQ(log.count("— retrying in"), 2);
  EXPECT_EQ(log.count("Launcher: cannot reach the agent at 127.0.0.1:" + std::to_string(port) +
                      " (Connection refused) — the control port is closed or filtered"),
            1);
}

// A failed lookup is final: there is no connect attempt and no retry.
TEST(Handshake, UnresolvableHostFailsOnce) {
  test::LogCapture log;
  asio::io_context io;
  ControlChannel channel(io);
  SessionKeys keys;
  ConnectionParams p;
  p.host = "no-such-host.invalid";
  p.port = 1;
  p.token = "t";
  EXPECT_FALSE(channel.handshake(p, keys, quick_budget()));
  EXPECT_EQ(log.count("Launcher: DNS resolve no-such-host.invalid:1 "), 1) << log.text();
  EXPECT_EQ(log.count("TCP connect attempt"), 0);
}

// A loopback TCP listener that never accepts and never answers: connects
// complete in the kernel, then nothing comes back.
struct SilentListener {
  int fd = -1;
  std::uint16_t port = 0;
  // Binding port 0 lets the kernel choose a port, and getsockname reads the choice back. The
  // backlog lets connects complete without any accept.
  SilentListener() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd, 8), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~SilentListener() { ::close(fd); }
};

ConnectionParams local_params(std::uint16_t port, const std::string& host = "127.0.0.1") {
  ConnectionParams p;
  p.host = host;
  p.port = port;
  p.token = "t";
  return p;
}

// The read ends at the 300 ms step deadline. aborted() stays false because a timeout, not a quit
// request, ended it.
TEST(HandshakeTimeouts, AnAgentThatNeverAnswersTimesOutAtTheStepDeadline) {
  SilentListener silent;
  test::LogCapture log;
  asio::io_context io;
  ControlChannel channel(io);
  SessionKeys keys;
  HandshakeBudget b = quick_budget();
  b.step_deadline = 300ms;
  EXPECT_FALSE(channel.handshake(local_params(silent.port), keys, b));
  EXPECT_EQ(log.count("Launcher: handshake read timed out (Connection timed out)"), 1) << log.text();
  EXPECT_FALSE(channel.aborted());
  EXPECT_TRUE(keys.video.empty());
}

TEST(HandshakeTimeouts, AHangingNameLookupIsAbandonedAtTheDeadline) {
  // The lookup blocks until the test lets it go, which it does only after
  // the handshake has returned: a handshake that waited for it never would.
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
  };
  // The gate is shared so the resolver, still blocked after handshake returns, keeps it alive. The
  // 60 s wait_for bounds the block if the gate is never opened.
  auto gate = std::make_shared<Gate>();
  std::atomic<int> lookups{0};
  HandshakeBudget b = quick_budget();
  b.step_deadline = 200ms;
  b.resolve = [gate, &lookups](const std::string&, std::uint16_t, std::error_code&) {
    ++lookups;
    std::unique_lock<std::mutex> lock(gate->m);
    gate->cv.wait_for(lock, 60s, [&] { return gate->open; });
    return std::vector<asio::ip::tcp::endpoint>{};
  };
  test::LogCapture log;
  asio::io_context io;
  ControlChannel channel(io);
  SessionKeys keys;
  // Returns after the 200 ms step deadline while the lookup is still waiting on the gate.
  const bool ok = channel.handshake(local_params(1, "slow.example"), keys, b);
  {
    std::lock_guard<std::mutex> lock(gate->m);
    gate->open = true;
  }
  gate->cv.notify_all();
  EXPECT_FALSE(ok);
  // A single lookup shows that the resolve step is not retried after timing out.
  EXPECT_EQ(lookups.load(), 1);
  EXPECT_EQ(log.count("Launcher: DNS resolve slow.example:1 timed out (Connection timed out)"), 1) << log.text();
  EXPECT_EQ(log.count("TCP connect attempt"), 0);
}

TEST(HandshakeTimeouts, TheResolverSeamsAnswerIsUsed) {
  Agent agent;
  HandshakeBudget b = quick_budget();
  const std::uint16_t port = agent.port;
  // The seam receives the host and port unchanged, and the endpoint it returns is the one
  // connected to, so agent.test never needs a real lookup.
  b.resolve = [port](const std::string& host, std::uint16_t p, std::error_code&) {
    EXPECT_EQ(host, "agent.test");
    EXPECT_EQ(p, port);
    return std::vector<asio::ip::tcp::endpoint>{{asio::ip::make_address("127.0.0.1"), port}};
  };
  asio::io_context io;
  ControlChannel channel(io);
  SessionKeys keys;
  ConnectionParams p = agent.params();
  p.host = "agent.test";
  EXPECT_TRUE(channel.handshake(p, keys, b));
  EXPECT_EQ(keys.video.size(), 32u);
}

TEST(HandshakeTimeouts, KeepGoingFalseEndsTheRetriesAndTheWaits) {
  // Fifteen attempts two seconds apart would take half a minute; the quit
  // request after the first failure ends the attempt during the first pause.
  const std::uint16_t port = test::free_session_port();
  struct Case {
    const char* name;
    int allow_polls;  // keep_going answers true this many times
  };
  for (const Case c : {Case{"at the first poll", 0}, Case{"later in the pause", 5}}) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    asio::io_context io;
    ControlChannel channel(io);
    SessionKeys keys;
    HandshakeBudget b;
    b.attempts = 15;
    b.retry_pause = 2000ms;
    b.step_deadline = 500ms;
    int polls = 0;
    // Answers true until the first failed attempt is logged, then true only allow_polls more
    // times. With 0 the first poll in the pause quits; with 5 the sixth poll does.
    b.keep_going = [&] { return log.count("TCP connect attempt 1/15 failed") == 0 || ++polls <= c.allow_polls; };
    EXPECT_FALSE(channel.handshake(local_params(port), keys, b));
    // aborted() separates this case from a timeout. The give-up message never appears, because
    // only one of fifteen attempts ran.
    EXPECT_TRUE(channel.aborted());
    EXPECT_EQ(log.count("TCP connect attempt"), 1) << log.text();
    EXPECT_EQ(log.count("Launcher: connection attempt to 127.0.0.1:" + std::to_string(port) + " cancelled"), 1);
    EXPECT_EQ(log.count("cannot reach the agent"), 0);
  }
}

// The 60 s deadline cannot end the read during the test. keep_going turns false once the auth
// message has been sent, and the waiting read is cancelled.
TEST(HandshakeTimeouts, KeepGoingFalseCancelsAStepInFlight) {
  SilentListener silent;
  test::LogCapture log;
  asio::io_context io;
  ControlChannel channel(io);
  SessionKeys keys;
  HandshakeBudget b = quick_budget();
  b.step_deadline = 60s;  // only the quit request can end the read
  b.keep_going = [&] { return log.count("Launcher: sent auth message") == 0; };
  EXPECT_FALSE(channel.handshake(local_params(silent.port), keys, b));
  EXPECT_TRUE(channel.aborted());
  EXPECT_EQ(log.count("Launcher: handshake read cancelled"), 1) << log.text();
}

// from_control_port sets video_local, audio_local and agent_input to port-3, port-2 and port-1. It
// sets agent_video to port+1, or to the ICE port when one is given (7000 for 5000), and
// agent_audio to port+2. The arithmetic is 16-bit, so 65535 wraps agent_video and agent_audio to 0
// and 1. Control port 2 yields the same plan as 48001.
TEST(PortPlanTest, Table) {
  struct Case {
    std::uint16_t port, ice;
    PortPlan want;
  };
  const Case cases[] = {
      {48001, 0, {47998, 47999, 48000, 48002, 48003}},
      {2, 0, {47998, 47999, 48000, 48002, 48003}},
      {3, 0, {0, 1, 2, 4, 5}},
      {65535, 0, {65532, 65533, 65534, 0, 1}},
      {5000, 7000, {4997, 4998, 4999, 7000, 5002}},
  };
  for (const auto& c : cases) {
    const PortPlan p = PortPlan::from_control_port(c.port, c.ice);
    EXPECT_EQ(p.video_local, c.want.video_local) << c.port;
    EXPECT_EQ(p.audio_local, c.want.audio_local) << c.port;
    EXPECT_EQ(p.agent_input, c.want.agent_input) << c.port;
    EXPECT_EQ(p.agent_video, c.want.agent_video) << c.port;
    EXPECT_EQ(p.agent_audio, c.want.agent_audio) << c.port;
  }
}

}  // namespace
}  // namespace ov
