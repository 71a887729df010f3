/*
 * Plays the stream's audio through an SDL device whose callback pulls samples from ring_, which
 * push fills from the decoding side. Calls go initialize, then start, then push any number of
 * times, then stop. initialize may be called again, and it first tears down the previous device.
 */
#include "media/sdl_audio_player.h"

#include <SDL2/SDL.h>
#include <spdlog/spdlog.h>

#include <cstring>

namespace ov {

SdlAudioPlayer::~SdlAudioPlayer() {
  stop();
  close_device();
  // The audio subsystem is quit only if this object initialised it.
  if (sdl_audio_init_) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    sdl_audio_init_ = false;
  }
}

void SdlAudioPlayer::close_device() {
  if (device_ != 0) {
    SDL_CloseAudioDevice(device_);  // joins SDL's audio thread
    device_ = 0;
  }
  initialized_ = false;
}

bool SdlAudioPlayer::initialize(int /*sample_rate*/, int /*channels*/) {
  stop();
  close_device();
  if (!sdl_audio_init_) {
    // The subsystem is initialised once per object, and later initialize calls reuse it.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      spdlog::error("SdlAudioPlayer: SDL audio init failed: {}", SDL_GetError());
      spdlog::error("SdlAudioPlayer: failed to get audio device");
      return false;
    }
    sdl_audio_init_ = true;
  }

  SDL_AudioSpec want;
  std::memset(&want, 0, sizeof(want));
  want.freq = kSampleRate;
  want.format = AUDIO_F32SYS;
  want.channels = kChannels;
  want.samples = kBufferFrames;
  want.callback = &SdlAudioPlayer::audio_callback;
  want.userdata = this;
  SDL_AudioSpec have;
  std::memset(&have, 0, sizeof(have));
  // No allowed changes: SDL converts to the device's own format if needed,
  // so the callback always sees float32 48 kHz stereo.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device_ == 0) {
    spdlog::error("SdlAudioPlayer: no default audio output ({})", SDL_GetError());
    spdlog::error("SdlAudioPlayer: failed to get audio device");
    return false;
  }
  // The device's own buffer size is recorded here; with 256 frames at 48000 Hz the debug line
  // shows 5.3 ms.
  buffer_frames_ = have.samples;
  ring_.clear();
  initialized_ = true;
  const char* driver = SDL_GetCurrentAudioDriver();
  spdlog::debug("SdlAudioPlayer: driver {} buffer={} frames ({:.1f}ms)",
                driver != nullptr ? driver : "?", buffer_frames_,
                buffer_frames_ * 1000.0 / kSampleRate);
  spdlog::info("SdlAudioPlayer: initialized ({}Hz, {}ch, buffer={} frames)", kSampleRate,
               kChannels, buffer_frames_);
  return true;
}

bool SdlAudioPlayer::start() {
  if (!initialized_) return false;
  // A second start finds running_ already true and returns without unpausing the device again.
  if (running_.exchange(true)) return true;
  SDL_PauseAudioDevice(device_, 0);
  spdlog::info("SdlAudioPlayer: playback started");
  return true;
}

void SdlAudioPlayer::push(const float* samples, std::uint32_t frames) {
  // Audio pushed before a successful initialize is dropped.
  if (!initialized_) return;
  ring_.push(samples, frames);
}

void SdlAudioPlayer::stop() {
  if (!running_.exchange(false)) return;
  SDL_PauseAudioDevice(device_, 1);
  // Taking the device lock waits for a callback in progress to return.
  SDL_LockAudioDevice(device_);
  SDL_UnlockAudioDevice(device_);
  ring_.clear();
  spdlog::info("SdlAudioPlayer: stopped (underruns={})", ring_.underruns());
}

void SDLCALL SdlAudioPlayer::audio_callback(void* userdata, Uint8* stream, int len) {
  auto* self = static_cast<SdlAudioPlayer*>(userdata);
  // len is in bytes and ring_.pull counts floats: 2048 bytes are 512 floats, which is 256 stereo
  // frames.
  const std::size_t samples = len > 0 ? static_cast<std::size_t>(len) / sizeof(float) : 0;
  self->ring_.pull(reinterpret_cast<float*>(stream), samples);
}

}  // namespace ov
