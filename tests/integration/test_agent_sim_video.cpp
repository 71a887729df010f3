// The agent emulator's encoded test picture, decoded by the client's
// decoder: frames come out one per access unit, keyframes where asked, the
// colour bars have their BT.601 values and the binary frame-number cells
// name each frame.
#include "media/ffmpeg_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef OV_AGENT_SIM
#error "OV_AGENT_SIM must name the ov-agent-sim binary"
#endif

namespace ov {
namespace {

// One encoded access unit from the emulator's dump, with the keyframe flag the dump stored beside
// it.
struct Record {
  std::vector<std::uint8_t> bytes;
  bool keyframe = false;
};

// Each record is a 4-byte little-endian length, one keyframe byte, then that many bytes. For
// example, 10 00 00 00 01 starts a 16-byte keyframe. A truncated tail stops parsing, and the
// record-count assertion catches it.
std::vector<Record> read_dump(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Record> out;
  std::size_t i = 0;
  while (i + 5 <= all.size()) {
    // The top byte is widened to uint32 before the 24-bit shift, so a byte of 0x80 or more does
    // not overflow int.
    const std::uint32_t n = all[i] | all[i + 1] << 8 | all[i + 2] << 16 | static_cast<std::uint32_t>(all[i + 3]) << 24;
    Record r;
    r.keyframe = all[i + 4] != 0;
    i += 5;
    if (i + n > all.size()) break;
    r.bytes.assign(all.begin() + static_cast<std::ptrdiff_t>(i), all.begin() + static_cast<std::ptrdiff_t>(i + n));
    i += n;
    out.push_back(std::move(r));
  }
  return out;
}

// 75 % bars, BT.601 limited range: white, yellow, cyan, green, magenta,
// red, blue, black.
struct Bar {
  int y, u, v;
};
// Y, U and V for each bar, left to right.
constexpr Bar kBars[8] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                          {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};

struct Case {
  int codec;
  const char* name;
};

class AgentSimVideo : public ::testing::TestWithParam<Case> {};

TEST_P(AgentSimVideo, TestPictureDecodesWithBarsFrameNumbersAndKeyframes) {
  const Case c = GetParam();
  // With the IDR at frame 7, keyframes are expected at frames 0 and 7 only.
  constexpr int kW = 320, kH = 240, kFrames = 12, kFirst = 1000, kIdrAt = 7;
  const std::string out = ::testing::TempDir() + "ov_sim_video_" + c.name + ".bin";
  const std::string cmd = std::string(OV_AGENT_SIM) + " --dump-video " + std::to_string(kFrames) +
                          " --out " + out + " --codec " + std::to_string(c.codec) + " --width " +
                          std::to_string(kW) + " --height " + std::to_string(kH) + " --first-frame " +
                          std::to_string(kFirst) + " --idr-at " + std::to_string(kIdrAt) +
                          " --bitrate 4000 > /dev/null 2>&1";
  const int rc = std::system(cmd.c_str());
  // Only an AV1 failure becomes a skip; a failing H.264 or HEVC run fails the test.
  if (rc != 0 && c.codec == 2) GTEST_SKIP() << "no AV1 encoder here";
  ASSERT_EQ(rc, 0) << cmd;
  const std::vector<Record> records = read_dump(out);
  // The dump has already been read, so the file is removed before any assertion can return early.
  std::remove(out.c_str());
  ASSERT_EQ(records.size(), static_cast<std::size_t>(kFrames));

  FfmpegDecoder decoder(FfmpegDecoder::Options{false, {}});
  ASSERT_TRUE(decoder.initialize(static_cast<std::uint32_t>(c.codec), kW, kH, nullptr));
  // The bars fill the top three quarters, rounded down to an even row for 4:2:0 chroma: 240 gives
  // 180. The code band is a quarter of the rest, also even: 60/4 = 15, rounded to 14, so
  // code_bottom is 194.
  const int bars_bottom = (kH * 3 / 4) & ~1;
  const int code_bottom = bars_bottom + (((kH - bars_bottom) / 4) & ~1);
  for (int n = 0; n < kFrames; ++n) {
    const Record& r = records[static_cast<std::size_t>(n)];
    EXPECT_EQ(r.keyframe, n == 0 || n == kIdrAt) << "frame " << n;
    const DecodedFrame f = decoder.decode(r.bytes.data(), r.bytes.size(), static_cast<std::uint32_t>(n), r.keyframe);
    ASSERT_TRUE(f.has_picture()) << "frame " << n;
    ASSERT_EQ(f.width, static_cast<std::uint32_t>(kW));
    ASSERT_EQ(f.height, static_cast<std::uint32_t>(kH));
    ASSERT_EQ(f.format, DecodedFrame::Format::YUV420P);
    for (int b = 0; b < 8; ++b) {
      // Samples the centre of each of 8 equal columns: bar 0 at x=20, bar 7 at x=300, all on row
      // 90.
      const int x = (2 * b + 1) * kW / 16;
      const int y = bars_bottom / 2;
      EXPECT_NEAR(f.planes[0][y * f.strides[0] + x], kBars[b].y, 6) << "bar " << b;
      // Chroma planes are half size in both directions, so the coordinates are halved.
      EXPECT_NEAR(f.planes[1][(y / 2) * f.strides[1] + x / 2], kBars[b].u, 6) << "bar " << b;
      EXPECT_NEAR(f.planes[2][(y / 2) * f.strides[2] + x / 2], kBars[b].v, 6) << "bar " << b;
    }
    std::uint32_t code = 0;
    // Row 187, the middle of the code band.
    const int y = (bars_bottom + code_bottom) / 2;
    for (int bit = 0; bit < 24; ++bit) {
      // 24 equal cells, sampled at their centres: cell 0 at x=6 and cell 23 at x=313 (integer
      // division).
      const int x = (2 * bit + 1) * kW / 48;
      // Most significant bit first; a bright cell (luma above 128) is a 1.
      code = code << 1 | (f.planes[0][y * f.strides[0] + x] > 128 ? 1u : 0u);
    }
    EXPECT_EQ(code, static_cast<std::uint32_t>(kFirst + n)) << "frame " << n;
  }
  // The decoder's own count must match, so no frame was dropped or duplicated.
  EXPECT_EQ(decoder.decoded_frames(), static_cast<std::uint32_t>(kFrames));
}

// The name generator turns the case names into the test names h264, hevc and av1.
INSTANTIATE_TEST_SUITE_P(Codecs, AgentSimVideo,
                         ::testing::Values(Case{0, "h264"}, Case{1, "hevc"}, Case{2, "av1"}),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(AgentSimVideoOptions, BadSettingsAreRefusedWithAnError) {
  const std::string base = std::string(OV_AGENT_SIM) + " --dump-video 2 --out " + ::testing::TempDir() + "ov_bad.bin";
  // Each flag alone makes the settings invalid, and each run must exit non-zero.
  for (const char* args : {" --codec 9", " --width 321", " --height 8", " --fps 0", " --bitrate 1"}) {
    const int rc = std::system((base + args + " > /dev/null 2>&1").c_str());
    EXPECT_NE(rc, 0) << args;
  }
  // A dump with no --out must be refused too.
  EXPECT_NE(std::system((std::string(OV_AGENT_SIM) + " --dump-video 3 > /dev/null 2>&1").c_str()), 0);
}

}  // namespace
}  // namespace ov
