/*
 * Checks AudioReceivePath with a real Opus decoder wrapped in RecordingDecoder, which records each
 * decode as P (concealment, no data), F (in-band FEC) or N (normal), along with the frame size
 * asked for. AudioSource encodes a continuous 440 Hz stereo tone at 48 kHz in 10 ms frames with
 * in-band FEC, and seals each Opus packet into a datagram with libsodium. libsodium_decrypt is the
 * matching decrypt hook handed to the path. The checks cover concealment choices from frame-id
 * gaps, the frame sizes used, whether the tone carries over a gap, size and authentication checks,
 * rate-limited decrypt logging, and a decoder that has been shut down.
 */
#include "transport/audio_receive_path.h"

#include "log_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <sodium.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace ov {
namespace {

constexpr int kFrame = 480;  // 10 ms at 48 kHz

// The real decoder, with a record of each decode it was asked for:
// 'P' concealment (no data), 'F' in-band FEC, 'N' normal.
class RecordingDecoder : public OpusAudioDecoder {
 public:
  int decode(const std::uint8_t* data, std::size_t len, float* pcm, int frame_size,
             bool fec) override {
    // A null data pointer marks concealment, whatever fec says.
    calls += data == nullptr ? 'P' : (fec ? 'F' : 'N');
    frame_sizes.push_back(frame_size);
    return OpusAudioDecoder::decode(data, len, pcm, frame_size, fec);
  }
  std::string calls;
  std::vector<int> frame_sizes;
};

// Encodes a 440 Hz tone with in-band FEC, as the agent does, and wraps each
// Opus packet into an encrypted audio datagram.
class AudioSource {
 public:
  AudioSource() {
    int err = 0;
    enc_ = opus_encoder_create(48000, 2, OPUS_APPLICATION_RESTRICTED_LOWDELAY, &err);
    EXPECT_EQ(err, OPUS_OK);
    opus_encoder_ctl(enc_, OPUS_SET_INBAND_FEC(1));
    // A non-zero expected loss makes the Opus encoder actually put FEC data into its packets.
    opus_encoder_ctl(enc_, OPUS_SET_PACKET_LOSS_PERC(20));
    opus_encoder_ctl(enc_, OPUS_SET_BITRATE(96000));
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 13 + 1);
  }
  ~AudioSource() { opus_encoder_destroy(enc_); }

  std::vector<std::uint8_t> opus_frame() {
    float pcm[kFrame * 2];
    for (int i = 0; i < kFrame; ++i) {
      // t_ runs on across frames, so the tone has no breaks between packets.
      float s = 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(t_++) / 48000.0f);
      pcm[2 * i] = s;
      pcm[2 * i + 1] = s;
    }
    std::vector<std::uint8_t> out(1500);
    int n = opus_encode_float(enc_, pcm, kFrame, out.data(), static_cast<opus_int32>(out.size()));
    EXPECT_GT(n, 0);
    // An encode error leaves an empty payload instead of a negative size.
    out.resize(static_cast<std::size_t>(std::max(n, 0)));
    return out;
  }

  std::vector<std::uint8_t> datagram(std::uint32_t frame_id, const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> d(22 + payload.size() + 16);
    // word0 is copied in host byte order.
    std::uint32_t word0 = 0xA0D10000u;
    std::memcpy(d.data(), &word0, 4);
    for (int i = 0; i < 4; ++i) d[static_cast<std::size_t>(4 + i)] = static_cast<std::uint8_t>(frame_id >> (8 * i));
    // Byte 10 is the low byte of the packet count. The index stays 0, and the nonce is built from
    // the first 10 header bytes, as in media_packet.h.
    d[10] = 1;  // packet_count
    std::uint8_t nonce[12] = {};
    std::memcpy(nonce, d.data(), 10);
    unsigned long long clen = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(d.data() + 22, &clen, payload.data(), payload.size(),
                                              d.data(), 22, nullptr, nonce, key.data());
    return d;
  }

  std::vector<std::uint8_t> next(std::uint32_t frame_id) { return datagram(frame_id, opus_frame()); }

  std::array<std::uint8_t, 32> key{};

 private:
  OpusEncoder* enc_ = nullptr;
  std::uint64_t t_ = 0;
};

AudioDecryptFn libsodium_decrypt(const std::array<std::uint8_t, 32>& key, int* calls = nullptr) {
  return [key, calls](const std::uint8_t* hdr, const std::uint8_t* ct, std::size_t ct_len,
                      std::uint8_t* out, std::size_t cap, std::size_t* out_len) {
    if (calls != nullptr) ++*calls;
    // A ciphertext shorter than the 16-byte tag, or one whose plaintext would not fit in cap, is
    // refused before libsodium is called.
    if (ct_len < 16 || ct_len - 16 > cap) return false;
    std::uint8_t nonce[12] = {};
    std::memcpy(nonce, hdr, 10);
    unsigned long long n = 0;
    if (crypto_aead_chacha20poly1305_ietf_decrypt(out, &n, nullptr, ct, ct_len, hdr, 22, nonce,
                                                  key.data()) != 0)
      return false;
    *out_len = static_cast<std::size_t>(n);
    return true;
  };
}

class AudioReceivePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    ASSERT_TRUE(decoder->initialize(48000, 2));
  }
  void feed(std::uint32_t frame_id) {
    auto d = source.next(frame_id);
    path.on_datagram(d.data(), d.size());
  }

  AudioSource source;
  std::shared_ptr<RecordingDecoder> decoder = std::make_shared<RecordingDecoder>();
  std::vector<std::uint32_t> sink_frames;
  int decrypt_calls = 0;
  // source and decrypt_calls are declared before path, so the key is already set when it is copied
  // into the hook and the counter exists.
  AudioReceivePath path{decoder, libsodium_decrypt(source.key, &decrypt_calls),
                        [this](const float* pcm, std::uint32_t frames) {
                          EXPECT_NE(pcm, nullptr);
                          sink_frames.push_back(frames);
                        }};
};

TEST_F(AudioReceivePathTest, ConcealmentDecisionsFromFrameIds) {
  struct Case {
    std::vector<std::uint32_t> ids;
    std::string calls;  // decode sequence over the whole run
    std::uint64_t concealed, late, decoded;
  };
  // A gap of one to six missing ids is covered by concealment for all but the last missing frame,
  // and by FEC from the arriving packet for the last one. For example, 10 then 14 gives P, P, F,
  // N. Seven missing, as in 10 then 18, conceals nothing. Repeats and ids up to 999 behind count
  // as late and are not decoded. An id 1000 behind starts again. Gaps are measured across the
  // 32-bit wrap.
  const std::vector<Case> cases = {
      {{10, 11, 12}, "NNN", 0, 0, 3},
      {{10, 11, 13}, "NNFN", 1, 0, 3},
      // Three frames lost: concealment for the first two, FEC for the third.
      {{10, 14}, "NPPFN", 3, 0, 2},
      {{10, 17}, "NPPPPPFN", 6, 0, 2},
      {{10, 18}, "NN", 0, 0, 2},
      {{10, 10}, "N", 0, 1, 1},
      {{10, 9}, "N", 0, 1, 1},
      {{1000, 1}, "N", 0, 1, 1},            // 999 behind: late
      {{1000, 0}, "NN", 0, 0, 2},           // 1000 behind: a new start
      {{0xFFFFFFFEu, 0xFFFFFFFFu, 1}, "NNFN", 1, 0, 3},  // across the wrap
      {{5, 6, 6, 8, 7, 9}, "NNFNN", 1, 2, 4},
  };
  // In the mixed case, the second 6 is late. 8 after 6 gives F then N, 7 is late and 9 is N, so
  // "NNFNN" with one concealed frame, two late and four decoded.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.ids));
    auto dec = std::make_shared<RecordingDecoder>();
    ASSERT_TRUE(dec->initialize(48000, 2));
    std::vector<std::uint32_t> frames;
    AudioReceivePath p(dec, libsodium_decrypt(source.key),
                       [&](const float*, std::uint32_t n) { frames.push_back(n); });
    for (auto id : c.ids) {
      auto d = source.next(id);
      p.on_datagram(d.data(), d.size());
    }
    EXPECT_EQ(dec->calls, c.calls);
    EXPECT_EQ(p.concealed(), c.concealed);
    EXPECT_EQ(p.late(), c.late);
    EXPECT_EQ(p.frames_decoded(), c.decoded);
    EXPECT_EQ(p.packets(), c.ids.size());
    // Every decode of the real codec yielded one 10 ms frame for the sink.
    EXPECT_EQ(frames.size(), c.calls.size());
    for (auto n : frames) EXPECT_EQ(n, static_cast<std::uint32_t>(kFrame));
  }
}

TEST_F(AudioReceivePathTest, ConcealmentUsesTheLastFrameSizeAndNormalDecodeTheFullBuffer) {
  feed(10);
  feed(13);
  ASSERT_EQ(decoder->calls, "NPFN");
  // Normal decodes are offered the full 5760-sample buffer. P and F use 480, the size of the last
  // frame decoded.
  EXPECT_THAT(decoder->frame_sizes, ::testing::ElementsAre(5760, 480, 480, 5760));
}

TEST_F(AudioReceivePathTest, ConcealmentSizeIsClampedWhenNoFrameWasDecodedYet) {
  // The first frame's payload is not Opus: the normal decode fails, so no
  // frame size is known when the next loss is concealed.
  std::vector<std::uint8_t> bad = {0x03, 0x00};  // code-3 packet with zero frames
  auto d = source.datagram(20, bad);
  {
    test::LogCapture log;
    path.on_datagram(d.data(), d.size());
    EXPECT_TRUE(log.contains("[warning] OpusAudioDecoder: decode error: "));
  }
  feed(22);
  EXPECT_EQ(decoder->calls, "NFN");
  // With no frame decoded yet, the FEC decode for the lost frame 21 uses 120 samples. The failed
  // decode does not count as a decoded frame.
  EXPECT_THAT(decoder->frame_sizes, ::testing::ElementsAre(5760, 120, 5760));
  EXPECT_EQ(path.frames_decoded(), 1u);
}

TEST_F(AudioReceivePathTest, ConcealedAudioIsNotSilentAfterATone) {
  std::vector<float> last_fec;
  auto dec = std::make_shared<RecordingDecoder>();
  ASSERT_TRUE(dec->initialize(48000, 2));
  int n = 0;
  double energy = 0;
  AudioReceivePath p(dec, libsodium_decrypt(source.key), [&](const float* pcm, std::uint32_t f) {
    // Only sink calls from the P or F decodes after the first twenty frames count toward the
    // energy.
    if (dec->calls.size() > 20 && dec->calls.back() != 'N') {
      for (std::uint32_t i = 0; i < f * 2; ++i) energy += pcm[i] * pcm[i];
      ++n;
    }
  });
  for (std::uint32_t id = 1; id <= 20; ++id) {
    auto d = source.next(id);
    p.on_datagram(d.data(), d.size());
  }
  // Encoding and dropping these frames keeps the encoder and the tone moving as if they had been
  // sent.
  source.next(21);  // lost
  source.next(22);  // lost
  auto d = source.next(23);
  p.on_datagram(d.data(), d.size());
  // Two lost frames give one concealment, one FEC decode, then the normal decode of frame 23.
  EXPECT_EQ(dec->calls.substr(20), "PFN");
  EXPECT_EQ(n, 2);
  EXPECT_GT(energy, 1.0) << "PLC and FEC carry the tone over the gap";
}

TEST_F(AudioReceivePathTest, SizeChecks) {
  test::LogCapture log;
  // 37 bytes is one short of a 22-byte header plus a 16-byte tag.
  std::vector<std::uint8_t> runt(37, 0);
  path.on_datagram(runt.data(), runt.size());
  EXPECT_TRUE(log.contains("[debug] Audio: runt packet (37 bytes)"));
  // 1201 bytes is dropped without decrypting, while 1200 is still decrypted; its zero bytes then
  // fail authentication.
  std::vector<std::uint8_t> big(1201, 0);
  path.on_datagram(big.data(), big.size());
  EXPECT_EQ(decrypt_calls, 0) << "over-long datagrams are dropped before decryption";
  std::vector<std::uint8_t> max(1200, 0);
  path.on_datagram(max.data(), max.size());
  EXPECT_EQ(decrypt_calls, 1);
  // An empty or null datagram is a runt. All four calls count as packets, but only the 37-byte one
  // and this one log a runt.
  path.on_datagram(nullptr, 0);
  EXPECT_EQ(path.packets(), 4u);
  EXPECT_EQ(path.decrypt_failures(), 1u);
  EXPECT_EQ(log.count("Audio: runt packet"), 2);
  EXPECT_EQ(log.count("Audio decrypt failed"), 1);
  EXPECT_TRUE(decoder->calls.empty());
}

TEST_F(AudioReceivePathTest, DecryptFailuresAreCountedAndLogLimited) {
  test::LogCapture log;
  auto d = source.next(77);
  // Byte 30 lies in the ciphertext, after the 22-byte header.
  d[30] ^= 0x01;  // corrupt the ciphertext
  for (int i = 0; i < 400; ++i) path.on_datagram(d.data(), d.size());
  EXPECT_EQ(path.decrypt_failures(), 400u);
  // Failures are logged for the first five, then at 200 and 400.
  EXPECT_EQ(log.count("Audio decrypt failed"), 7);  // 1..5, 200, 400
  // The logged length is the ciphertext and tag together, without the header.
  const std::string len = std::to_string(d.size() - 22);
  for (int t : {1, 2, 3, 4, 5, 200, 400})
    EXPECT_TRUE(log.contains("[warning] Audio decrypt failed (total=" + std::to_string(t) +
                             ", fid=77, len=" + len + ")"))
        << t;
  EXPECT_FALSE(log.contains("total=6,"));
  EXPECT_TRUE(decoder->calls.empty());
  EXPECT_TRUE(sink_frames.empty());
}

TEST_F(AudioReceivePathTest, AHeaderChangeFailsAuthentication) {
  auto d = source.next(5);
  // Byte 15 is outside the nonce but inside the additional data, so changing it must fail
  // authentication.
  d[15] ^= 0x80;  // a header byte outside the nonce is still additional data
  path.on_datagram(d.data(), d.size());
  EXPECT_EQ(path.decrypt_failures(), 1u);
  EXPECT_EQ(path.frames_decoded(), 0u);
}

TEST_F(AudioReceivePathTest, ShutDownDecoderDecodesNothingAndDoesNotFail) {
  feed(1);
  decoder->shutdown();
  EXPECT_FALSE(decoder->ready());
  feed(2);
  // After shutdown nothing is decoded or sent to the sink. Jumping from 2 to 5 still counts frames
  // 3 and 4 as concealed.
  feed(5);
  EXPECT_EQ(path.frames_decoded(), 1u);
  EXPECT_EQ(sink_frames.size(), 1u);
  EXPECT_EQ(path.concealed(), 2u);  // the loss is still counted
}

TEST(OpusAudioDecoderTest, LifecycleLines) {
  test::LogCapture log;
  OpusAudioDecoder dec;
  EXPECT_FALSE(dec.ready());
  EXPECT_TRUE(dec.initialize(48000, 2));
  EXPECT_TRUE(log.contains("[info] OpusAudioDecoder: initialized (48000Hz, 2ch)"));
  // A second initialize replaces the decoder handle and still reports success.
  EXPECT_TRUE(dec.initialize(48000, 2));  // replaces the handle
  EXPECT_TRUE(dec.ready());
  dec.shutdown();
  EXPECT_FALSE(dec.ready());
  EXPECT_TRUE(log.contains("[info] OpusAudioDecoder: shutdown"));
  float pcm[960];
  // A decoder that has been shut down returns 0 samples instead of failing.
  EXPECT_EQ(dec.decode(nullptr, 0, pcm, 480, false), 0);
}

TEST(OpusAudioDecoderTest, CreateFailureIsLogged) {
  test::LogCapture log;
  OpusAudioDecoder dec;
  // Opus accepts only its own sample rates, so 44100 makes creation fail.
  EXPECT_FALSE(dec.initialize(44100, 2));  // not an Opus rate
  EXPECT_TRUE(log.contains("[error] OpusAudioDecoder: opus_decoder_create failed: invalid argument"));
  EXPECT_FALSE(dec.ready());
}

}  // namespace
}  // namespace ov
