#pragma once
#include "media/audio_ring.h"

#include <atomic>
#include <cstdint>
#include <thread>

struct IMMDeviceEnumerator;
struct IMMDevice;
struct IAudioClient;
struct IAudioRenderClient;

namespace ov {

// Plays the stream's audio on the default output device through WASAPI:
// float32, 48 kHz, stereo, event driven. Exclusive mode at the device's
// minimum period when the device grants it, else shared mode with a 10 ms
// buffer and the audio engine's format conversion. A playback thread of its
// own, at time-critical priority (and in the MMCSS "Pro Audio" or "Games"
// class where available), drains the AudioRing whenever the engine signals
// free buffer space. Same public surface as SdlAudioPlayer, so the session
// controller can hold either.
class WasapiPlayer {
 public:
  static constexpr int kSampleRate = 48000;
  static constexpr int kChannels = 2;
  // Shared-mode buffer requested from the engine, in frames (10 ms).
  static constexpr int kBufferFrames = 480;

  WasapiPlayer() = default;
  ~WasapiPlayer();
  WasapiPlayer(const WasapiPlayer&) = delete;
  WasapiPlayer& operator=(const WasapiPlayer&) = delete;

  // The two arguments are ignored: the format is fixed. False with error
  // lines when COM, the default render endpoint or both modes fail.
  bool initialize(int sample_rate, int channels);
  // Starts the device and the playback thread; true also when running.
  bool start();
  // Queues decoded audio (interleaved stereo, `frames` per channel).
  void push(const float* samples, std::uint32_t frames);
  // Stops the playback thread and the device.
  void stop();

  bool running() const { return running_.load(); }
  std::uint32_t buffer_frames() const { return buffer_frames_; }
  std::uint32_t underruns() const { return ring_.underruns(); }
  std::uint32_t overruns() const { return ring_.overruns(); }
  std::uint32_t dropped_packets() const { return ring_.dropped_packets(); }
  const AudioRing& ring() const { return ring_; }

 private:
  bool open_client(bool exclusive);
  void release_client();
  void release_all();
  void playback_loop();

  IMMDeviceEnumerator* enumerator_ = nullptr;
  IMMDevice* device_ = nullptr;
  IAudioClient* audio_client_ = nullptr;
  IAudioRenderClient* render_client_ = nullptr;
  void* event_ = nullptr;  // auto-reset event the engine signals
  std::uint32_t buffer_frames_ = 0;
  bool exclusive_ = false;
  bool initialized_ = false;
  // CoInitializeEx succeeded on com_thread_ and owes a CoUninitialize there.
  bool com_initialized_ = false;
  std::thread::id com_thread_;
  AudioRing ring_;
  std::thread thread_;
  std::atomic<bool> running_{false};
};

}  // namespace ov
