#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

struct OpusDecoder;

namespace ov {

// The stream's Opus decoder. Every call holds the decoder's own lock, so a
// shutdown from another thread never races a decode.
class OpusAudioDecoder {
 public:
  static constexpr int kMaxFrameSamples = 5760;  // per channel, 120 ms at 48 kHz

  OpusAudioDecoder() = default;
  virtual ~OpusAudioDecoder();
  OpusAudioDecoder(const OpusAudioDecoder&) = delete;
  OpusAudioDecoder& operator=(const OpusAudioDecoder&) = delete;

  bool initialize(int sample_rate, int channels);
  void shutdown();
  bool ready() const;
  int channels() const { return channels_; }
  int sample_rate() const { return sample_rate_; }

  // Decodes one packet (data == nullptr: packet-loss concealment) into `pcm`
  // (frame_size × channels floats). Returns the samples per channel, a
  // negative Opus error code, or 0 when the decoder is not ready. Virtual so
  // tests can watch the sequence of decodes while the real codec runs.
  virtual int decode(const std::uint8_t* data, std::size_t len, float* pcm, int frame_size,
                     bool decode_fec);

 private:
  mutable std::mutex mutex_;
  OpusDecoder* handle_ = nullptr;
  int sample_rate_ = 48000;
  int channels_ = 2;
  bool ready_ = false;
};

}  // namespace ov
