#pragma once
#include "media/audio_ring.h"

#include <SDL2/SDL_audio.h>

#include <atomic>
#include <cstdint>

namespace ov {

// Plays the stream's audio on the default output device through SDL2:
// float32, 48 kHz, stereo, a small device buffer. SDL's audio thread is the
// playback thread; it drains the AudioRing on every device callback.
class SdlAudioPlayer {
 public:
  static constexpr int kSampleRate = 48000;
  static constexpr int kChannels = 2;
  static constexpr int kBufferFrames = 256;

  SdlAudioPlayer() = default;
  ~SdlAudioPlayer();
  SdlAudioPlayer(const SdlAudioPlayer&) = delete;
  SdlAudioPlayer& operator=(const SdlAudioPlayer&) = delete;

  // The two arguments are ignored: the format is fixed. False with an error
  // line when SDL's audio subsystem or the default device cannot be opened.
  bool initialize(int sample_rate, int channels);
  // Unpauses the device; true also when already running.
  bool start();
  // Queues decoded audio (interleaved stereo, `frames` per channel).
  void push(const float* samples, std::uint32_t frames);
  // Pauses the device and waits for a running callback to finish.
  void stop();

  bool running() const { return running_.load(); }
  std::uint32_t buffer_frames() const { return buffer_frames_; }
  std::uint32_t underruns() const { return ring_.underruns(); }
  std::uint32_t overruns() const { return ring_.overruns(); }
  std::uint32_t dropped_packets() const { return ring_.dropped_packets(); }
  const AudioRing& ring() const { return ring_; }

 private:
  static void SDLCALL audio_callback(void* userdata, Uint8* stream, int len);
  void close_device();

  AudioRing ring_;
  SDL_AudioDeviceID device_ = 0;
  std::uint32_t buffer_frames_ = 0;
  bool initialized_ = false;
  bool sdl_audio_init_ = false;
  std::atomic<bool> running_{false};
};

}  // namespace ov
