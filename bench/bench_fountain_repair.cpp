// Cost of fountain repair: the depacketizer's repair pass (repair_frame, as
// on_packet runs it, through the FountainCodec seam) against Wirehair's own
// decode + recover of the same blocks in the same order, in the same run.
// A 54-packet frame (about 62 KB: a 720p frame at a high bit rate) with 2, 5
// and 10 packets missing, plus a 130-packet keyframe with 15 missing.
// Counters: p50/p99 of one frame's repair in thread CPU time (cpu_p99_us: the
// work the receive strand does, what must stay far below a frame interval)
// and in wall time (wall_p99_us, which includes preemption on a busy machine).
#include <benchmark/benchmark.h>
#include <wirehair/wirehair.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

#include "transport/fec.h"
#include "transport/fountain_codec.h"

namespace {

constexpr std::size_t kBlock = ov::kFecBlockBytes;

struct Case {
  std::uint16_t count;
  std::vector<std::uint16_t> missing;
  std::vector<std::vector<std::uint8_t>> packets;  // data packets (last one shorter)
  std::vector<std::vector<std::uint8_t>> symbols;  // repair blocks count + 0 ...
};

Case make_case(std::uint16_t count, std::uint16_t lost) {
  Case c;
  c.count = count;
  // Spread over the frame, never the last packet (its length would differ).
  for (std::uint16_t k = 0; k < lost; ++k) c.missing.push_back(static_cast<std::uint16_t>(k * (count - 1) / lost));
  c.packets.resize(count);
  for (std::uint16_t i = 0; i < count; ++i) {
    c.packets[i].resize(i + 1 == count ? 600 : kBlock);
    for (std::size_t b = 0; b < c.packets[i].size(); ++b) c.packets[i][b] = static_cast<std::uint8_t>(b * 13 + i * 7);
  }
  std::vector<std::uint8_t> message(count * kBlock, 0);
  for (std::uint16_t i = 0; i < count; ++i) std::memcpy(message.data() + i * kBlock, c.packets[i].data(), c.packets[i].size());
  wirehair_init();
  WirehairCodec enc = wirehair_encoder_create(nullptr, message.data(), message.size(), kBlock);
  // Two spare symbols: the decoder sometimes needs a block more than N.
  for (std::uint32_t k = 0; k < lost + 2u; ++k) {
    std::vector<std::uint8_t> block(kBlock);
    std::uint32_t written = 0;
    wirehair_encode(enc, count + k, block.data(), kBlock, &written);
    c.symbols.push_back(std::move(block));
  }
  wirehair_free(enc);
  return c;
}

ov::FrameState make_state(const Case& c) {
  ov::FrameState st;
  st.frame_id = 1;
  st.packet_count = c.count;
  st.packets.resize(c.count);
  st.received.assign(c.count, false);
  for (std::uint16_t i = 0; i < c.count; ++i) {
    if (std::find(c.missing.begin(), c.missing.end(), i) != c.missing.end()) continue;
    st.packets[i] = c.packets[i];
    st.received[i] = true;
    ++st.received_count;
  }
  for (std::size_t k = 0; k < c.symbols.size(); ++k) st.fec.emplace_back(static_cast<std::uint8_t>(k), c.symbols[k]);
  return st;
}

double thread_cpu_us() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Per-frame samples: wall and thread-CPU microseconds.
struct Samples {
  std::vector<double> wall, cpu;
  Samples() {
    wall.reserve(1 << 16);
    cpu.reserve(1 << 16);
  }
  void add(std::chrono::steady_clock::time_point w0, double c0) {
    wall.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - w0).count());
    cpu.push_back(thread_cpu_us() - c0);
  }
};

double percentile(std::vector<double>& v, int pct) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, v.size() * static_cast<std::size_t>(pct) / 100)];
}

void report(benchmark::State& state, Samples& s) {
  if (s.cpu.empty()) return;
  state.counters["cpu_p50_us"] = percentile(s.cpu, 50);
  state.counters["cpu_p99_us"] = percentile(s.cpu, 99);
  state.counters["wall_p99_us"] = percentile(s.wall, 99);
}

void BM_RepairThroughDepacketizerPass(benchmark::State& state) {
  const Case c = make_case(static_cast<std::uint16_t>(state.range(0)), static_cast<std::uint16_t>(state.range(1)));
  auto codec = ov::make_wirehair_codec();
  if (!codec->init()) state.SkipWithError("wirehair_init");
  ov::FrameState st = make_state(c);
  std::uint64_t pending = 0;
  Samples samples;
  for (auto _ : state) {
    const auto w0 = std::chrono::steady_clock::now();
    const double c0 = thread_cpu_us();
    ov::repair_frame(st, codec.get(), pending);
    samples.add(w0, c0);
    if (st.received_count != st.packet_count) {
      state.SkipWithError("repair failed");
      break;
    }
    // Back to the incomplete frame (cheap: only the holes are reset).
    for (std::uint16_t m : c.missing) {
      st.received[m] = false;
      st.packets[m].clear();
    }
    st.received_count = static_cast<std::uint16_t>(c.count - c.missing.size());
    st.repair_attempts = 0;
  }
  report(state, samples);
}

void BM_WirehairDecodeRecoverAlone(benchmark::State& state) {
  const Case c = make_case(static_cast<std::uint16_t>(state.range(0)), static_cast<std::uint16_t>(state.range(1)));
  wirehair_init();
  // The same blocks in the same order: data packets as zero-padded blocks, then symbols.
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> blocks;
  for (std::uint16_t i = 0; i < c.count; ++i) {
    if (std::find(c.missing.begin(), c.missing.end(), i) != c.missing.end()) continue;
    std::vector<std::uint8_t> b(kBlock, 0);
    std::memcpy(b.data(), c.packets[i].data(), c.packets[i].size());
    blocks.emplace_back(i, std::move(b));
  }
  for (std::size_t k = 0; k < c.symbols.size(); ++k) blocks.emplace_back(static_cast<std::uint32_t>(c.count + k), c.symbols[k]);
  std::vector<std::uint8_t> message(c.count * kBlock);
  Samples samples;
  for (auto _ : state) {
    const auto w0 = std::chrono::steady_clock::now();
    const double c0 = thread_cpu_us();
    WirehairCodec dec = wirehair_decoder_create(nullptr, message.size(), kBlock);
    WirehairResult r = Wirehair_NeedMore;
    for (std::size_t i = 0; i < blocks.size() && r != Wirehair_Success; ++i) {
      r = wirehair_decode(dec, blocks[i].first, blocks[i].second.data(), kBlock);
    }
    if (r == Wirehair_Success) r = wirehair_recover(dec, message.data(), message.size());
    wirehair_free(dec);
    samples.add(w0, c0);
    if (r != Wirehair_Success) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(message.data());
  }
  report(state, samples);
}

// {packets, missing}
void Cases(benchmark::internal::Benchmark* b) {
  b->Args({54, 2})->Args({54, 5})->Args({54, 10})->Args({130, 15})->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_RepairThroughDepacketizerPass)->Apply(Cases);
BENCHMARK(BM_WirehairDecodeRecoverAlone)->Apply(Cases);

}  // namespace
