/*
 * Holds one Opus decoder handle behind a mutex. initialize() creates it, replacing any earlier
 * one, and records the rate and channel count. decode() passes packets through to
 * opus_decode_float. shutdown() and the destructor free the handle, and later decodes then return
 * 0. Because every member takes the same lock, a decode never sees a handle being freed.
 */
#include "transport/opus_audio_decoder.h"

#include <opus/opus.h>
#include <spdlog/spdlog.h>

namespace ov {

OpusAudioDecoder::~OpusAudioDecoder() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (handle_ != nullptr) opus_decoder_destroy(handle_);
  handle_ = nullptr;
  ready_ = false;
}

bool OpusAudioDecoder::initialize(int sample_rate, int channels) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (handle_ != nullptr) {
    opus_decoder_destroy(handle_);
    handle_ = nullptr;
  }
  ready_ = false;
  int err = OPUS_OK;
  // Opus accepts only 8, 12, 16, 24 or 48 kHz and 1 or 2 channels; anything else fails here and
  // leaves the decoder not ready.
  handle_ = opus_decoder_create(sample_rate, channels, &err);
  if (err != OPUS_OK || handle_ == nullptr) {
    spdlog::error("OpusAudioDecoder: opus_decoder_create failed: {}", opus_strerror(err));
    if (handle_ != nullptr) opus_decoder_destroy(handle_);
    handle_ = nullptr;
    return false;
  }
  sample_rate_ = sample_rate;
  channels_ = channels;
  ready_ = true;
  spdlog::info("OpusAudioDecoder: initialized ({}Hz, {}ch)", sample_rate, channels);
  return true;
}

void OpusAudioDecoder::shutdown() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ready_ && handle_ != nullptr) opus_decoder_destroy(handle_);
  handle_ = nullptr;
  ready_ = false;
  spdlog::info("OpusAudioDecoder: shutdown");
}

bool OpusAudioDecoder::ready() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ready_;
}

int OpusAudioDecoder::decode(const std::uint8_t* data, std::size_t len, float* pcm,
                             int frame_size, bool decode_fec) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ready_ || handle_ == nullptr) return 0;
  // A null `data` is passed with length 0, which Opus treats as a lost packet and conceals.
  return opus_decode_float(handle_, data, data != nullptr ? static_cast<opus_int32>(len) : 0, pcm,
                           frame_size, decode_fec ? 1 : 0);
}

}  // namespace ov
