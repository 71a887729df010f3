/*
 * Turns each encrypted audio datagram into PCM for the sink. It checks the size, then decrypts the
 * bytes after the 22-byte header through the supplied function. Under audio_mutex_ it compares the
 * frame id with the last accepted one to drop duplicates and late frames and to spot small gaps.
 * It covers a gap with loss concealment and the packet's in-band FEC before the normal decode. The
 * atomic counters can be read from other threads while datagrams are handled.
 */
#include "transport/audio_receive_path.h"

#include <opus/opus.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <utility>

namespace ov {

namespace {

// Frame ids are little-endian: bytes 01 00 00 00 read as 1.
std::uint32_t read_u32le(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

constexpr int kChannels = 2;
constexpr int kMinConcealSamples = 120;

}  // namespace

AudioReceivePath::AudioReceivePath(std::shared_ptr<OpusAudioDecoder> decoder,
                                   AudioDecryptFn decrypt, PcmSink sink)
    : decoder_(std::move(decoder)), decrypt_(std::move(decrypt)), sink_(std::move(sink)) {}

void AudioReceivePath::deliver(const float* pcm, int frames) {
  if (frames > 0 && sink_) sink_(pcm, static_cast<std::uint32_t>(frames));
}

void AudioReceivePath::on_datagram(const std::uint8_t* data, std::size_t len) {
  packets_.fetch_add(1);
  // 38 bytes is the 22-byte header plus the 16-byte tag. Anything shorter cannot hold a
  // ciphertext.
  if (data == nullptr || len < kMinDatagram) {
    spdlog::debug("Audio: runt packet ({} bytes)", len);
    return;
  }
  const std::size_t ct_len = len - kHeaderSize;
  if (ct_len > kMaxAfterHeader) return;

  const std::uint32_t frame_id = read_u32le(data + 4);
  std::uint8_t opus_packet[kMaxAfterHeader];
  std::size_t opus_len = 0;
  bool ok = false;
  try {
    // Output capacity equals the ciphertext length. A missing function or a thrown exception
    // counts as a failed decrypt.
    ok = decrypt_ && decrypt_(data, data + kHeaderSize, ct_len, opus_packet, ct_len, &opus_len);
  } catch (...) {
    ok = false;
  }
  if (!ok || opus_len > ct_len) {
    const std::uint64_t total = decrypt_failures_.fetch_add(1) + 1;
    // Only the first five failures and every 200th are logged, so a stream with a bad key does not
    // flood the log.
    if (total <= 5 || total % 200 == 0)
      spdlog::warn("Audio decrypt failed (total={}, fid={}, len={})", total, frame_id, ct_len);
    return;
  }

  std::lock_guard<std::mutex> lock(audio_mutex_);
  const std::uint32_t d = frame_id - last_frame_id_;
  // The id difference is taken modulo 2^32. Zero is a duplicate, and values of 2^32-999 or more
  // mean the frame is 1 to 999 ids behind the last one; both are dropped as late.
  if (have_last_frame_ && (d == 0 || d >= 0xFFFFFFFFu - 998u)) {
    late_.fetch_add(1);
    return;
  }
  // Only gaps of 2 to 7 ids are concealed. Example: last id 100 and now 103 gives d = 3 and lost =
  // 2. Larger jumps are decoded without concealment.
  const std::uint32_t lost = (have_last_frame_ && d >= 2 && d <= 7) ? d - 1 : 0;
  // The id is recorded before the decoder check, so ordering is tracked even when no decoder is
  // set.
  have_last_frame_ = true;
  last_frame_id_ = frame_id;

  if (decoder_ == nullptr) return;
  float pcm[OpusAudioDecoder::kMaxFrameSamples * kChannels];

  if (lost > 0) {
    // Concealed frames reuse the last decoded size. Before any decode that size is 0 and is raised
    // to 120 samples.
    const int frame_size =
        std::clamp(last_frame_samples_, kMinConcealSamples, OpusAudioDecoder::kMaxFrameSamples);
    // All but the last missing frame get plain concealment. The last one is rebuilt from the FEC
    // data carried in this packet. With lost = 2 this is one PLC call and one FEC call.
    for (std::uint32_t i = 0; i + 1 < lost; ++i) {
      const int n = decoder_->decode(nullptr, 0, pcm, frame_size, false);
      if (n < 0)
        spdlog::trace("OpusAudioDecoder: PLC error: {}", opus_strerror(n));
      else
        deliver(pcm, n);
    }
    const int n = decoder_->decode(opus_packet, opus_len, pcm, frame_size, true);
    if (n < 0)
      spdlog::trace("OpusAudioDecoder: FEC decode error: {}", opus_strerror(n));
    else
      deliver(pcm, n);
    concealed_.fetch_add(lost);
  }

  const int n =
      decoder_->decode(opus_packet, opus_len, pcm, OpusAudioDecoder::kMaxFrameSamples, false);
  // Only a positive sample count updates the concealment size and counts as a decoded frame.
  if (n > 0) {
    last_frame_samples_ = n;
    deliver(pcm, n);
    frames_decoded_.fetch_add(1);
  } else if (n < 0) {
    spdlog::warn("OpusAudioDecoder: decode error: {}", opus_strerror(n));
  }
}

}  // namespace ov
