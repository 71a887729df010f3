// Per-packet cost of the video receive path (Depacketizer::on_packet: header
// checks, decrypt, reassembly, delivery) against the bare AEAD decrypt of the
// same packets, and the cost of XOR repair per frame.
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <spdlog/spdlog.h>

#include <array>
#include <cstring>
#include <vector>

#include "platform/allocator.h"
#include "session/stats_reporter.h"
#include "transport/depacketizer.h"
#include "transport/fec.h"

namespace {

// Deterministic key shared by the packet builder and every decrypting benchmark, so each sealed
// packet opens with the same key inside the measured loops.
std::array<std::uint8_t, 32> bench_key() {
  std::array<std::uint8_t, 32> k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 11 + 3);
  return k;
}

// Header fields are stored in host byte order and bytes 13 to 21 stay zero; the whole 22-byte
// header is the associated data, so it is authenticated but travels in clear.
std::vector<std::uint8_t> make_packet(std::uint32_t frame, std::uint16_t index, std::uint16_t count, bool key,
                                      std::size_t payload_bytes, const std::array<std::uint8_t, 32>& k) {
  // Layout: the 22-byte header, then the ChaCha20-Poly1305 ciphertext of the payload and its
  // 16-byte tag, so the buffer is 22 + payload_bytes + 16 bytes long.
  std::vector<std::uint8_t> out(22 + payload_bytes + 16);
  std::uint8_t* h = out.data();
  const std::uint32_t word0 = frame * 4096u + index;
  std::memcpy(h, &word0, 4);  // little-endian host
  std::memcpy(h + 4, &frame, 4);
  std::memcpy(h + 8, &index, 2);
  std::memcpy(h + 10, &count, 2);
  h[12] = key ? 1 : 0;
  std::vector<std::uint8_t> payload(payload_bytes);
  // Payload bytes depend on the frame id, so packets of different frames carry different content.
  for (std::size_t i = 0; i < payload_bytes; ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + frame);
  // The nonce is the header's first 10 bytes zero-padded to 12; these include the frame and index
  // fields, so every (frame, index) pair gets its own nonce.
  std::uint8_t nonce[12] = {};
  std::memcpy(nonce, h, 10);
  unsigned long long clen = 0;
  // The ciphertext length written to clen is not needed because the buffer was sized exactly
  // beforehand.
  crypto_aead_chacha20poly1305_ietf_encrypt(out.data() + 22, &clen, payload.data(), payload.size(), h, 22, nullptr,
                                            nonce, k.data());
  return out;
}

// A stream of frames of `packets` full-size packets each, first one a keyframe.
std::vector<std::vector<std::uint8_t>> make_stream(std::uint32_t frames, std::uint16_t packets) {
  // Frames are numbered from 1 and packets from 0. Callers pass 2048 / packets + 1 frames, so the
  // stream holds at least 2048 packets; for 54 packets that is 38 frames, 2052 packets.
  const auto k = bench_key();
  std::vector<std::vector<std::uint8_t>> out;
  out.reserve(frames * packets);
  for (std::uint32_t f = 1; f <= frames; ++f) {
    for (std::uint16_t i = 0; i < packets; ++i) out.push_back(make_packet(f, i, packets, f == 1, 1162, k));
  }
  return out;
}

// Decrypts one and the same packet in every iteration, so it stays in cache; BM_AeadDecryptStream
// measures the same work over a whole stream.
void BM_AeadDecrypt(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init");
  const auto k = bench_key();
  const auto pkt = make_packet(1, 0, 1, true, 1162, k);
  std::uint8_t nonce[12] = {};
  // The nonce is rebuilt exactly as make_packet built it, from the header's first 10 bytes; any
  // other nonce makes the decrypt fail.
  std::memcpy(nonce, pkt.data(), 10);
  std::vector<std::uint8_t> out(1226);
  for (auto _ : state) {
    unsigned long long n = 0;
    const int rc = crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &n, nullptr, pkt.data() + 22, pkt.size() - 22,
                                                             pkt.data(), 22, nonce, k.data());
    // Keeping rc and the output buffer observable stops the compiler from dropping a decrypt whose
    // result is never read.
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(out.data());
  }
  // Only the 1162 payload bytes per packet are counted, not header or tag, so this throughput
  // compares directly with the depacketizer benchmark's.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1162);
}
BENCHMARK(BM_AeadDecrypt);

// The bare decrypt over the very packets the depacketizer benchmark walks
// through (same memory footprint, same order): the fair baseline for it.
void BM_AeadDecryptStream(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init");
  const auto packets = static_cast<std::uint16_t>(state.range(0));
  // Same frame count as BM_DepacketizerOnPacket, so both walk an identical set of packets.
  const auto stream = make_stream(2048 / packets + 1, packets);
  const auto k = bench_key();
  std::vector<std::uint8_t> out(1226);
  std::size_t next = 0;
  for (auto _ : state) {
    // Wraps to the first packet after the last one, so long runs replay the stream in the same
    // order.
    if (next == stream.size()) next = 0;
    const auto& p = stream[next++];
    std::uint8_t nonce[12] = {};
    std::memcpy(nonce, p.data(), 10);
    unsigned long long n = 0;
    const int rc = crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &n, nullptr, p.data() + 22, p.size() - 22,
                                                             p.data(), 22, nonce, k.data());
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1162);
}
BENCHMARK(BM_AeadDecryptStream)->Arg(1)->Arg(8)->Arg(54)->Arg(64);

void BM_DepacketizerOnPacket(benchmark::State& state) {
  ov::tune_allocator_for_streaming();  // as the client does at start-up
  const auto packets = static_cast<std::uint16_t>(state.range(0));
  const std::uint32_t frames = 2048 / packets + 1;
  const auto stream = make_stream(frames, packets);
  const auto k = bench_key();
  const asio::ip::udp::endpoint from(asio::ip::make_address_v4("127.0.0.1"), 48002);
  std::uint64_t delivered_bytes = 0;
  // Each depacketizer gets a new Decryption holding the bench key, and its sink adds each
  // delivered frame's size to delivered_bytes, which is captured by reference and outlives every
  // instance.
  auto fresh = [&] {
    auto dec = ov::Decryption::create();
    dec->set_key(k.data(), k.size());
    auto d = std::make_unique<ov::Depacketizer>(std::move(dec), nullptr);
    d->set_frame_sink([&](std::uint32_t, std::vector<std::uint8_t>&& bytes, bool) { delivered_bytes += bytes.size(); });
    return d;
  };
  // Logging is turned off before the loop so log calls from the receive path cost nothing in the
  // timing.
  spdlog::set_level(spdlog::level::off);
  auto depack = fresh();
  std::size_t next = 0;
  for (auto _ : state) {
    // At the end of the stream a new depacketizer replaces the old one, so each pass feeds its
    // frame ids to an instance that has seen none of them; building it is kept out of the timing.
    if (next == stream.size()) {
      state.PauseTiming();
      depack = fresh();
      next = 0;
      state.ResumeTiming();
    }
    const auto& p = stream[next++];
    depack->on_packet(p.data(), p.size(), from);
  }
  benchmark::DoNotOptimize(delivered_bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 1162);
  // Reports in megabytes how many frame bytes reached the sink, next to the per-packet timing.
  state.counters["delivered_MB"] = static_cast<double>(delivered_bytes) / 1e6;
}
BENCHMARK(BM_DepacketizerOnPacket)->Arg(1)->Arg(8)->Arg(54)->Arg(64);  // 54: 1080p60 at 30 Mbit/s

// One XOR repair per parity group of a frame of `packets` packets.
void BM_XorRepairFrame(benchmark::State& state) {
  const auto packets = static_cast<std::uint16_t>(state.range(0));
  ov::FrameState frame;
  frame.frame_id = 1;
  frame.packet_count = packets;
  frame.packets.resize(packets);
  frame.received.assign(packets, true);
  frame.received_count = packets;
  for (std::uint16_t i = 0; i < packets; ++i) {
    frame.packets[i].resize(1162);
    for (std::size_t b = 0; b < 1162; ++b) frame.packets[i][b] = static_cast<std::uint8_t>(b * 3 + i);
  }
  // One parity packet per group of 8, the XOR of its members; the last group may be shorter. For
  // example 8 packets give 1 group, 64 give 8, 256 give 32.
  for (std::size_t g = 0; g * 8 < packets; ++g) {
    std::vector<std::uint8_t> parity(1162, 0);
    for (std::size_t i = g * 8; i < std::min<std::size_t>(packets, g * 8 + 8); ++i) {
      for (std::size_t b = 0; b < 1162; ++b) parity[b] ^= frame.packets[i][b];
    }
    // Each parity entry is tagged with 0x80 combined with its group index.
    frame.fec.emplace_back(static_cast<std::uint8_t>(0x80 | g), std::move(parity));
  }
  spdlog::set_level(spdlog::level::off);
  std::uint64_t pending = 0;
  for (auto _ : state) {
    // Lose the first packet of every group, then rebuild them all.
    for (std::size_t g = 0; g * 8 < packets; ++g) {
      // Flag, bytes and received count are all cleared together, so the frame looks as if that
      // packet never arrived.
      frame.received[g * 8] = false;
      frame.packets[g * 8].clear();
      --frame.received_count;
    }
    // The returned count is kept alive but not checked.
    const std::size_t rebuilt = ov::xor_repair(frame, pending);
    benchmark::DoNotOptimize(rebuilt);
  }
  // One item is one frame's repair pass.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_XorRepairFrame)->Arg(8)->Arg(64)->Arg(256);

}  // namespace

namespace {

// The stats reporter's per-packet sample (loss and jitter windows, two short
// locks), called once for every stored video packet.
void BM_StatsOnVideoPacket(benchmark::State& state) {
  // The io_context is never run; only the synchronous per-packet call is timed.
  asio::io_context io;
  auto reporter = std::make_shared<ov::StatsReporter>(io);
  std::uint32_t frame = 1;
  std::uint16_t index = 0;
  for (auto _ : state) {
    reporter->on_video_packet(frame, 54);
    // The index only counts calls: every 54 calls the frame id advances, matching a 54-packet
    // frame.
    if (++index == 54) {
      index = 0;
      ++frame;
    }
  }
  // Reading a result after the loop keeps the samples from being optimised away.
  benchmark::DoNotOptimize(reporter->latest_loss_pct());
}
BENCHMARK(BM_StatsOnVideoPacket);

}  // namespace
