// The I_PCM H.264 writer of the decoder tests, checked against libavcodec:
// every picture it writes must decode to exactly the samples it was given.
#include "media/ffmpeg_decoder.h"
#include "pcm_h264.h"
#include "picture_match.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace ov {
namespace {

using test::BitWriter;
using test::PcmH264Writer;
using test::PcmPicture;

// Runs the writer function on a fresh BitWriter and pads to a byte boundary with zero bits only.
// Captureless lambdas convert to the function pointer.
std::vector<std::uint8_t> bytes_of(void (*write)(BitWriter&)) {
  BitWriter w;
  write(w);
  w.align_zero();
  return w.data();
}

TEST(PcmH264BitWriter, ExpGolombCodes) {
  // ue 0 = 1, ue 1 = 010, ue 2 = 011, ue 4 = 00101: 1010 0110 0101 (0000)
  EXPECT_EQ(bytes_of([](BitWriter& w) {
              w.ue(0);
              w.ue(1);
              w.ue(2);
              w.ue(4);
            }),
            (std::vector<std::uint8_t>{0xA6, 0x50}));
  // se 1 = ue 1 (010), se -1 = ue 2 (011), se 0 = 1: 0100 111(0)
  EXPECT_EQ(bytes_of([](BitWriter& w) {
              w.se(1);
              w.se(-1);
              w.se(0);
            }),
            (std::vector<std::uint8_t>{0x4E}));
  // ue 25 (I_PCM) = 0000 11010, then the stop bit and zeros: 0000 1101 | 0100 0000.
  BitWriter w;
  // trailing() writes a 1 stop bit before the zero padding, unlike align_zero; that gives the 0x40
  // in the second byte.
  w.ue(25);
  w.trailing();
  EXPECT_EQ(w.data(), (std::vector<std::uint8_t>{0x0D, 0x40}));
}

// After two zero bytes, any byte of value 3 or less gets a 03 inserted before it.
TEST(PcmH264BitWriter, EmulationPreventionBreaksEveryStartCodePrefix) {
  using V = std::vector<std::uint8_t>;
  EXPECT_EQ(test::add_emulation_prevention(V{0, 0, 1}), (V{0, 0, 3, 1}));
  EXPECT_EQ(test::add_emulation_prevention(V{0, 0, 0, 0}), (V{0, 0, 3, 0, 0}));
  // An 03 already in the input is escaped too, and the zero count restarts after each inserted
  // byte: 00 00 [03] 03 00 00 [03] 02.
  EXPECT_EQ(test::add_emulation_prevention(V{0, 0, 3, 0, 0, 2}), (V{0, 0, 3, 3, 0, 0, 3, 2}));
  // 04 is above 3, and 00 01 has only one zero before it, so nothing is inserted.
  EXPECT_EQ(test::add_emulation_prevention(V{0, 0, 4, 0, 1, 0}), (V{0, 0, 4, 0, 1, 0}));
}

// Sizes must be nonzero multiples of 16: 60 and 0 are refused. A picture must also match the
// writer's own size.
TEST(PcmH264Writer, RefusesSizesThatAreNotWholeMacroblocks) {
  EXPECT_THROW(PcmH264Writer(60, 48), std::invalid_argument);
  EXPECT_THROW(PcmH264Writer(64, 0), std::invalid_argument);
  PcmH264Writer w(64, 48);
  EXPECT_THROW(w.idr(PcmPicture::solid(32, 48, 1, 2, 3)), std::invalid_argument);
}

struct PcmDecode : ::testing::Test {
  // The clock is a constant 1 s.
  FfmpegDecoder decoder{FfmpegDecoder::Options{false, [] { return std::uint64_t{1'000'000}; }}};
  DecodedFrame feed(const std::vector<std::uint8_t>& bytes, std::uint32_t id, bool key) {
    return decoder.decode(bytes.data(), bytes.size(), id, key);
  }
};

// libavcodec emits each picture on the call that submits it, so every call must yield the frame's
// own id and samples.
TEST_F(PcmDecode, IntraSkipAndIdrPicturesDecodeToTheExactSamples) {
  ASSERT_TRUE(decoder.initialize(0, 64, 48, nullptr));
  PcmH264Writer w(64, 48);
  // 20 pictures: frame_num wraps at 16; skipped pictures repeat the last one.
  PcmPicture last = PcmPicture::pattern(64, 48, 0);
  for (std::uint32_t n = 0; n < 20; ++n) {
    std::vector<std::uint8_t> bytes;
    // IDRs at n = 0 and n = 13. Skips fall on n % 3 == 2, so 14 repeats the IDR picture of 13.
    // Pictures 16 to 19 exercise the frame_num wrap.
    const bool key = n == 0 || n == 13;
    if (key) {
      last = PcmPicture::pattern(64, 48, static_cast<int>(n));
      bytes = w.idr(last);
    } else if (n % 3 == 2) {
      bytes = w.skip();
    } else {
      last = PcmPicture::pattern(64, 48, static_cast<int>(n));
      bytes = w.intra(last);
    }
    const DecodedFrame f = feed(bytes, 500 + n, key);
    ASSERT_TRUE(f.has_picture()) << "frame " << n;
    EXPECT_EQ(f.frame_id, 500 + n);
    EXPECT_EQ(test::picture_mismatch(f, last), "") << "frame " << n;
  }
  EXPECT_EQ(decoder.consecutive_errors(), 0u);
}

TEST_F(PcmDecode, SolidColoursAndZeroSamplesNeedingEmulationPrevention) {
  ASSERT_TRUE(decoder.initialize(0, 32, 32, nullptr));
  PcmH264Writer w(32, 32);
  const PcmPicture colours[] = {PcmPicture::solid(32, 32, 235, 128, 128), PcmPicture::solid(32, 32, 81, 90, 240),
                                PcmPicture::solid(32, 32, 0, 0, 0), PcmPicture::solid(32, 32, 145, 54, 34)};
  for (std::uint32_t n = 0; n < 4; ++n) {
    const auto bytes = n == 0 ? w.idr(colours[n]) : w.intra(colours[n]);
    // Colour 2 is all zeros: 32 * 32 * 1.5 = 1536 zero sample bytes.
    if (n == 2) {
      // All-zero samples: the stream holds 00 00 03 and no start code
      // besides the NAL unit's own.
      int starts = 0;
      int escapes = 0;
      for (std::size_t i = 0; i + 2 < bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) ++starts;
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 3) ++escapes;
      }
      EXPECT_EQ(starts, 1);
      // Each escape covers at most two zeros, so 1536 zero bytes need hundreds of them; 100 is a
      // loose lower bound.
      EXPECT_GT(escapes, 100);
    }
    const DecodedFrame f = feed(bytes, n, n == 0);
    EXPECT_EQ(test::picture_mismatch(f, colours[n]), "") << "colour " << n;
  }
}

TEST_F(PcmDecode, ANewSizeAtAnIdrIsDecodedExactly) {
  ASSERT_TRUE(decoder.initialize(0, 64, 48, nullptr));
  PcmH264Writer small(64, 48);
  PcmH264Writer large(96, 32);
  EXPECT_EQ(test::picture_mismatch(feed(small.idr(PcmPicture::pattern(64, 48, 1)), 1, true),
                                   PcmPicture::pattern(64, 48, 1)),
            "");
  // A second IDR from another writer, at 96x32, on a decoder initialised for 64x48.
  const DecodedFrame f = feed(large.idr(PcmPicture::pattern(96, 32, 2)), 2, true);
  EXPECT_EQ(test::picture_mismatch(f, PcmPicture::pattern(96, 32, 2)), "");
  EXPECT_EQ(f.width, 96u);
  EXPECT_EQ(f.height, 32u);
  // A skip after the new IDR repeats pattern 2 at the new size.
  EXPECT_EQ(test::picture_mismatch(feed(large.skip(), 3, false), PcmPicture::pattern(96, 32, 2)), "");
}

// Each case gives writer options and the range and matrix flags the decoded picture must report.
// The all-false options expect limited range and no BT.709.
TEST_F(PcmDecode, ColourSignallingReachesThePicture) {
  struct Case {
    PcmH264Writer::Options options;
    bool full_range;
    bool bt709;
  };
  for (const Case c : {Case{{false, false, false}, false, false}, Case{{true, true, true}, true, true},
                       Case{{true, false, true}, false, true}, Case{{true, true, false}, true, false}}) {
    // The same decoder is initialised again for each case.
    ASSERT_TRUE(decoder.initialize(0, 32, 16, nullptr));
    PcmH264Writer w(32, 16, c.options);
    const DecodedFrame f = feed(w.idr(PcmPicture::pattern(32, 16, 3)), 1, true);
    EXPECT_EQ(test::picture_mismatch(f, PcmPicture::pattern(32, 16, 3)), "");
    EXPECT_EQ(f.full_range, c.full_range);
    EXPECT_EQ(f.bt709, c.bt709);
  }
}

}  // namespace
}  // namespace ov
