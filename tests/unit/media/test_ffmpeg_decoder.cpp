/*
 * Tests FfmpegDecoder by encoding synthetic frames with TestEncoder, feeding them through decode,
 * and checking that each call returns its picture with the right id, keyframe flag, injected clock
 * time, size and content. DecoderFixture provides an injected clock and counts IDR requests.
 * StallFixture builds a stream that is accepted but never yields a picture. FaultyDecoder and the
 * hardware-fallback test swap in Seams that fake the results of the libavcodec send, receive and
 * copy-back calls. Together these cover error counting, IDR request timing and its two-second
 * guard, hardware fallback and log throttling, which are checked through the text that LogCapture
 * collects.
 */
#include "media/ffmpeg_decoder.h"

#include "log_capture.h"
#include "test_encoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace ov {
namespace {

using test::EncodedTestFrame;
using test::TestEncoder;

// Left half dark, right half bright, a mid-grey bar at the top whose
// brightness follows the frame number: content the test can check per frame.
void paint_halves(int n, AVFrame* p) {
  // The luma loop below overwrites every pixel of plane 0, so only the other planes keep this
  // fill; the stream test expects chroma near 128.
  TestEncoder::fill(p, 0, 128, 128);
  for (int r = 0; r < p->height; ++r)
    for (int c = 0; c < p->width; ++c) {
      // Columns left of width/2 are dark (60), the rest bright (200): at width 320, column 159 is
      // 60 and column 160 is 200.
      std::uint8_t y = c < p->width / 2 ? 60 : 200;
      // Rows 0..15 carry the frame-number bar over the halves: frame 3 gives 130 and frame 9 gives
      // 110; the largest value, 170, fits in a byte.
      if (r < 16) y = static_cast<std::uint8_t>(100 + 10 * (n % 8));
      // Rows are addressed through linesize, not width, because the encoder's rows may be padded.
      p->data[0][r * p->linesize[0] + c] = y;
    }
}

// Reads plane 0 through its stride; nothing is bounds-checked, so callers keep x below width and y
// below height.
int luma_at(const DecodedFrame& f, int x, int y) { return f.planes[0][y * f.strides[0] + x]; }

// A decoder with an injected clock and the hardware path off, so results do
// not depend on the machine.
struct DecoderFixture : ::testing::Test {
  // Starts at 10 s so a decoded picture's timestamp can never be 0, which is what a call without a
  // picture reports.
  std::uint64_t clock_us = 10'000'000;
  int idr_requests = 0;
  // The lambda reads clock_us at each call, so a test moves time simply by adding to clock_us.
  FfmpegDecoder decoder{FfmpegDecoder::Options{false, [this] { return clock_us; }}};

  // ASSERT_TRUE inside a void helper returns only from the helper, so a failed initialize still
  // lets the calling test go on. Passing with_callback false leaves no IDR callback at all.
  void init(std::uint32_t codec, std::uint32_t w, std::uint32_t h, bool with_callback = true) {
    ASSERT_TRUE(decoder.initialize(codec, w, h, nullptr));
    if (with_callback) decoder.set_idr_request_callback([this] { ++idr_requests; });
  }
  DecodedFrame feed(const std::vector<std::uint8_t>& bytes, std::uint32_t id = 0, bool key = false) {
    return decoder.decode(bytes.data(), bytes.size(), id, key);
  }
};

// Codec numbers follow supports_codec: 0 is H.264, 1 HEVC and 2 AV1. encoder is the FFmpeg encoder
// name that is looked up.
struct StreamCase {
  std::uint32_t codec;
  const char* encoder;
  int width;
  int height;
};

class DecodeStream : public DecoderFixture, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(DecodeStream, EveryFrameComesOutInTheSameCallWithItsSizeAndContent) {
  const StreamCase c = GetParam();
  // FFmpeg builds without this encoder skip the case instead of failing it.
  if (!avcodec_find_encoder_by_name(c.encoder)) GTEST_SKIP() << c.encoder << " not built in";
  ASSERT_TRUE(decoder.supports_codec(c.codec));
  init(c.codec, static_cast<std::uint32_t>(c.width), static_cast<std::uint32_t>(c.height));
  EXPECT_STREQ(decoder.name(), "FFmpeg");
  TestEncoder enc(c.width, c.height, 60, c.encoder);
  for (int n = 0; n < 6; ++n) {
    // Only frame 0 is forced to be a keyframe; the check on f.keyframe then also requires the
    // encoder to insert no others.
    const EncodedTestFrame e = enc.encode(paint_halves, n == 0);
    ASSERT_FALSE(e.bytes.empty());
    // Moving the clock before each decode makes decoded_at_us equal to this call's time only if
    // the picture came out in this same call.
    clock_us += 1000;
    const DecodedFrame f = feed(e.bytes, static_cast<std::uint32_t>(100 + n), e.keyframe);
    ASSERT_TRUE(f.has_picture()) << "frame " << n;
    EXPECT_EQ(f.frame_id, static_cast<std::uint32_t>(100 + n));
    EXPECT_EQ(f.keyframe, n == 0);
    EXPECT_EQ(f.decoded_at_us, clock_us);
    EXPECT_EQ(f.width, static_cast<std::uint32_t>(c.width));
    EXPECT_EQ(f.height, static_cast<std::uint32_t>(c.height));
    EXPECT_EQ(f.format, DecodedFrame::Format::YUV420P);
    ASSERT_NE(f.planes[1], nullptr);
    ASSERT_NE(f.planes[2], nullptr);
    EXPECT_GE(f.strides[0], c.width);
    // Points 4 pixels in from the bottom corners avoid the bar and the half boundary, and the
    // tolerance of 4 allows for lossy coding. For 176x136 they are (4,132) and (172,132).
    EXPECT_NEAR(luma_at(f, 4, c.height - 4), 60, 4);
    EXPECT_NEAR(luma_at(f, c.width - 4, c.height - 4), 200, 4);
    // Row 8 lies inside the bar; for n = 5 the expected value is 150.
    EXPECT_NEAR(luma_at(f, c.width / 2, 8), 100 + 10 * (n % 8), 4);
    // Quarter coordinates address the middle of the half-size 4:2:0 chroma plane.
    EXPECT_NEAR(f.planes[1][(c.height / 4) * f.strides[1] + c.width / 4], 128, 3);
    EXPECT_FALSE(f.full_range);
  }
  // All six frames produced pictures, so neither the stall count nor the error count may have
  // moved.
  EXPECT_EQ(decoder.decoded_frames(), 6u);
  EXPECT_EQ(decoder.frames_without_output(), 0u);
  EXPECT_EQ(decoder.consecutive_errors(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Codecs, DecodeStream,
                         ::testing::Values(StreamCase{0, "libx264", 320, 240},
                                           // Not a multiple of 16: coded 176x144, cropped.
                                           StreamCase{0, "libx264", 176, 136},
                                           StreamCase{1, "libx265", 320, 240},
                                           StreamCase{2, "libaom-av1", 320, 240}),
                         [](const ::testing::TestParamInfo<StreamCase>& i) {
                           // gtest names may only hold letters, digits and underscores, so
                           // "libaom-av1" becomes "libaom_av1_320x240".
                           std::string n = std::string(i.param.encoder) + "_" +
                                           std::to_string(i.param.width) + "x" +
                                           std::to_string(i.param.height);
                           for (char& ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

TEST_F(DecoderFixture, InitializeLogsSizeCodecAndPath) {
  test::LogCapture log;
  init(0, 320, 240);
  EXPECT_TRUE(log.contains("FfmpegDecoder: initialized 320x240 codec=0 (FFmpeg)"));
  EXPECT_TRUE(log.contains("FfmpegDecoder: hardware decoding disabled"));
  EXPECT_EQ(decoder.width(), 320u);
  EXPECT_EQ(decoder.height(), 240u);
}

// Each picture is a keyframe so the decoder gets the new parameter sets along with the new size.
TEST_F(DecoderFixture, CodedSizeChangeIsFollowedAndLogged) {
  init(0, 320, 240);
  test::LogCapture log;
  TestEncoder small(320, 240);
  TestEncoder large(640, 360);
  ASSERT_TRUE(feed(small.encode(paint_halves, true).bytes).has_picture());
  const DecodedFrame f = feed(large.encode(paint_halves, true).bytes, 7, true);
  ASSERT_TRUE(f.has_picture());
  EXPECT_EQ(f.width, 640u);
  EXPECT_EQ(f.height, 360u);
  EXPECT_NEAR(luma_at(f, 636, 356), 200, 4);
  // Exactly one resize line is logged, naming the old and new coded sizes.
  EXPECT_EQ(log.count("FfmpegDecoder: pool resize 320x240 -> 640x360 (coded size)"), 1);
  EXPECT_EQ(decoder.width(), 640u);
  EXPECT_EQ(decoder.height(), 360u);
  // A call without a picture reports the new current size.
  const std::vector<std::uint8_t> junk(64, 0xAB);
  const DecodedFrame none = feed(junk, 8);
  EXPECT_FALSE(none.has_picture());
  EXPECT_EQ(none.width, 640u);
  // Without a picture, decoded_at_us stays 0 rather than the clock time, while width reports the
  // current size.
  EXPECT_EQ(none.decoded_at_us, 0u);
}

// The returned frame points into the decoder's own buffers; a call that yields nothing must leave
// them intact.
TEST_F(DecoderFixture, PictureViewSurvivesCallsWithoutOutput) {
  init(0, 320, 240);
  TestEncoder enc(320, 240);
  const DecodedFrame f = feed(enc.encode(paint_halves, true).bytes);
  ASSERT_TRUE(f.has_picture());
  const std::vector<std::uint8_t> junk(64, 0xAB);
  EXPECT_FALSE(feed(junk).has_picture());
  EXPECT_NEAR(luma_at(f, 4, 200), 60, 4);  // still the decoder's current picture
}

// The same seed always gives the same 405 bytes, so the failures repeat from run to run.
std::vector<std::uint8_t> garbage(std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> g{0, 0, 0, 1, 0x41};  // a P slice header over noise
  for (int i = 0; i < 400; ++i) g.push_back(static_cast<std::uint8_t>(rng()));
  return g;
}

// The threshold is three failed submissions. The request clears the count, so a fourth failure
// would start again from one.
TEST_F(DecoderFixture, ThreeFailedSubmissionsRequestOneKeyframeAndResetTheCount) {
  init(0, 320, 240);
  test::LogCapture log;
  feed(garbage(1));
  feed(garbage(2));
  EXPECT_EQ(decoder.consecutive_errors(), 2u);
  EXPECT_EQ(idr_requests, 0);
  feed(garbage(3));
  EXPECT_EQ(idr_requests, 1);
  EXPECT_EQ(decoder.consecutive_errors(), 0u);
  // Each of the three failed sends is logged on its own.
  EXPECT_EQ(log.count("FfmpegDecoder: avcodec_send_packet failed ("), 3);
  EXPECT_EQ(log.count("FfmpegDecoder: 3 consecutive errors, requesting IDR"), 1);
  // Errors do not count as missing output.
  EXPECT_EQ(decoder.frames_without_output(), 0u);
}

// With no callback the third error neither requests nor resets, so five failures leave the count
// at 5.
TEST_F(DecoderFixture, WithoutCallbackTheErrorCountKeepsGrowing) {
  init(0, 320, 240, /*with_callback=*/false);
  test::LogCapture log;
  for (std::uint32_t i = 0; i < 5; ++i) feed(garbage(i));
  EXPECT_EQ(decoder.consecutive_errors(), 5u);
  EXPECT_EQ(log.count("consecutive errors, requesting IDR"), 0);
}

// A picture clears the count, so the two later errors stay below three and no IDR is requested.
TEST_F(DecoderFixture, APictureResetsTheErrorCount) {
  init(0, 320, 240);
  TestEncoder enc(320, 240);
  feed(garbage(1));
  feed(garbage(2));
  ASSERT_TRUE(feed(enc.encode(paint_halves, true).bytes).has_picture());
  EXPECT_EQ(decoder.consecutive_errors(), 0u);
  feed(garbage(3));
  feed(garbage(4));
  EXPECT_EQ(idr_requests, 0);
}

TEST_F(DecoderFixture, EmptyInputIsIgnored) {
  init(0, 320, 240);
  // The frame id is echoed even though nothing was decoded.
  const DecodedFrame f = decoder.decode(nullptr, 0, 5, false);
  EXPECT_FALSE(f.has_picture());
  EXPECT_EQ(f.frame_id, 5u);
  EXPECT_EQ(decoder.consecutive_errors(), 0u);
  EXPECT_EQ(decoder.frames_without_output(), 0u);
  // And the decoder still decodes afterwards (it was not put into draining).
  TestEncoder enc(320, 240);
  EXPECT_TRUE(feed(enc.encode(paint_halves, true).bytes).has_picture());
}

// A stream whose pictures never come out: parameter sets and P-frames that
// refer to a keyframe the decoder never saw. Accepted, but no output.
class StallFixture : public DecoderFixture {
 protected:
  // Keeps only NAL types 7 and 8 (the H.264 SPS and PPS) from the keyframe and drops its picture.
  // The decoder then knows the stream's parameters but never receives a reference picture for the
  // P-frames.
  void SetUp() override {
    init(0, 64, 64);
    TestEncoder enc(64, 64);
    keyframe_ = enc.encode(paint_halves, true).bytes;
    std::vector<std::uint8_t> headers;
    for (const auto& nal : test::split_nal_units(keyframe_)) {
      const int t = test::h264_nal_type(nal);
      if (t == 7 || t == 8) headers.insert(headers.end(), nal.begin(), nal.end());
    }
    for (int i = 0; i < 8; ++i) p_frames_.push_back(enc.encode(paint_halves).bytes);
    // A 96x96 stream, so its keyframe also changes the decoder's size.
    TestEncoder other(96, 96);
    other_keyframe_ = other.encode(paint_halves, true).bytes;
    // Only the first P-frame carries the parameter sets.
    p_frames_[0].insert(p_frames_[0].begin(), headers.begin(), headers.end());
  }
  // Feeds n frames without output, 1 ms apart.
  void stall(int n) {
    for (int i = 0; i < n; ++i) {
      clock_us += 1000;
      const DecodedFrame f = feed(p_frames_[next_ % p_frames_.size()]);
      // The index runs 0, 1..7, 1..7, so the frame with the parameter sets is sent once unless
      // next_ is set back to 0. For example, 7 + 1 == 8 wraps to 1, not 0.
      next_ = next_ + 1 == p_frames_.size() ? 1 : next_ + 1;
      // A picture here means the stream decodes after all, and the ASSERT ends stall at once.
      ASSERT_FALSE(f.has_picture());
    }
  }
  std::vector<std::uint8_t> keyframe_;
  // A picture of another stream: after it the P-frames above (whose
  // parameter sets switch the size back) again yield nothing.
  std::vector<std::uint8_t> other_keyframe_;
  std::vector<std::vector<std::uint8_t>> p_frames_;
  std::size_t next_ = 0;
};

// The first request comes at 60 frames without output, later ones at 300 and 600. The clock is
// moved 2 s before each repeat so the two-second guard does not block it.
TEST_F(StallFixture, RequestsAtSixtyThenEveryThreeHundred) {
  test::LogCapture log;
  stall(59);
  EXPECT_EQ(decoder.frames_without_output(), 59u);
  EXPECT_EQ(decoder.consecutive_errors(), 0u);
  EXPECT_EQ(idr_requests, 0);
  stall(1);
  EXPECT_EQ(idr_requests, 1);
  EXPECT_EQ(log.count("FfmpegDecoder: 60 consecutive frames with no output, requesting IDR"), 1);
  stall(239);  // 61..299: nothing, and the count is not reset by a request
  EXPECT_EQ(idr_requests, 1);
  // The request at 60 left the count running, so it reaches 299 here.
  EXPECT_EQ(decoder.frames_without_output(), 299u);
  clock_us += 2'000'000;
  stall(1);  // 300
  EXPECT_EQ(idr_requests, 2);
  EXPECT_EQ(log.count("FfmpegDecoder: still no output after 300 frames, requesting IDR again"), 1);
  clock_us += 2'000'000;
  // Frames 301..600 bring the count to 600 and the third request.
  stall(300);  // 600
  EXPECT_EQ(idr_requests, 3);
  EXPECT_EQ(log.count("FfmpegDecoder: still no output after 600 frames, requesting IDR again"), 1);
}

TEST_F(StallFixture, RequestWithinTwoSecondsOfThePreviousIsSkippedUntilThreeHundred) {
  test::LogCapture log;
  stall(60);
  ASSERT_EQ(idr_requests, 1);
  // A picture ends the stall; a new one starts right away.
  clock_us += 1000;
  // A picture of the 96x96 stream ends the stall and clears the count.
  ASSERT_TRUE(feed(other_keyframe_).has_picture());
  EXPECT_EQ(decoder.frames_without_output(), 0u);
  // Starting again at index 0 resends the 64x64 parameter sets, so the size switches back and the
  // P-frames again give nothing.
  next_ = 0;
  // Reaching 60 only 60 ms after the last request falls inside the two-second guard, so no request
  // is made.
  stall(60);  // only 60 ms later: inside the guard, skipped
  EXPECT_EQ(idr_requests, 1);
  stall(200);  // not retried at 61..260
  EXPECT_EQ(idr_requests, 1);
  clock_us += 2'000'000;
  // 260 + 40 reaches 300, now more than 2 s after the last request.
  stall(40);  // 300, outside the guard now
  EXPECT_EQ(idr_requests, 2);
  EXPECT_EQ(log.count("requesting IDR"), 2);
}

// Clearing the callback still logs the request at 60; there is simply nothing to invoke.
TEST_F(StallFixture, StallWithoutCallbackStillLogsAndGuards) {
  decoder.set_idr_request_callback(nullptr);
  test::LogCapture log;
  stall(60);
  EXPECT_EQ(log.count("FfmpegDecoder: 60 consecutive frames with no output, requesting IDR"), 1);
  EXPECT_EQ(idr_requests, 0);
}

TEST(FfmpegDecoderCodecs, SupportFollowsTheAvailableDecoders) {
  FfmpegDecoder d(FfmpegDecoder::Options{false, {}});
  EXPECT_EQ(d.supports_codec(0), avcodec_find_decoder(AV_CODEC_ID_H264) != nullptr);
  EXPECT_EQ(d.supports_codec(1), avcodec_find_decoder(AV_CODEC_ID_HEVC) != nullptr);
  EXPECT_EQ(d.supports_codec(2), avcodec_find_decoder(AV_CODEC_ID_AV1) != nullptr);
  // Any code other than 0, 1 and 2 is refused, up to the largest 32-bit value.
  for (std::uint32_t c : {3u, 4u, 255u, 0xFFFFFFFFu}) EXPECT_FALSE(d.supports_codec(c)) << c;
}

TEST(FfmpegDecoderCodecs, UnsupportedCodecFailsInitialize) {
  test::LogCapture log;
  FfmpegDecoder d(FfmpegDecoder::Options{false, {}});
  // A failed initialize leaves the decoder uninitialized, so the decode below only logs "not
  // initialized".
  EXPECT_FALSE(d.initialize(3, 320, 240, nullptr));
  EXPECT_TRUE(log.contains("FfmpegDecoder: unsupported codec 3"));
  const std::vector<std::uint8_t> bytes(16, 0);
  EXPECT_FALSE(d.decode(bytes.data(), bytes.size(), 1, false).has_picture());
  EXPECT_TRUE(log.contains("FfmpegDecoder: not initialized"));
}

TEST_F(DecoderFixture, DecodeAfterShutdownOnlyWarns) {
  init(0, 320, 240);
  TestEncoder enc(320, 240);
  ASSERT_TRUE(feed(enc.encode(paint_halves, true).bytes).has_picture());
  test::LogCapture log;
  decoder.shutdown();
  // The shutdown line reports how many frames were decoded before it.
  EXPECT_TRUE(log.contains("FfmpegDecoder: shutdown (decoded 1 frames)"));
  decoder.shutdown();  // second time: nothing
  EXPECT_EQ(log.count("FfmpegDecoder: shutdown"), 1);
  // The frame id is still echoed, and the warning is logged once for this call.
  const DecodedFrame f = feed(enc.encode(paint_halves).bytes, 9, false);
  EXPECT_FALSE(f.has_picture());
  EXPECT_EQ(f.frame_id, 9u);
  EXPECT_EQ(log.count("[warning] FfmpegDecoder: not initialized"), 1);
}

TEST_F(DecoderFixture, InitializeAgainTearsDownFirst) {
  init(0, 320, 240);
  TestEncoder enc(320, 240);
  ASSERT_TRUE(feed(enc.encode(paint_halves, true).bytes).has_picture());
  test::LogCapture log;
  // Initializing again runs shutdown first and resets the decoded-frame count to 0.
  init(0, 640, 360);
  EXPECT_TRUE(log.contains("FfmpegDecoder: shutdown (decoded 1 frames)"));
  EXPECT_EQ(decoder.decoded_frames(), 0u);
  TestEncoder enc2(640, 360);
  EXPECT_TRUE(feed(enc2.encode(paint_halves, true).bytes).has_picture());
}

TEST(FfmpegDecoderEnv, HardwareSwitchReadsOvHwdec) {
  const char* old = std::getenv("OV_HWDEC");
  // The value is copied because later setenv calls may invalidate the pointer getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("OV_HWDEC", "0", 1);
  // "0" turns hardware off; "1" and an unset variable both allow it.
  EXPECT_FALSE(FfmpegDecoder::hardware_allowed_by_env());
  ::setenv("OV_HWDEC", "1", 1);
  EXPECT_TRUE(FfmpegDecoder::hardware_allowed_by_env());
  ::unsetenv("OV_HWDEC");
  EXPECT_TRUE(FfmpegDecoder::hardware_allowed_by_env());
  // If the variable was unset at the start, the unsetenv above already restored that state.
  if (old) ::setenv("OV_HWDEC", saved.c_str(), 1);
}

// With the hardware path allowed the decoder uses VA-API where a device
// opens and falls back to software elsewhere; either way pictures come out
// and the name tells which path is used.
TEST(FfmpegDecoderHardware, NameFollowsThePathInUse) {
  test::LogCapture log;
  FfmpegDecoder d(FfmpegDecoder::Options{true, {}});
  ASSERT_TRUE(d.initialize(0, 320, 240, nullptr));
  // Whether hardware is in use depends on the machine, so every expectation here is made
  // conditional on hardware().
  EXPECT_STREQ(d.name(), d.hardware() ? "VAAPI" : "FFmpeg");
  if (!d.hardware()) {
    EXPECT_TRUE(log.contains("FfmpegDecoder: no VA-API device"));
  }
  TestEncoder enc(320, 240);
  const EncodedTestFrame e = enc.encode(paint_halves, true);
  const DecodedFrame g = d.decode(e.bytes.data(), e.bytes.size(), 2, true);
  ASSERT_TRUE(g.has_picture());
  // The hardware path hands out NV12 and the software path YUV420P.
  EXPECT_EQ(g.format, d.hardware() ? DecodedFrame::Format::NV12 : DecodedFrame::Format::YUV420P);
  EXPECT_NEAR(luma_at(g, 4, 200), 60, 4);
}

// Fault injection around the libavcodec calls: output held back, a full
// decoder reported once, and copy-backs that fail on demand.
struct FaultyDecoder : ::testing::Test {
  bool hold_output = false;
  // Each of these sends answers as if the decoder were full, without passing the packet on.
  int report_full = 0;   // this many sends answer EAGAIN without sending
  int transfers = 0;     // copy-backs so far
  int fail_at = 0;       // the copy-back with this number fails (1-based; 0: none)
  bool fail_all = false;
  // The seam lambdas capture this and read the fields at call time, so tests change fault
  // behaviour between decodes.
  FfmpegDecoder decoder{FfmpegDecoder::Options{false, [] { return std::uint64_t{10'000'000}; }}, make_seams()};

  FfmpegDecoder::Seams make_seams() {
    FfmpegDecoder::Seams o;
    o.send_packet = [this](AVCodecContext* c, const AVPacket* p) {
      if (report_full > 0) {
        --report_full;
        return AVERROR(EAGAIN);
      }
      return avcodec_send_packet(c, p);
    };
    o.receive_frame = [this](AVCodecContext* c, AVFrame* f) {
      return hold_output ? AVERROR(EAGAIN) : avcodec_receive_frame(c, f);
    };
    // The calls counted in the tests show the copy-back runs for each received picture, even with
    // hardware off.
    o.transfer = [this](AVFrame* dst, const AVFrame* src) {
      ++transfers;
      if (fail_all || transfers == fail_at) return AVERROR(EIO);
      return av_frame_ref(dst, src);
    };
    return o;
  }
};

TEST_F(FaultyDecoder, AFailedSecondCopyBackOnTheFullDecoderPathLeavesNoViewOfFreedPlanes) {
  test::LogCapture log;
  ASSERT_TRUE(decoder.initialize(0, 320, 240, nullptr));
  TestEncoder enc(320, 240);
  const auto f0 = enc.encode(paint_halves, true).bytes;
  const auto f1 = enc.encode(paint_halves).bytes;
  const auto f2 = enc.encode(paint_halves).bytes;

  hold_output = true;  // picture 0 stays inside the decoder
  EXPECT_FALSE(decoder.decode(f0.data(), f0.size(), 0, true).has_picture());
  ASSERT_EQ(transfers, 0);
  hold_output = false;
  report_full = 1;  // the next send finds the decoder full: receive, then send again
  fail_at = 2;      // picture 0 copies back; picture 1 does not, after picture 0 was released
  // The send meets a full decoder, so picture 0 is received and copied back (transfer 1). The send
  // is then retried and picture 1 is received, but its copy-back (transfer 2) fails after picture
  // 0 was released. The result must therefore carry no planes.
  const DecodedFrame r = decoder.decode(f1.data(), f1.size(), 1, false);
  EXPECT_EQ(transfers, 2) << "both receives ran";
  EXPECT_FALSE(r.has_picture()) << "the view of picture 0 must not outlive its planes";
  EXPECT_EQ(r.planes[0], nullptr);
  EXPECT_EQ(decoder.transfer_failures(), 1u);
  EXPECT_EQ(log.count("FfmpegDecoder: av_hwframe_transfer_data failed (Input/output error) (failures=1)"), 1)
      << log.text();

  // One failed copy-back does not stop the decoder.
  const DecodedFrame next = decoder.decode(f2.data(), f2.size(), 2, false);
  ASSERT_TRUE(next.has_picture()) << "the decoder goes on";
  EXPECT_NEAR(luma_at(next, 4, 200), 60, 4);
}

TEST_F(FaultyDecoder, TheFullDecoderPathHandsOutTheNewestPicture) {
  ASSERT_TRUE(decoder.initialize(0, 320, 240, nullptr));
  TestEncoder enc(320, 240);
  const auto f0 = enc.encode(paint_halves, true).bytes;
  const auto f1 = enc.encode(paint_halves).bytes;
  hold_output = true;
  EXPECT_FALSE(decoder.decode(f0.data(), f0.size(), 0, true).has_picture());
  hold_output = false;
  report_full = 1;
  // The full-decoder path receives picture 0 and then picture 1, and only the newer one is
  // returned.
  const DecodedFrame r = decoder.decode(f1.data(), f1.size(), 1, false);
  ASSERT_TRUE(r.has_picture());
  EXPECT_EQ(decoder.decoded_frames(), 2u);
  // Row 2 lies in the bar, which for frame 1 is 110.
  EXPECT_NEAR(luma_at(r, 4, 2), 100 + 10 * 1, 4) << "picture 1's bar, not picture 0's";
}

TEST(HardwareFallback, TheFirstHardwareFailureSwitchesToSoftwareAndAsksForAKeyframe) {
  struct Case {
    const char* name;
    bool fail_send;      // the first submission fails (the device cannot take the codec)
    bool fail_transfer;  // the first copy-back fails
  };
  // Each case builds a new decoder and fresh counters. pretend_hardware makes it behave as if it
  // were on the hardware path.
  for (const Case c : {Case{"first submission fails", true, false}, Case{"first copy-back fails", false, true}}) {
    SCOPED_TRACE(c.name);
    int sends = 0;
    int transfers = 0;
    FfmpegDecoder::Seams seams;
    seams.pretend_hardware = true;
    seams.send_packet = [&](AVCodecContext* ctx, const AVPacket* p) {
      // Only the first send fails, and only in the first case.
      return ++sends == 1 && c.fail_send ? AVERROR_INVALIDDATA : avcodec_send_packet(ctx, p);
    };
    seams.transfer = [&](AVFrame* dst, const AVFrame* src) {
      return ++transfers == 1 && c.fail_transfer ? AVERROR(EIO) : av_frame_ref(dst, src);
    };
    test::LogCapture log;
    FfmpegDecoder decoder(FfmpegDecoder::Options{true, [] { return std::uint64_t{10'000'000}; }}, seams);
    ASSERT_TRUE(decoder.initialize(0, 320, 240, nullptr));
    int idr = 0;
    decoder.set_idr_request_callback([&] { ++idr; });
    TestEncoder enc(320, 240);
    const auto k0 = enc.encode(paint_halves, true).bytes;
    // The failing keyframe yields nothing. The switch to software then requests one IDR, because
    // the software decoder has no reference picture.
    EXPECT_FALSE(decoder.decode(k0.data(), k0.size(), 0, true).has_picture());
    EXPECT_EQ(log.count("FfmpegDecoder: VA-API decoding failed"), 1) << log.text();
    EXPECT_EQ(log.count("switching to software decoding"), 1);
    EXPECT_EQ(idr, 1) << "the software decoder needs a keyframe";
    EXPECT_FALSE(decoder.hardware());
    // The requested keyframe decodes in software; later failures stay there.
    const auto k1 = enc.encode(paint_halves, true).bytes;
    const DecodedFrame f = decoder.decode(k1.data(), k1.size(), 1, true);
    ASSERT_TRUE(f.has_picture());
    EXPECT_NEAR(luma_at(f, 4, 200), 60, 4);
    // Once in software, the decoder does not switch again.
    EXPECT_EQ(log.count("switching to software decoding"), 1);
  }
}

TEST_F(FaultyDecoder, CopyBackFailuresAreLoggedForTheFirstFewThenEveryHundredth) {
  test::LogCapture log;
  ASSERT_TRUE(decoder.initialize(0, 160, 96, nullptr));
  TestEncoder enc(160, 96);
  fail_all = true;
  for (int i = 0; i < 250; ++i) {
    const auto f = enc.encode(paint_halves, i == 0).bytes;
    EXPECT_FALSE(decoder.decode(f.data(), f.size(), static_cast<std::uint32_t>(i), i == 0).has_picture());
  }
  EXPECT_EQ(decoder.transfer_failures(), 250u);
  // 1, 2, 3, then 100 and 200.
  EXPECT_EQ(log.count("av_hwframe_transfer_data failed"), 5) << log.text();
  EXPECT_EQ(log.count("(failures=100)"), 1);
  EXPECT_EQ(log.count("(failures=200)"), 1);
}

}  // namespace
}  // namespace ov
