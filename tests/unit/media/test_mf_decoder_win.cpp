// The Media Foundation decoder on streams of I_PCM pictures, whose decoded
// samples are known exactly; under Wine this is the software transform.
#include "media/mf_decoder.h"

#include "log_capture.h"
#include "pcm_h264.h"
#include "picture_match.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace ov {
namespace {

using test::PcmH264Writer;
using test::PcmPicture;

// Fixture for the real transform. The decoder reads time through the lambda over clock_us, so the
// test decides every decoded_at_us. Each frame's expected picture and keyframe flag are recorded
// before it is submitted, so that a picture coming out later can be checked against the frame it
// belongs to.
struct MfDecoder : ::testing::Test {
  // Starts at 10 s, well above zero, so a real decode timestamp can never equal the 0 that results
  // without a picture carry.
  std::uint64_t clock_us = 10'000'000;
  // Counts calls of the IDR request callback installed by init.
  int idr_requests = 0;
  // clock_us is declared above the decoder, so it is constructed first; the lambda reads it at
  // each call, so later changes to clock_us are seen.
  Dxva2Decoder decoder{Dxva2Decoder::Options{[this] { return clock_us; }}};
  // What each frame id must decode to, and whether it was a keyframe.
  std::map<std::uint32_t, PcmPicture> expected;
  // Looked up by the frame id of an emitted picture, which may be an earlier frame than the one
  // just fed.
  std::map<std::uint32_t, bool> keyframes;
  std::vector<std::uint32_t> out_ids;  // frame ids of the pictures, in order
  // Counts decode calls that returned no picture; the first test prints it as start-up lag.
  int calls_without_picture = 0;

  // ASSERT_TRUE inside a helper only returns from the helper, so a failed initialize is reported
  // but the calling test keeps running. The IDR callback is attached only after initialize has
  // succeeded.
  void init(std::uint32_t w, std::uint32_t h) {
    ASSERT_TRUE(decoder.initialize(0, w, h, nullptr));
    decoder.set_idr_request_callback([this] { ++idr_requests; });
  }
  // Feeds one frame; a picture that comes out is checked at once (its
  // planes are valid until the next call) against the frame it belongs to.
  void feed(const std::vector<std::uint8_t>& bytes, std::uint32_t id, bool key, const PcmPicture& picture) {
    // emplace does not overwrite an existing key, so a reused id is erased first and gets the
    // picture given now.
    expected.erase(id);
    expected.emplace(id, picture);
    keyframes[id] = key;
    // The clock moves before the call, so a picture this call emits must carry exactly the new
    // clock_us, whatever frame it belongs to.
    clock_us += 1000;
    const DecodedFrame f = decoder.decode(bytes.data(), bytes.size(), id, key);
    // Without a picture the result still echoes this call's frame id and has a zero timestamp.
    if (!f.has_picture()) {
      ++calls_without_picture;
      EXPECT_EQ(f.frame_id, id);
      EXPECT_EQ(f.decoded_at_us, 0u);
      return;
    }
    // Matches on the picture's own frame id, not this call's id, because the transform may emit an
    // older frame's picture.
    const auto it = expected.find(f.frame_id);
    ASSERT_NE(it, expected.end()) << "picture of unknown frame " << f.frame_id;
    // Either plane layout is accepted; picture_mismatch compares the samples, and an empty string
    // means they agree.
    EXPECT_TRUE(f.format == DecodedFrame::Format::NV12 || f.format == DecodedFrame::Format::YUV420P);
    EXPECT_EQ(test::picture_mismatch(f, it->second), "") << "frame " << f.frame_id;
    // operator[] cannot insert here: feed writes keyframes and expected together, and the find
    // above proved the id is present.
    EXPECT_EQ(f.keyframe, keyframes[f.frame_id]) << "frame " << f.frame_id;
    EXPECT_EQ(f.decoded_at_us, clock_us);
    out_ids.push_back(f.frame_id);
  }
  // Skipped pictures (copies of `last`) until the picture of frame `id`
  // has come out: the transform may hold pictures back for a frame or two.
  void pad_until_out(PcmH264Writer& w, std::uint32_t id, std::uint32_t& next_id, const PcmPicture& last) {
    // At most eight skipped pictures, each with a fresh id from next_id and expecting `last`,
    // since a skip repeats the previous picture. The loop stops as soon as frame `id` is in
    // out_ids.
    for (int i = 0; i < 8 && !seen(id); ++i) feed(w.skip(), next_id++, false, last);
    EXPECT_TRUE(seen(id)) << "the picture of frame " << id << " never came out";
  }
  // Linear search; out_ids stays small in these tests.
  bool seen(std::uint32_t id) const { return std::find(out_ids.begin(), out_ids.end(), id) != out_ids.end(); }
};

// Six frames with ids 100 to 105: an IDR, intra pictures and one skip. The skip, 102, must
// reproduce p1.
TEST_F(MfDecoder, KnownPicturesComeOutExactlyWithTheirFrameIds) {
  test::LogCapture log(spdlog::level::debug);
  init(64, 48);
  EXPECT_STREQ(decoder.name(), "D3D11VA-MFT");
  EXPECT_TRUE(log.contains("Dxva2Decoder: initialized 64x48 codec=0 (MFT)")) << log.text();
  EXPECT_TRUE(log.contains("MFT decoder(s)"));
  PcmH264Writer w(64, 48);
  const PcmPicture p0 = PcmPicture::pattern(64, 48, 0);
  const PcmPicture p1 = PcmPicture::pattern(64, 48, 1);
  const PcmPicture white = PcmPicture::solid(64, 48, 235, 128, 128);
  const PcmPicture red = PcmPicture::solid(64, 48, 81, 90, 240);
  const PcmPicture p5 = PcmPicture::pattern(64, 48, 5);
  feed(w.idr(p0), 100, true, p0);
  feed(w.intra(p1), 101, false, p1);
  // A skipped picture repeats the previous one, so frame 102 expects p1.
  feed(w.skip(), 102, false, p1);
  feed(w.intra(white), 103, false, white);
  feed(w.intra(red), 104, false, red);
  feed(w.intra(p5), 105, false, p5);
  std::uint32_t next = 106;
  // Pads with skips numbered from 106 until 105's picture is out.
  pad_until_out(w, 105, next, p5);
  // Every frame's picture, in order, none lost; at most two calls of lag.
  ASSERT_GE(out_ids.size(), 6u) << log.text();
  EXPECT_EQ(std::vector<std::uint32_t>(out_ids.begin(), out_ids.begin() + 6),
            (std::vector<std::uint32_t>{100, 101, 102, 103, 104, 105}));
  // next - 106 is the number of padding frames fed. If 105's picture came out on the call for
  // frame 107, then 106 and 107 were fed, next is 108 and the lag is 2.
  EXPECT_LE(next - 106, 2u) << "pictures held back";
  // Padding pictures count too, so the decoder's total must equal every picture seen.
  EXPECT_EQ(decoder.decoded_frames(), out_ids.size());
  EXPECT_EQ(decoder.consecutive_errors(), 0u);
  EXPECT_EQ(decoder.frames_without_output(), 0u);
  EXPECT_EQ(decoder.dropped_pictures(), 0u);
  EXPECT_EQ(decoder.width(), 64u);
  EXPECT_EQ(decoder.height(), 48u);
  EXPECT_EQ(idr_requests, 0);
  // Reported only, not asserted: the lag and the hardware flag depend on the transform in use.
  std::printf("pictures held back at the start: %d call(s); hardware: %d\n", calls_without_picture,
              decoder.hardware() ? 1 : 0);
}

// The stream switches from 64x48 to 96x32 at an IDR. Both sizes are whole 16-pixel macroblocks.
TEST_F(MfDecoder, ASizeChangeMidStreamIsFollowed) {
  test::LogCapture log(spdlog::level::debug);
  init(64, 48);
  PcmH264Writer small(64, 48);
  PcmH264Writer large(96, 32);
  const PcmPicture a = PcmPicture::pattern(64, 48, 7);
  const PcmPicture b = PcmPicture::pattern(96, 32, 8);
  const PcmPicture c = PcmPicture::pattern(96, 32, 9);
  feed(small.idr(a), 1, true, a);
  feed(small.skip(), 2, false, a);
  // The second writer starts a new IDR at the new size; the decoder was initialised for 64x48.
  feed(large.idr(b), 3, true, b);
  feed(large.intra(c), 4, false, c);
  std::uint32_t next = 5;
  // Padding uses the large writer, so the skips are at the new size.
  pad_until_out(large, 4, next, c);
  for (std::uint32_t id : {1u, 2u, 3u, 4u}) EXPECT_TRUE(seen(id)) << "frame " << id << "\n" << log.text();
  EXPECT_EQ(decoder.width(), 96u);
  EXPECT_EQ(decoder.height(), 32u);
  // Exactly one pool resize per size change, even though several calls follow it.
  EXPECT_EQ(log.count("Dxva2Decoder: pool resize 64x48 -> 96x32 (coded size)"), 1) << log.text();
  EXPECT_GE(log.count("Dxva2Decoder: output stream change, re-negotiating"), 1);
  // A call without a picture reports the new size.
  const std::vector<std::uint8_t> junk(40, 0xA5);
  // Bytes that form no valid stream. If a held-back picture happens to come out here, the size
  // check below is skipped.
  const DecodedFrame none = decoder.decode(junk.data(), junk.size(), 50, false);
  if (!none.has_picture()) {
    EXPECT_EQ(none.width, 96u);
  }
}

// 400 pseudo-random bytes, reproducible for each seed. OR-ing 0x10 makes every byte nonzero, so
// the noise can never contain a 00 00 01 start code of its own.
std::vector<std::uint8_t> garbage(std::uint32_t seed, bool with_start_code) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> g;
  if (with_start_code) g = {0, 0, 0, 1, 0x41};  // a slice header over noise, no parameters known
  for (int i = 0; i < 400; ++i) g.push_back(static_cast<std::uint8_t>(rng() | 0x10));
  return g;
}

// Four bad submissions, alternating plain noise and noise behind a slice NAL header.
TEST_F(MfDecoder, GarbageIsCountedAndTheNextKeyframeDecodes) {
  init(64, 48);
  for (std::uint32_t i = 0; i < 4; ++i) {
    // Odd seeds (1 and 3) carry the start code and header.
    const auto g = garbage(i, i % 2 == 1);
    const DecodedFrame f = decoder.decode(g.data(), g.size(), i, false);
    EXPECT_FALSE(f.has_picture());
    // Below, 3u * idr_requests adds back the three errors that each keyframe request clears, so
    // the sum equals the submissions so far. For example, three refusals and then one swallowed
    // call give 0 + 1 + 3 = 4.
    EXPECT_EQ(f.frame_id, i);
    // A refused submission counts as an error, an accepted one as a frame
    // without output.
    EXPECT_EQ(decoder.consecutive_errors() + decoder.frames_without_output() + 3u * idr_requests, i + 1);
  }
  PcmH264Writer w(64, 48);
  const PcmPicture p = PcmPicture::pattern(64, 48, 3);
  // The first IDR after the garbage must decode exactly.
  feed(w.idr(p), 10, true, p);
  std::uint32_t next = 11;
  pad_until_out(w, 10, next, p);
  // A picture coming out resets the count of frames without output.
  EXPECT_EQ(decoder.frames_without_output(), 0u);
}

TEST_F(MfDecoder, EmptyInputIsIgnored) {
  init(64, 48);
  // A null pointer with size 0: the result echoes the id, the keyframe flag and the configured
  // width, and neither counter moves.
  const DecodedFrame f = decoder.decode(nullptr, 0, 5, true);
  EXPECT_FALSE(f.has_picture());
  EXPECT_EQ(f.frame_id, 5u);
  EXPECT_TRUE(f.keyframe);
  EXPECT_EQ(f.width, 64u);
  EXPECT_EQ(decoder.consecutive_errors(), 0u);
  EXPECT_EQ(decoder.frames_without_output(), 0u);
}

// Fault injection at ProcessInput: refused or swallowed submissions.
struct SeamedDecoder : ::testing::Test {
  // Same clock scheme as MfDecoder: each feed advances 1 ms.
  std::uint64_t clock_us = 10'000'000;
  long answer = S_OK;  // what the seam returns (S_OK: accepted and swallowed)
  int idr_requests = 0;
  // The seam takes the place of the transform's ProcessInput and ignores both its arguments.
  // answer is read at every call, so a test may change it after init.
  Dxva2Decoder decoder{Dxva2Decoder::Options{[this] { return clock_us; }},
                       Dxva2Decoder::Seams{[this](IMFTransform*, IMFSample*) { return answer; }}};
  // A fixed payload; the seam alone decides whether it is accepted or refused.
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(32, 0x55);

  // with_callback false leaves the decoder with no IDR callback.
  void init(bool with_callback = true) {
    ASSERT_TRUE(decoder.initialize(0, 64, 48, nullptr));
    if (with_callback) decoder.set_idr_request_callback([this] { ++idr_requests; });
  }
  // Each call advances the clock 1 ms and reuses frame id 1. With the seam in place no call may
  // yield a picture.
  void feed(int n) {
    for (int i = 0; i < n; ++i) {
      clock_us += 1000;
      ASSERT_FALSE(decoder.decode(bytes.data(), bytes.size(), 1, false).has_picture());
    }
  }
};

// Two refusals only count up. The third reaches the threshold of 3: it triggers one request and
// brings the count back to 0.
TEST_F(SeamedDecoder, ThreeRefusedSubmissionsRequestOneKeyframeAndResetTheCount) {
  init();
  answer = E_FAIL;
  // Started after init, so only the lines from the decode calls are counted.
  test::LogCapture log;
  feed(2);
  EXPECT_EQ(decoder.consecutive_errors(), 2u);
  EXPECT_EQ(idr_requests, 0);
  feed(1);
  EXPECT_EQ(idr_requests, 1);
  EXPECT_EQ(decoder.consecutive_errors(), 0u);
  // Every refusal logs once, with the seam's HRESULT; E_FAIL is 0x80004005.
  EXPECT_EQ(log.count("[error] Dxva2Decoder: ProcessInput failed (hr=0x80004005)"), 3) << log.text();
  EXPECT_EQ(log.count("[warning] Dxva2Decoder: 3 consecutive errors, requesting IDR"), 1);
  // Refusals must not also be counted as frames without output.
  EXPECT_EQ(decoder.frames_without_output(), 0u) << "errors are not missing output";
}

// With no callback there is no request and no reset, so the count runs past 3 up to 5.
TEST_F(SeamedDecoder, WithoutCallbackTheErrorCountKeepsGrowing) {
  init(/*with_callback=*/false);
  answer = E_FAIL;
  test::LogCapture log;
  feed(5);
  EXPECT_EQ(decoder.consecutive_errors(), 5u);
  EXPECT_EQ(log.count("consecutive errors, requesting IDR"), 0);
}

// Every call is swallowed and advances 1 ms. The request at 60 happens at some time t. Calls 61 to
// 300 add 240 ms, so at 300 only 0.24 s have passed and no request is made. After a 2 s jump,
// calls 301 to 600 end with a request at 600.
TEST_F(SeamedDecoder, StallsRequestAtSixtyThenEveryThreeHundredNeverWithinTwoSeconds) {
  init();
  answer = S_OK;  // accepted, never decoded: no picture ever
  test::LogCapture log;
  // One short of the 60-frame threshold.
  feed(59);
  EXPECT_EQ(decoder.frames_without_output(), 59u);
  EXPECT_EQ(idr_requests, 0);
  feed(1);
  EXPECT_EQ(idr_requests, 1);
  EXPECT_EQ(log.count("[warning] Dxva2Decoder: 60 consecutive frames with no output, requesting IDR"), 1);
  // Brings the count to 299.
  feed(239);
  EXPECT_EQ(idr_requests, 1);
  feed(1);  // 300, but only 0.24 s after the request at 60: skipped
  EXPECT_EQ(idr_requests, 1);
  clock_us += 2'000'000;
  // Only one further request among these 300 calls, the one logged at 600.
  feed(300);  // 600
  EXPECT_EQ(idr_requests, 2);
  EXPECT_EQ(log.count("[warning] Dxva2Decoder: still no output after 600 frames, requesting IDR again"), 1);
  EXPECT_EQ(decoder.frames_without_output(), 600u);
  // Swallowed submissions are stalls, not errors.
  EXPECT_EQ(decoder.consecutive_errors(), 0u);
}

TEST(MfDecoderCodecs, OnlyH264AndRegisteredHevcAreSupported) {
  // Never initialised: supports_codec is asked of a bare object.
  Dxva2Decoder d;
  EXPECT_TRUE(d.supports_codec(0));
  // Every other id, including the extremes, is refused.
  for (std::uint32_t c : {2u, 3u, 255u, 0xFFFFFFFFu}) EXPECT_FALSE(d.supports_codec(c)) << c;
  test::LogCapture log;
  // HEVC initialises exactly when a transform for it is registered.
  const bool hevc = d.supports_codec(1);
  // Codec 1 initialises exactly when supports_codec(1) is true on this machine.
  EXPECT_EQ(d.initialize(1, 64, 48, nullptr), hevc);
  if (!hevc) {
    EXPECT_TRUE(log.contains("Dxva2Decoder: no MFT decoder found for codec 1")) << log.text();
  }
  std::printf("HEVC transform registered: %d\n", hevc ? 1 : 0);
}

// A fresh decoder and log capture per codec, so the counts below belong to one iteration.
TEST(MfDecoderCodecs, UnsupportedCodecFailsInitializeCleanly) {
  for (std::uint32_t c : {2u, 3u, 0xFFFFFFFFu}) {
    test::LogCapture log;
    Dxva2Decoder d;
    EXPECT_FALSE(d.initialize(c, 64, 48, nullptr));
    EXPECT_TRUE(log.contains("[error] Dxva2Decoder: unsupported codec " + std::to_string(c))) << log.text();
    EXPECT_TRUE(log.contains("[error] Dxva2Decoder: failed to create MFT decoder"));
    const std::vector<std::uint8_t> bytes(16, 0);
    // Decode before a successful initialize gives no picture, echoes the id and warns once.
    const DecodedFrame f = d.decode(bytes.data(), bytes.size(), 7, true);
    EXPECT_FALSE(f.has_picture());
    EXPECT_EQ(f.frame_id, 7u);
    EXPECT_EQ(log.count("[warning] Dxva2Decoder: not initialized"), 1);
    d.shutdown();  // nothing to shut down: no line
    EXPECT_EQ(log.count("Dxva2Decoder: shutdown"), 0);
    // The same object initialises afterwards.
    EXPECT_TRUE(d.initialize(0, 64, 48, nullptr));
  }
}

// With a zero size the decoder either refuses at initialize, or accepts and takes its size from
// the stream: a 32x32 IDR must leave width() at 32.
TEST_F(MfDecoder, ZeroSizeEitherFailsCleanlyOrFollowsTheStream) {
  // Captured before initialize, because the failure line comes from initialize itself.
  test::LogCapture log;
  if (!decoder.initialize(0, 0, 0, nullptr)) {
    EXPECT_TRUE(log.contains("Dxva2Decoder: failed to create MFT decoder")) << log.text();
    return;
  }
  PcmH264Writer w(32, 32);
  const PcmPicture p = PcmPicture::pattern(32, 32, 4);
  feed(w.idr(p), 1, true, p);
  std::uint32_t next = 2;
  pad_until_out(w, 1, next, p);
  EXPECT_EQ(decoder.width(), 32u);
}

TEST_F(MfDecoder, ShutdownThenDecodeOnlyWarnsAndInitializeStartsAfresh) {
  init(32, 32);
  PcmH264Writer w(32, 32);
  const PcmPicture p = PcmPicture::pattern(32, 32, 2);
  feed(w.idr(p), 1, true, p);
  std::uint32_t next = 2;
  pad_until_out(w, 1, next, p);
  // Read before shutdown, to build the exact text of the shutdown line.
  const std::uint32_t decoded = decoder.decoded_frames();
  test::LogCapture log;
  decoder.shutdown();
  EXPECT_EQ(log.count("Dxva2Decoder: shutdown (decoded " + std::to_string(decoded) + " frames)"), 1) << log.text();
  // A second shutdown adds no line, so the count stays at 1.
  decoder.shutdown();
  EXPECT_EQ(log.count("Dxva2Decoder: shutdown"), 1);
  const auto bytes = w.skip();
  // After shutdown a decode call only warns, once, and gives no picture.
  EXPECT_FALSE(decoder.decode(bytes.data(), bytes.size(), 9, false).has_picture());
  EXPECT_EQ(log.count("[warning] Dxva2Decoder: not initialized"), 1);

  // Initialising again (also over a running decoder) starts from zero.
  init(32, 32);
  // The init just before this one ran on a stopped decoder and logged no shutdown. This one runs
  // over a live decoder, which decoded nothing, so it logs "decoded 0 frames" exactly once.
  init(32, 32);
  EXPECT_EQ(log.count("Dxva2Decoder: shutdown (decoded 0 frames)"), 1);
  EXPECT_EQ(decoder.decoded_frames(), 0u);
  // Cleared so that seen(20) cannot match anything from the first run.
  out_ids.clear();
  PcmH264Writer again(32, 32);
  const PcmPicture q = PcmPicture::pattern(32, 32, 6);
  // New ids from 20 up, so they do not collide with the earlier run's ids.
  feed(again.idr(q), 20, true, q);
  next = 21;
  pad_until_out(again, 20, next, q);
}

}  // namespace
}  // namespace ov
