/*
 * Plays fixed-format float stereo audio through WASAPI. initialize sets up COM, takes the default
 * render endpoint and opens a client, trying exclusive mode first and shared mode second. start
 * runs the device and a playback thread, push feeds the AudioRing from the caller's thread, and
 * stop ends both. The playback thread waits on the event the engine signals, asks how much of the
 * device buffer is free and fills that much from the ring. initialize must succeed before start
 * does anything; calling it again first stops playback and releases the old COM objects.
 */
#include "media/wasapi_player.h"

#include <windows.h>
#include <audioclient.h>
#include <avrt.h>
#include <mmdeviceapi.h>
#include <spdlog/spdlog.h>

namespace ov {

namespace {

constexpr HRESULT kChangedMode = static_cast<HRESULT>(0x80010106);  // RPC_E_CHANGED_MODE
constexpr REFERENCE_TIME kSharedBufferDuration = 100000;            // 10 ms in 100-ns units

std::uint32_t hr_code(HRESULT hr) { return static_cast<std::uint32_t>(hr); }

// The one stream format, for both modes.
WAVEFORMATEX stream_format() {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
  f.nChannels = WasapiPlayer::kChannels;
  f.nSamplesPerSec = WasapiPlayer::kSampleRate;
  f.wBitsPerSample = 32;
  // Bytes per frame: 2 channels * 32 bits / 8 = 8, so nAvgBytesPerSec is 48000 * 8 = 384000.
  f.nBlockAlign = static_cast<WORD>(f.nChannels * f.wBitsPerSample / 8);
  f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
  f.cbSize = 0;
  return f;
}

template <typename T>
void release(T*& p) {
  if (p != nullptr) {
    p->Release();
    p = nullptr;
  }
}

}  // namespace

WasapiPlayer::~WasapiPlayer() {
  stop();
  release_all();
  // CoUninitialize must pair with the CoInitializeEx made on the same thread, so it is skipped
  // when the player is destroyed on another thread.
  if (com_initialized_ && std::this_thread::get_id() == com_thread_) CoUninitialize();
  com_initialized_ = false;
}

void WasapiPlayer::release_client() {
  release(render_client_);
  release(audio_client_);
  if (event_ != nullptr) {
    CloseHandle(event_);
    event_ = nullptr;
  }
}

void WasapiPlayer::release_all() {
  release_client();
  release(device_);
  release(enumerator_);
  initialized_ = false;
}

bool WasapiPlayer::initialize(int /*sample_rate*/, int /*channels*/) {
  // Tears down any running playback and old COM objects first, so initialize can be called on a
  // live player.
  stop();
  release_all();

  if (!com_initialized_) {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr) && hr != kChangedMode) {
      spdlog::error("WasapiPlayer: CoInitializeEx failed (0x{:08x})", hr_code(hr));
      return false;
    }
    // RPC_E_CHANGED_MODE means the thread already has COM in another apartment model: COM is
    // usable, but no CoUninitialize is owed, so the flag stays false.
    com_initialized_ = hr == S_OK || hr == S_FALSE;
    com_thread_ = std::this_thread::get_id();
  }

  HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(&enumerator_));
  if (FAILED(hr)) {
    enumerator_ = nullptr;
    spdlog::error("WasapiPlayer: failed to create MMDeviceEnumerator (0x{:08x})", hr_code(hr));
    spdlog::error("WasapiPlayer: failed to get audio device");
    return false;
  }
  hr = enumerator_->GetDefaultAudioEndpoint(eRender, eConsole, &device_);
  if (FAILED(hr)) {
    device_ = nullptr;
    spdlog::error("WasapiPlayer: no default audio output (0x{:08x})", hr_code(hr));
    spdlog::error("WasapiPlayer: failed to get audio device");
    release_all();
    return false;
  }

  // open_client releases its own partial client when it fails, so the shared-mode attempt starts
  // clean.
  if (open_client(true)) {
    exclusive_ = true;
    spdlog::info("WasapiPlayer: initialized EXCLUSIVE mode ({}Hz, {}ch)", kSampleRate, kChannels);
  } else {
    spdlog::info("WasapiPlayer: exclusive mode unavailable, trying shared");
    if (!open_client(false)) {
      spdlog::error("WasapiPlayer: shared mode also failed");
      release_all();
      return false;
    }
    exclusive_ = false;
    spdlog::info("WasapiPlayer: initialized SHARED mode ({}Hz, {}ch)", kSampleRate, kChannels);
  }

  ring_.clear();
  initialized_ = true;
  return true;
}

// Activates a client on the device, initialises it in one mode with the
// stream format and the event callback, and gets its render service. On
// failure everything it made is released again.
bool WasapiPlayer::open_client(bool exclusive) {
  release_client();
  HRESULT hr = device_->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                 reinterpret_cast<void**>(&audio_client_));
  if (FAILED(hr)) {
    audio_client_ = nullptr;
    spdlog::debug("WasapiPlayer: Activate(IAudioClient) failed (0x{:08x})", hr_code(hr));
    return false;
  }
  REFERENCE_TIME default_period = 0;
  REFERENCE_TIME min_period = 0;
  hr = audio_client_->GetDevicePeriod(&default_period, &min_period);
  // A failed query leaves both periods at the shared buffer duration, which the exclusive
  // Initialize then uses.
  if (FAILED(hr)) min_period = default_period = kSharedBufferDuration;
  event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (event_ == nullptr) {
    spdlog::debug("WasapiPlayer: CreateEvent failed (err={})", GetLastError());
    release_client();
    return false;
  }

  const WAVEFORMATEX format = stream_format();
  // Event-driven exclusive mode takes the buffer duration and the periodicity as the same value,
  // here the device's minimum period.
  if (exclusive) {
    hr = audio_client_->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE,
                                   AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST, min_period,
                                   min_period, &format, nullptr);
  } else {
    // Shared mode passes a periodicity of 0, and the two extra flags let the engine convert the
    // float 48 kHz stream to its mix format.
    hr = audio_client_->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                   AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST |
                                       AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY | AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM,
                                   kSharedBufferDuration, 0, &format, nullptr);
  }
  if (FAILED(hr)) {
    spdlog::debug("WasapiPlayer: {} Initialize failed (0x{:08x})", exclusive ? "exclusive" : "shared", hr_code(hr));
    release_client();
    return false;
  }

  UINT32 frames = 0;
  hr = audio_client_->SetEventHandle(event_);
  if (SUCCEEDED(hr)) hr = audio_client_->GetBufferSize(&frames);
  if (SUCCEEDED(hr))
    hr = audio_client_->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&render_client_));
  // A zero-frame buffer would leave the playback loop nothing to fill, so it counts as a failure
  // like any failed call.
  if (FAILED(hr) || frames == 0) {
    spdlog::debug("WasapiPlayer: {} set-up failed (0x{:08x})", exclusive ? "exclusive" : "shared", hr_code(hr));
    release_client();
    return false;
  }
  buffer_frames_ = frames;
  spdlog::debug("WasapiPlayer: {} buffer={} frames ({:.1f}ms)", exclusive ? "exclusive" : "shared", frames,
                frames * 1000.0 / kSampleRate);
  return true;
}

bool WasapiPlayer::start() {
  if (!initialized_) return false;
  if (running_.exchange(true)) return true;
  const HRESULT hr = audio_client_->Start();
  if (FAILED(hr)) {
    spdlog::error("WasapiPlayer: Start failed (0x{:08x})", hr_code(hr));
    // Putting running_ back lets a later start try again.
    running_.store(false);
    return false;
  }
  thread_ = std::thread([this] { playback_loop(); });
  spdlog::info("WasapiPlayer: playback started");
  return true;
}

void WasapiPlayer::push(const float* samples, std::uint32_t frames) {
  if (!initialized_) return;
  ring_.push(samples, frames);
}

void WasapiPlayer::stop() {
  // The exchange makes stop do nothing when playback is not running, so the destructor and
  // initialize can call it freely.
  if (!running_.exchange(false)) return;
  // Wakes the playback thread at once instead of after its 100 ms wait, so it sees running_ false
  // and leaves the loop.
  if (event_ != nullptr) SetEvent(event_);
  if (thread_.joinable()) thread_.join();
  if (audio_client_ != nullptr) {
    // After the join no GetBuffer call can still be in progress when Stop and Reset run; Reset
    // empties the device buffer.
    audio_client_->Stop();
    audio_client_->Reset();
  }
  ring_.clear();
  spdlog::info("WasapiPlayer: stopped (underruns={})", ring_.underruns());
}

void WasapiPlayer::playback_loop() {
  // COM is per thread, so the playback thread joins the multithreaded apartment itself and undoes
  // only its own successful initialisation at the end.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(com) && com != kChangedMode)
    spdlog::warn("WasapiPlayer: playback thread CoInitializeEx failed (0x{:08x})", hr_code(com));
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  // The multimedia class scheduler raises the thread further where it runs.
  DWORD task_index = 0;
  HANDLE mmcss = AvSetMmThreadCharacteristicsW(L"Pro Audio", &task_index);
  if (mmcss == nullptr) mmcss = AvSetMmThreadCharacteristicsW(L"Games", &task_index);
  if (mmcss == nullptr) spdlog::debug("WasapiPlayer: no MMCSS class for the playback thread (err={})", GetLastError());

  while (running_.load()) {
    const DWORD wait = WaitForSingleObject(event_, 100);
    // Timeouts and the wake from stop loop back to check running_; the 100 ms timeout bounds how
    // long the thread waits between checks.
    if (wait != WAIT_OBJECT_0 || !running_.load()) continue;
    UINT32 queued = 0;
    // In exclusive mode queued stays 0 and each event hands over the whole buffer; in shared mode
    // the padding gives how much is still unplayed.
    if (!exclusive_ && FAILED(audio_client_->GetCurrentPadding(&queued))) continue;
    if (queued >= buffer_frames_) continue;
    // Example: a 480-frame shared buffer with 200 frames queued leaves 280 frames, which is 560
    // floats pulled from the ring.
    const UINT32 available = buffer_frames_ - queued;
    BYTE* data = nullptr;
    if (FAILED(render_client_->GetBuffer(available, &data)) || data == nullptr) continue;
    // The device buffer has the stream format: interleaved float stereo.
    ring_.pull(reinterpret_cast<float*>(data), static_cast<std::size_t>(available) * kChannels);
    render_client_->ReleaseBuffer(available, 0);
  }

  if (mmcss != nullptr) AvRevertMmThreadCharacteristics(mmcss);
  if (com == S_OK || com == S_FALSE) CoUninitialize();
}

}  // namespace ov
