// Input: time from an SDL input event to its datagram leaving the socket
// (event watch -> capture -> sender -> encrypt -> send), p50/p99.
// Audio: cost per received packet (decrypt + Opus decode + ring push) and
// its parts.
#include "media/audio_ring.h"
#include "media/sdl_input_capture.h"
#include "transport/audio_receive_path.h"
#include "transport/input_sender.h"

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <opus/opus.h>
#include <sodium.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Takes the vector by value, so sorting leaves the caller's samples untouched. Returns 0 when
// there are no samples. With 20000 samples, p99 is index floor(0.99·19999) = 19799.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

// arg 0: motion (one datagram), 1: key press (two datagrams).
void BM_InputEventToDatagram(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);
  // The dummy video driver lets SDL create windows and queue events without a display.
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    state.SkipWithError("SDL_Init failed");
    return;
  }
  SDL_Window* window = SDL_CreateWindow("bench", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
  asio::io_context io;
  // Port 0 lets the OS choose a loopback port. Non-blocking mode makes the drain loop stop once
  // the queue is empty.
  asio::ip::udp::socket agent(io, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0));
  agent.non_blocking(true);
  ov::InputSender sender(io);
  sender.connect("127.0.0.1", agent.local_endpoint().port());
  std::uint8_t key[32];
  // A fresh random key is used each run; the sender encrypts every datagram with it.
  randombytes_buf(key, sizeof key);
  sender.set_key(key, sizeof key);

  ov::SdlInputCapture capture;
  Clock::time_point sent_at;
  // The sample is computed right after SDL_PushEvent returns and uses sent_at. It is therefore
  // only meaningful when this sink runs before SDL_PushEvent returns.
  capture.set_immediate_sink([&](const std::vector<ov::InputEvent>& evs) {
    sender.send_events(evs);
    sent_at = Clock::now();
  });
  capture.start(window);

  SDL_Event e{};
  const bool key_event = state.range(0) == 1;
  if (key_event) {
    e.type = SDL_KEYDOWN;
    e.key.windowID = SDL_GetWindowID(window);
    e.key.keysym.scancode = SDL_SCANCODE_W;
  } else {
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = SDL_GetWindowID(window);
    e.motion.xrel = 3;
    e.motion.yrel = -2;
  }
  std::vector<double> samples;
  samples.reserve(1 << 20);
  std::uint8_t buf[128];
  for (auto _ : state) {
    const auto t0 = Clock::now();
    SDL_PushEvent(&e);
    // Measures the time from before the push to the moment send_events returned, in microseconds.
    samples.push_back(std::chrono::duration<double, std::micro>(sent_at - t0).count());
    // Untimed cleanup: flushing removes the pushed event from SDL's queue, since nothing polls it.
    // The receive loop empties the socket until it would block.
    state.PauseTiming();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    asio::error_code ec;
    while (agent.receive(asio::buffer(buf), 0, ec) > 0 && !ec) {
    }
    state.ResumeTiming();
  }
  state.counters["p50_us"] = percentile(samples, 0.50);
  state.counters["p99_us"] = percentile(samples, 0.99);
  // Total datagrams the sender sent. A key press produces two per event, so this is about twice
  // the iteration count for arg 1.
  state.counters["datagrams"] = static_cast<double>(sender.packets_sent());
  capture.stop();
  sender.stop();
  SDL_DestroyWindow(window);
  SDL_Quit();
}
BENCHMARK(BM_InputEventToDatagram)->Arg(0)->Arg(1)->Iterations(20000);

// Real Opus packets of a tone, with in-band FEC, sealed as audio datagrams.
struct AudioFixture {
  std::uint8_t key[32];
  std::vector<std::vector<std::uint8_t>> datagrams;
  std::vector<std::vector<std::uint8_t>> packets;

  // Each packet encodes 480 stereo frames at 48 kHz (10 ms), so 2000 packets hold 20 s of a 440 Hz
  // tone. Taking t % 48000 keeps the sine argument small without changing the phase.
  explicit AudioFixture(int count = 2000) {
    randombytes_buf(key, sizeof key);
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &err);
    opus_encoder_ctl(enc, OPUS_SET_INBAND_FEC(1));
    opus_encoder_ctl(enc, OPUS_SET_PACKET_LOSS_PERC(10));
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(128000));
    std::uint64_t t = 0;
    for (int f = 0; f < count; ++f) {
      float pcm[960];
      for (int i = 0; i < 480; ++i, ++t) {
        float s = 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(t % 48000) / 48000.0f);
        pcm[2 * i] = pcm[2 * i + 1] = s;
      }
      std::vector<std::uint8_t> pkt(1162);
      int n = opus_encode_float(enc, pcm, 480, pkt.data(), static_cast<opus_int32>(pkt.size()));
      // The buffer is trimmed to the encoded size; an encoder error (negative n) leaves the packet
      // empty.
      pkt.resize(static_cast<std::size_t>(std::max(n, 0)));
      // Layout: a 22-byte header, the ciphertext, then the 16-byte ChaCha20-Poly1305 tag. A
      // 200-byte Opus packet gives a 238-byte datagram. The frame id sits in bytes 4–7 and byte 10
      // is 1. The nonce is the first 10 header bytes padded with zeros, and the whole header is
      // authenticated as additional data.
      std::vector<std::uint8_t> d(22 + pkt.size() + 16, 0);
      const std::uint32_t id = static_cast<std::uint32_t>(f + 1);
      std::memcpy(d.data() + 4, &id, 4);
      d[10] = 1;
      std::uint8_t nonce[12] = {};
      std::memcpy(nonce, d.data(), 10);
      unsigned long long clen = 0;
      crypto_aead_chacha20poly1305_ietf_encrypt(d.data() + 22, &clen, pkt.data(), pkt.size(), d.data(), 22,
                                                nullptr, nonce, key);
      datagrams.push_back(std::move(d));
      packets.push_back(std::move(pkt));
    }
    opus_encoder_destroy(enc);
  }

  // The closure captures its own copy of the key, so it stays usable after the fixture is gone. It
  // rebuilds the nonce from the header and returns false when authentication fails. The output
  // capacity argument is not used.
  ov::AudioDecryptFn decrypt() const {
    std::vector<std::uint8_t> k(key, key + 32);
    return [k](const std::uint8_t* hdr, const std::uint8_t* ct, std::size_t ct_len, std::uint8_t* out,
               std::size_t, std::size_t* out_len) {
      std::uint8_t nonce[12] = {};
      std::memcpy(nonce, hdr, 10);
      unsigned long long n = 0;
      if (crypto_aead_chacha20poly1305_ietf_decrypt(out, &n, nullptr, ct, ct_len, hdr, 22, nonce, k.data()) != 0)
        return false;
      *out_len = static_cast<std::size_t>(n);
      return true;
    };
  }
};

void BM_AudioPacketPath(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);
  AudioFixture fx;
  auto decoder = std::make_shared<ov::OpusAudioDecoder>();
  decoder->initialize(48000, 2);
  ov::AudioRing ring;
  ov::AudioReceivePath path(decoder, fx.decrypt(), [&](const float* pcm, std::uint32_t frames) {
    ring.push(pcm, frames);
    // Clearing above 7000 keeps the ring from filling up, since nothing drains it here.
    if (ring.fill() > 7000) ring.clear();  // stands in for the playback thread
  });
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& d = fx.datagrams[i];
    path.on_datagram(d.data(), d.size());
    // Loops over the datagrams so every iteration decrypts and decodes a real packet.
    i = (i + 1) % fx.datagrams.size();
  }
  state.counters["bytes_per_packet"] = static_cast<double>(fx.datagrams[0].size());
  // Checked after the loop: if no frame was decoded, the whole run is flagged instead of reporting
  // a meaningless time.
  if (path.frames_decoded() == 0) state.SkipWithError("nothing decoded");
}
BENCHMARK(BM_AudioPacketPath);

void BM_AudioDecryptOnly(benchmark::State& state) {
  AudioFixture fx(200);
  auto decrypt = fx.decrypt();
  std::uint8_t out[1200];
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& d = fx.datagrams[i];
    std::size_t n = 0;
    // The ciphertext length includes the 16-byte tag. The 1200-byte output buffer is larger than
    // any packet of at most 1162 bytes.
    benchmark::DoNotOptimize(decrypt(d.data(), d.data() + 22, d.size() - 22, out, sizeof out, &n));
    i = (i + 1) % fx.datagrams.size();
  }
}
BENCHMARK(BM_AudioDecryptOnly);

void BM_OpusDecodeOnly(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);
  AudioFixture fx(2000);
  ov::OpusAudioDecoder dec;
  dec.initialize(48000, 2);
  // 5760 frames per channel is 120 ms at 48 kHz, the longest Opus frame, so any packet fits.
  std::vector<float> pcm(5760 * 2);
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& p = fx.packets[i];
    benchmark::DoNotOptimize(dec.decode(p.data(), p.size(), pcm.data(), 5760, false));
    i = (i + 1) % fx.packets.size();
  }
}
BENCHMARK(BM_OpusDecodeOnly);

void BM_RingPush10ms(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);
  ov::AudioRing ring;
  // 960 floats is 480 stereo frames, the same 10 ms block that one packet decodes to.
  std::vector<float> pcm(960, 0.25f);
  for (auto _ : state) {
    ring.push(pcm.data(), 480);
    if (ring.fill() > 7000) ring.clear();
  }
}
BENCHMARK(BM_RingPush10ms);

}  // namespace
