#pragma once
#include "transport/opus_audio_decoder.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace ov {

// Authenticates and decrypts the bytes after a 22-byte media header.
// Arguments: header, ciphertext (payload + tag), its length, output buffer,
// its capacity, plaintext length out. The session plugs its audio
// `Decryption` in here.
using AudioDecryptFn =
    std::function<bool(const std::uint8_t* header22, const std::uint8_t* ct, std::size_t ct_len,
                       std::uint8_t* out, std::size_t cap, std::size_t* out_len)>;
// Receives decoded interleaved float PCM, `frames` samples per channel.
using PcmSink = std::function<void(const float* interleaved, std::uint32_t frames)>;

// One audio datagram at a time: size checks, decryption, lost/late frame
// detection from the frame id, loss concealment (PLC, then in-band FEC for
// the frame right before this one) and the normal decode into the sink.
class AudioReceivePath {
 public:
  static constexpr std::size_t kHeaderSize = 22;
  static constexpr std::size_t kMinDatagram = 38;
  static constexpr std::size_t kMaxAfterHeader = 1178;

  AudioReceivePath(std::shared_ptr<OpusAudioDecoder> decoder, AudioDecryptFn decrypt,
                   PcmSink sink);

  // The per-datagram handler; never throws for any input.
  void on_datagram(const std::uint8_t* data, std::size_t len);

  std::uint64_t packets() const { return packets_.load(); }
  std::uint64_t decrypt_failures() const { return decrypt_failures_.load(); }
  std::uint64_t frames_decoded() const { return frames_decoded_.load(); }
  std::uint64_t late() const { return late_.load(); }
  std::uint64_t concealed() const { return concealed_.load(); }

 private:
  void deliver(const float* pcm, int frames);

  std::shared_ptr<OpusAudioDecoder> decoder_;
  AudioDecryptFn decrypt_;
  PcmSink sink_;

  std::mutex audio_mutex_;
  bool have_last_frame_ = false;
  std::uint32_t last_frame_id_ = 0;
  int last_frame_samples_ = 0;

  std::atomic<std::uint64_t> packets_{0};
  std::atomic<std::uint64_t> decrypt_failures_{0};
  std::atomic<std::uint64_t> frames_decoded_{0};
  std::atomic<std::uint64_t> late_{0};
  std::atomic<std::uint64_t> concealed_{0};
};

}  // namespace ov
