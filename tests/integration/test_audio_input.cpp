// The audio receive path with the SDL player, and the input sender, against
// the real agent emulator on loopback: the emulator's tone must come out of
// SDL's disk audio driver at its frequency, and every input event must reach
// the emulator decrypted, state events twice.
#include "child_process.h"
#include "log_capture.h"
#include "ports.h"
#include "media/sdl_audio_player.h"
#include "media_doubles.h"
#include "session/launcher.h"
#include "session/control_channel.h"
#include "transport/audio_receive_path.h"
#include "transport/input_sender.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace ov {
namespace {

using namespace std::chrono_literals;

// Launches the emulator on a free port, runs a real control handshake to obtain the session keys,
// and waits until the emulator reports its audio and input sides ready. port is initialised before
// the constructor body runs, because the body uses it.
struct Agent {
  std::uint16_t port = test::free_session_port();
  std::unique_ptr<test::ChildProcess> proc;
  SessionKeys keys;
  asio::io_context io;
  std::unique_ptr<ControlChannel> channel;

  explicit Agent(std::vector<std::string> extra = {}) {
    // This token must match p.token below, or the handshake fails.
    std::vector<std::string> args = {"--port", std::to_string(port), "--token", "t0ken"};
    args.insert(args.end(), extra.begin(), extra.end());
    proc = std::make_unique<test::ChildProcess>(OV_AGENT_SIM, args);
    EXPECT_FALSE(proc->wait_event("listening", 5s).is_null());
    ConnectionParams p;
    p.host = "127.0.0.1";
    p.port = port;
    p.token = "t0ken";
    HandshakeBudget budget;
    budget.attempts = 3;
    budget.retry_pause = 20ms;
    budget.step_deadline = 1000ms;
    channel = std::make_unique<ControlChannel>(io);
    // handshake fills keys; the tests then take keys.audio and keys.input from it.
    EXPECT_TRUE(channel->handshake(p, keys, budget));
    // The emulator's audio and input sides take the session's keys.
    EXPECT_FALSE(proc->wait_event("audio_ready", 2s).is_null());
    EXPECT_FALSE(proc->wait_event("input_ready", 2s).is_null());
  }
  // The channel is closed in the destructor body, which runs before any member is destroyed.
  ~Agent() { channel->close(); }
  // Audio is the control port plus 2 and input the control port minus 1; the session test below
  // checks the same plus-2 offset for audio.
  std::uint16_t audio_port() const { return static_cast<std::uint16_t>(port + 2); }
  std::uint16_t input_port() const { return static_cast<std::uint16_t>(port - 1); }
};

// Decrypts with ChaCha20-Poly1305 IETF. The 12-byte nonce is the first 10 header bytes followed by
// zeros, and the full 22-byte header is the associated data. The key is captured by value, so the
// callback keeps its own copy.
AudioDecryptFn decrypt_with(const std::vector<std::uint8_t>& key) {
  return [key](const std::uint8_t* hdr, const std::uint8_t* ct, std::size_t ct_len, std::uint8_t* out,
               std::size_t cap, std::size_t* out_len) {
    // Rejects a key that is not 32 bytes, a ciphertext shorter than the 16-byte tag, or plaintext
    // that would not fit cap. ct_len is checked first, so ct_len - 16 cannot wrap.
    if (key.size() != 32 || ct_len < 16 || ct_len - 16 > cap) return false;
    std::uint8_t nonce[12] = {};
    std::memcpy(nonce, hdr, 10);
    unsigned long long n = 0;
    if (crypto_aead_chacha20poly1305_ietf_decrypt(out, &n, nullptr, ct, ct_len, hdr, 22, nonce, key.data()) != 0)
      return false;
    *out_len = static_cast<std::size_t>(n);
    return true;
  };
}

// Median period between upward zero crossings, over the non-silent output.
double measured_frequency(const std::vector<float>& interleaved) {
  std::vector<std::size_t> ups;
  // Steps by 2 over interleaved stereo, so only the first channel is read; ups holds frame
  // indices.
  for (std::size_t i = 2; i < interleaved.size(); i += 2)
    if (interleaved[i - 2] < 0.0f && interleaved[i] >= 0.0f && interleaved[i] - interleaved[i - 2] > 0.01f)
      ups.push_back(i / 2);
  // Fewer than 10 crossings returns 0, which fails every EXPECT_NEAR on a frequency.
  if (ups.size() < 10) return 0.0;
  std::vector<std::size_t> gaps;
  for (std::size_t i = 1; i < ups.size(); ++i) gaps.push_back(ups[i] - ups[i - 1]);
  std::sort(gaps.begin(), gaps.end());
  double sum = 0;
  std::size_t n = 0;
  // Averages the middle half of the sorted gaps, which drops the outliers around lost or concealed
  // audio. Ten crossings give 9 gaps, and indices 2 to 5 are averaged, so n is never 0.
  for (std::size_t i = gaps.size() / 4; i < gaps.size() * 3 / 4; ++i, ++n) sum += static_cast<double>(gaps[i]);
  // A 1000 Hz tone at 48 kHz has gaps of about 48 frames, and 48000 / 48 gives 1000.
  return 48000.0 / (sum / static_cast<double>(n));
}

// Probes the emulator's audio port from a local socket and feeds every
// datagram that comes back into the receive path for `duration`.
void receive_audio(Agent& agent, AudioReceivePath& path, std::chrono::milliseconds duration,
                   const std::vector<std::uint8_t>& token_key) {
  asio::io_context io;
  asio::ip::udp::socket sock(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
  // The probe is "OVP1" followed by the first 8 bytes of the audio key; the rejection test flips
  // byte 0 so the probe carries wrong bytes.
  std::vector<std::uint8_t> probe = {'O', 'V', 'P', '1'};
  probe.insert(probe.end(), token_key.begin(), token_key.begin() + 8);
  const asio::ip::udp::endpoint target(asio::ip::address_v4::loopback(), agent.audio_port());
  sock.send_to(asio::buffer(probe), target);
  // Non-blocking, so the loop ends at the deadline even when no datagrams arrive.
  sock.non_blocking(true);
  std::uint8_t buf[2048];
  const auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until) {
    asio::ip::udp::endpoint from;
    asio::error_code ec;
    const std::size_t n = sock.receive_from(asio::buffer(buf), from, 0, ec);
    if (ec == asio::error::would_block) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    // An ASSERT inside a void helper only returns from the helper; the calling test carries on.
    ASSERT_FALSE(ec) << ec.message();
    path.on_datagram(buf, n);
  }
}

// Reads the disk driver's file as native floats; a trailing partial float is dropped.
std::vector<float> read_floats(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> out(raw.size() / sizeof(float));
  std::memcpy(out.data(), raw.data(), out.size() * sizeof(float));
  return out;
}

class AudioToDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkstemp rewrites the XXXXXX in path in place. The file is closed at once, because only its
    // name is handed to SDL.
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // Set before the player initialises, so SDL opens the disk driver and writes to this file.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path, 1);
  }
  void TearDown() override {
    std::remove(path);
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
  }
  // A writable array, because mkstemp modifies it.
  char path[64] = "/tmp/ov_audio_it_XXXXXX";
};

TEST_F(AudioToDisk, TheAgentsToneIsPlayedAtItsFrequency) {
  Agent agent({"--audio-tone", "1000"});
  auto decoder = std::make_shared<OpusAudioDecoder>();
  ASSERT_TRUE(decoder->initialize(48000, 2));
  {
    // The player and the path are destroyed at the end of this block, before the file is read.
    SdlAudioPlayer player;
    ASSERT_TRUE(player.initialize(0, 0));
    ASSERT_TRUE(player.start());
    AudioReceivePath path(decoder, decrypt_with(agent.keys.audio),
                          [&](const float* pcm, std::uint32_t frames) { player.push(pcm, frames); });
    receive_audio(agent, path, 800ms, agent.keys.audio);
    player.stop();
    EXPECT_GE(path.frames_decoded(), 50u);
    EXPECT_EQ(path.decrypt_failures(), 0u);
    EXPECT_EQ(path.late(), 0u);
  }
  EXPECT_FALSE(agent.proc->wait_event("audio_started", 1s).is_null());
  const auto samples = read_floats(path);
  // More than 24000 floats, which is 12000 stereo frames, a quarter of a second at 48 kHz.
  ASSERT_GT(samples.size(), 48000u / 2);
  EXPECT_NEAR(measured_frequency(samples), 1000.0, 10.0);
  const float peak = *std::max_element(samples.begin(), samples.end());
  EXPECT_GT(peak, 0.3f);
}

// The whole audio pipeline as the session controller builds it: the
// handshake's audio key, the audio ports derived from the control port, the
// probe, decryption, Opus and the SDL player. A wrong port or key anywhere
// leaves the player silent and fails the test.
TEST_F(AudioToDisk, TheSessionControllerPlaysTheAgentsTone) {
  const std::uint16_t port = test::free_session_port();
  test::ChildProcess agent(OV_AGENT_SIM, {"--port", std::to_string(port), "--token", "tok", "--audio-tone", "1200",
                                          "--video-source", "synthetic", "--video-packets", "1"});
  ASSERT_FALSE(agent.wait_event("listening", 5s).is_null());
  test::FrameLog frames;
  LauncherComponents c;
  // Video uses recording and pass-through test doubles; only the audio pipeline is real.
  c.make_renderer = [&frames] { return std::make_unique<test::RecordingRenderer>(frames); };
  c.make_decoder = [&frames] { return std::make_unique<test::PassThroughDecoder>(frames); };
  c.audio = true;
  c.input = false;
  std::uint64_t decoded = 0;
  {
    Launcher launcher(std::move(c));
    ConnectionParams p;
    p.host = "127.0.0.1";
    p.port = port;
    p.token = "tok";
    ASSERT_TRUE(launcher.connect(p, nullptr));
    ASSERT_NE(launcher.audio_path(), nullptr) << "audio pipeline did not start";
    // The local audio port is the control port minus 2, and the agent's audio port is the control
    // port plus 2.
    EXPECT_EQ(launcher.ports().audio_local, port - 2);
    EXPECT_EQ(launcher.ports().agent_audio, port + 2);
    const auto started = agent.wait_event("audio_started", 3s);
    ASSERT_FALSE(started.is_null()) << "the agent never accepted the audio probe";
    std::this_thread::sleep_for(900ms);
    decoded = launcher.audio_path()->frames_decoded();
    EXPECT_EQ(launcher.audio_path()->decrypt_failures(), 0u) << "wrong audio key";
    // Shut down inside the block, so the player has stopped before the file is read after it.
    launcher.shutdown();
  }
  EXPECT_GE(decoded, 30u);
  const auto samples = read_floats(path);
  ASSERT_GT(samples.size(), 48000u / 4) << "the player was not fed";
  EXPECT_NEAR(measured_frequency(samples), 1200.0, 12.0);
}

TEST_F(AudioToDisk, LossIsConcealedAndTheToneSurvives) {
  // Loss and seed options make the emulator drop audio packets, so concealment has something to
  // cover.
  Agent agent({"--audio-tone", "750", "--audio-loss", "15", "--audio-seed", "7"});
  auto decoder = std::make_shared<OpusAudioDecoder>();
  ASSERT_TRUE(decoder->initialize(48000, 2));
  std::uint64_t concealed = 0;
  {
    SdlAudioPlayer player;
    ASSERT_TRUE(player.initialize(0, 0));
    ASSERT_TRUE(player.start());
    AudioReceivePath path(decoder, decrypt_with(agent.keys.audio),
                          [&](const float* pcm, std::uint32_t frames) { player.push(pcm, frames); });
    receive_audio(agent, path, 800ms, agent.keys.audio);
    player.stop();
    concealed = path.concealed();
  }
  // Concealment must have run, and the measured frequency must still land within 10 Hz.
  EXPECT_GT(concealed, 0u);
  EXPECT_NEAR(measured_frequency(read_floats(path)), 750.0, 10.0);
}

TEST(AudioProbe, AProbeWithTheWrongTokenIsRejectedAndNothingIsSent) {
  Agent agent;
  auto wrong = agent.keys.audio;
  wrong[0] ^= 0xFF;
  auto decoder = std::make_shared<OpusAudioDecoder>();
  ASSERT_TRUE(decoder->initialize(48000, 2));
  // A null sink, because no audio is expected to get through.
  AudioReceivePath path(decoder, decrypt_with(agent.keys.audio), nullptr);
  receive_audio(agent, path, 300ms, wrong);
  // Not a single datagram came back for the rejected probe.
  EXPECT_EQ(path.packets(), 0u);
  auto rej = agent.proc->wait_event("audio_probe_rejected", 1s);
  ASSERT_FALSE(rej.is_null());
  // Exactly one rejected probe was counted.
  EXPECT_EQ(rej["total"], 1);
}

class InputToAgent : public ::testing::Test {
 protected:
  std::vector<nlohmann::json> wait_inputs(std::size_t n) {
    // Waits for at least n events, then pauses so that any surplus event arrives and the size
    // check catches it.
    agent.proc->wait_until([&] { return agent.proc->events("input").size() >= n; }, 3s);
    std::this_thread::sleep_for(100ms);  // nothing more should come
    return agent.proc->events("input");
  }
  Agent agent;
  asio::io_context io;
};

TEST_F(InputToAgent, EventsArriveDecryptedStateEventsTwice) {
  InputSender sender(io);
  ASSERT_TRUE(sender.connect("127.0.0.1", agent.input_port()));
  ASSERT_TRUE(sender.set_key(agent.keys.input.data(), agent.keys.input.size()));
  // Five events go out: key down, motion, button state, wheel and key up.
  sender.send_events({InputEvent::key(true, 0x27, 0x4D, kKeyFlagE0, 11),
                      InputEvent::motion(40000, -7, kMouseLeft, 12),
                      InputEvent::button_state(kMouseLeft | kMouseMiddle, 13),
                      InputEvent::wheel(-240, 14),
                      InputEvent::key(false, 0x27, 0x4D, kKeyFlagE0 | kKeyFlagBreak, 15)});
  sender.send_keyframe_request();
  sender.send_stats(ClientStats{33.0f, 2.5f, 59.96f, 1.26f}, 9, true);

  const auto evs = wait_inputs(12);
  ASSERT_EQ(evs.size(), 12u);
  struct Want {
    int kind, seq;
  };
  // Pairs of kind and sequence number. Key, button-state, wheel and key-up events and the keyframe
  // request come twice with one seq; motion and stats come once. seq counts logical events, 0 to
  // 6.
  const Want order[] = {{3, 0}, {3, 0}, {0, 1}, {1, 2}, {1, 2}, {2, 3}, {2, 3}, {4, 4}, {4, 4}, {7, 5}, {7, 5}, {8, 6}};
  for (std::size_t i = 0; i < evs.size(); ++i) {
    EXPECT_EQ(evs[i]["kind"], order[i].kind) << i;
    EXPECT_EQ(evs[i]["seq"], order[i].seq) << i;
  }
  EXPECT_EQ(evs[0], evs[1]) << "a state event is sent twice, identical";
  EXPECT_EQ(evs[0]["vkey"], 0x27);
  EXPECT_EQ(evs[0]["scan"], 0x4D);
  EXPECT_EQ(evs[0]["flags"], 2);
  EXPECT_EQ(evs[0]["ts"], 11);
  // dx of 40000 arrives clamped to the int16 maximum, 32767.
  EXPECT_EQ(evs[2]["dx"], 32767);
  EXPECT_EQ(evs[2]["dy"], -7);
  EXPECT_EQ(evs[2]["buttons"], 1);
  // Left plus middle arrives as 5.
  EXPECT_EQ(evs[3]["buttons"], 5);
  EXPECT_EQ(evs[5]["wheel"], -240);
  // The key-up with E0 and Break arrives as flags 3, where key-down with E0 alone was 2.
  EXPECT_EQ(evs[7]["flags"], 3);
  const auto& st = evs[11];
  // Loss 2.5 arrives as 250; fps 59.96 arrives as 600 (599.6 rounded); jitter 1.26 arrives as 13
  // (12.6 rounded).
  EXPECT_EQ(st["loss"], 250);
  EXPECT_EQ(st["rtt"], 33);
  EXPECT_EQ(st["fps"], 600);
  EXPECT_EQ(st["jitter"], 13);
  EXPECT_EQ(st["lost_frames"], 9);
  EXPECT_EQ(st["waiting_for_keyframe"], 1);
  for (const auto& e : evs) EXPECT_FALSE(e.contains("tail_nonzero"));
  EXPECT_TRUE(agent.proc->events("input_rejected").empty());
  // Twelve packets, one for each copy the emulator received.
  EXPECT_EQ(sender.packets_sent(), 12u);
}

TEST_F(InputToAgent, AWrongKeyIsRejectedAndCounted) {
  InputSender sender(io);
  ASSERT_TRUE(sender.connect("127.0.0.1", agent.input_port()));
  auto wrong = agent.keys.input;
  // A single flipped bit is enough to make every packet fail authentication.
  wrong[5] ^= 0x01;
  ASSERT_TRUE(sender.set_key(wrong.data(), wrong.size()));
  sender.send_events({InputEvent::motion(1, 1, 0, 1), InputEvent::key(true, 0x41, 0x1E, 0, 2)});
  // Waits for the third rejection: the motion event is sent once and the key event twice, giving
  // three packets.
  auto last = agent.proc->wait_event("input_rejected", 3s, 3);
  ASSERT_FALSE(last.is_null());
  EXPECT_EQ(last["total"], 3);
  EXPECT_EQ(last["reason"], "auth");
  EXPECT_TRUE(agent.proc->events("input").empty());
}

}  // namespace
}  // namespace ov
