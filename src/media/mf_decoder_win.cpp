/*
 * Decodes compressed video frames with a Media Foundation decoder transform and copies each
 * picture it returns into a padding-free system-memory buffer. initialize starts Media Foundation,
 * tries to get a D3D11 device and DXGI device manager, then enumerates, activates and configures a
 * transform. decode wraps the bytes in a sample time-stamped with the frame id, submits it, drains
 * every ready output into ready_, and hands the oldest out through current_. When output fails,
 * recover_locked replaces the transform and replays the frames from the oldest remembered
 * keyframe; when that fails, restart_pending_ waits for the next keyframe and an IDR is requested.
 * All state is guarded by mutex_, except the supports_codec cache, which has support_mutex_, and
 * picture buffers cycle through spare_ to avoid reallocation.
 */
#include "media/mf_decoder.h"

#include <windows.h>
#include <d3d10.h>
#include <d3d11.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mftransform.h>
#include <wrl/client.h>

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "media/decoder_health.h"
#include "platform/clock.h"

namespace ov {
namespace {

using Microsoft::WRL::ComPtr;

using decoder_health::kErrorsBeforeIdr;
using decoder_health::kStallGuardUs;
// Input samples carry the frame id as their time stamp (1 ms per id, in
// 100 ns units), so a picture the transform holds back keeps its frame id.
constexpr LONGLONG kTimePerFrameId = 10'000;
// Frames remembered while inside the transform; a transform that swallows
// frames without output must not make this grow.
constexpr std::size_t kMaxSubmitted = 32;
// ProcessOutput calls per decode: the pictures ready plus stream changes.
constexpr int kMaxOutputCalls = 16;

// The transform attributes, by value (not every SDK exports them).
constexpr GUID kTransformAsync = {0xF81A699A, 0x649A, 0x497D, {0x8C, 0x73, 0x29, 0xF8, 0xFE, 0xD6, 0xAD, 0x7A}};
constexpr GUID kTransformAsyncUnlock = {0xE5666D6B, 0x3422, 0x4EB6, {0xA4, 0x21, 0xDA, 0x7D, 0xB1, 0xF8, 0xE2, 0x07}};
constexpr GUID kLowLatency = {0x9C27891A, 0xED7A, 0x40E1, {0x88, 0xE8, 0xB2, 0x27, 0x27, 0xA0, 0x24, 0xEE}};

// Reinterprets the bits as unsigned, so a failure code (top bit set) prints as eight hex digits in
// the logs rather than as a negative number.
unsigned long hex(HRESULT hr) { return static_cast<unsigned long>(hr); }

// Media Foundation needs COM on the calling thread. Initialised once per
// thread and never uninitialised: tearing the last apartment down would
// unload the transform's library under the decoder.
void ensure_com() {
  // Each thread calls CoInitializeEx at most once, whatever its result; a failed attempt is not
  // retried.
  thread_local bool done = false;
  if (done) return;
  done = true;
  // An apartment the thread already has (RPC_E_CHANGED_MODE) serves as well.
  (void)::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
}

// Only codecs 0 and 1 map to a subtype; for any other value the subtype is left untouched and
// false is returned, which initialize_locked and supports_codec use to reject the codec. Later
// callers ignore the result because codec_ has already passed this check.
bool subtype_for(std::uint32_t codec, GUID& subtype) {
  switch (codec) {
    case 0: subtype = MFVideoFormat_H264; return true;
    case 1: subtype = MFVideoFormat_HEVC; return true;
    default: return false;
  }
}

// Activates nothing: counts and frees what MFTEnumEx found.
void free_activates(IMFActivate** list, UINT32 count) {
  // Each activation object carries one reference from MFTEnumEx and the array itself is task
  // memory, so both must be freed. Callers call this only after a successful enumeration.
  for (UINT32 i = 0; i < count; ++i)
    if (list[i]) list[i]->Release();
  ::CoTaskMemFree(list);
}

}  // namespace

// Keeps the COM objects out of the header so that it needs no Windows types.
struct Dxva2Decoder::Com {
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  ComPtr<IMFDXGIDeviceManager> device_manager;
  UINT reset_token = 0;
  ComPtr<IMFTransform> transform;
  // Reused for every ProcessOutput call while the transform does not provide samples; reset
  // whenever the output type changes, so it is allocated again with the new output_sample_size_.
  ComPtr<IMFSample> out_sample;          // own output sample, when the transform takes one
  ComPtr<ID3D11Texture2D> staging;       // read-back of GPU pictures
  // Frames inside the transform (their pictures not out yet), oldest
  // first, with their samples: decoded again from the oldest keyframe when
  // the transform has to start over.
  struct Submitted {
    std::uint32_t frame_id;
    bool keyframe;
    ComPtr<IMFSample> sample;
  };
  // Capped at kMaxSubmitted in decode; an entry leaves when its picture, or a newer one, comes
  // out.
  std::deque<Submitted> submitted;
  ~Com() {
    // The transform before the device it decodes on.
    transform.Reset();
    submitted.clear();
    out_sample.Reset();
    staging.Reset();
    device_manager.Reset();
    context.Reset();
    device.Reset();
  }
};

Dxva2Decoder::Dxva2Decoder() : Dxva2Decoder(Options{}) {}

Dxva2Decoder::Dxva2Decoder(Options options) : Dxva2Decoder(std::move(options), Seams{}) {}

Dxva2Decoder::Dxva2Decoder(Options options, Seams seams) : options_(std::move(options)), seams_(std::move(seams)) {
  // Gives options_.clock a default, so every later options_.clock() call has a target.
  if (!options_.clock) options_.clock = [] { return now_us(); };
}

Dxva2Decoder::~Dxva2Decoder() {
  // shutdown does nothing when the decoder never initialized; release_locked then still clears
  // whatever is left. A second release only resets empty members and skips MFShutdown, because
  // mf_started_ is already false.
  shutdown();
  std::lock_guard<std::mutex> lock(mutex_);
  release_locked();
}

void Dxva2Decoder::set_idr_request_callback(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The callback is invoked from decode paths while mutex_ is held, so it must not call any method
  // of this decoder that takes mutex_.
  idr_request_callback_ = std::move(callback);
}

std::uint32_t Dxva2Decoder::decoded_frames() const {
  // Read under mutex_, so the value never reflects a decode that is half done on another thread.
  std::lock_guard<std::mutex> lock(mutex_);
  return decoded_frames_;
}
std::uint32_t Dxva2Decoder::consecutive_errors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return consecutive_errors_;
}
std::uint32_t Dxva2Decoder::frames_without_output() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_without_output_;
}
std::uint32_t Dxva2Decoder::dropped_pictures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_pictures_;
}
std::uint32_t Dxva2Decoder::restarts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return restarts_;
}
std::uint32_t Dxva2Decoder::width() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return width_;
}
std::uint32_t Dxva2Decoder::height() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return height_;
}
bool Dxva2Decoder::hardware() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return d3d_aware_;
}

bool Dxva2Decoder::supports_codec(std::uint32_t codec) const {
  GUID subtype{};
  if (!subtype_for(codec, subtype)) return false;
  std::lock_guard<std::mutex> lock(support_mutex_);
  // The codec has already been checked to be 0 or 1, so it indexes supported_ within bounds. Each
  // answer is cached, including a failed enumeration, which stays false from then on.
  int& known = supported_[codec];
  if (known >= 0) return known == 1;
  ensure_com();
  // Media Foundation is started only for the enumeration and shut down again only if this startup
  // succeeded, which keeps MFStartup and MFShutdown paired.
  const bool started = SUCCEEDED(::MFStartup(MF_VERSION, MFSTARTUP_LITE));
  MFT_REGISTER_TYPE_INFO info{MFMediaType_Video, subtype};
  IMFActivate** list = nullptr;
  UINT32 count = 0;
  const HRESULT hr = ::MFTEnumEx(MFT_CATEGORY_VIDEO_DECODER, MFT_ENUM_FLAG_ALL | MFT_ENUM_FLAG_SORTANDFILTER, &info,
                                 nullptr, &list, &count);
  if (SUCCEEDED(hr)) free_activates(list, count);
  if (started) ::MFShutdown();
  known = SUCCEEDED(hr) && count > 0 ? 1 : 0;
  return known == 1;
}

bool Dxva2Decoder::initialize(std::uint32_t codec, std::uint32_t width, std::uint32_t height,
                              void* shared_device) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Reinitializing first ends the running stream (end of stream, flush), and release_locked also
  // clears anything a stopped decoder still holds.
  if (initialized_) shutdown_locked();
  release_locked();
  // Stored before initialize_locked because the transform's input type is built from these values;
  // the output type may later replace the size with the coded size.
  codec_ = codec;
  width_ = width;
  height_ = height;
  if (initialize_locked(shared_device)) return true;
  // Whatever was set up goes now: a failed initialize leaves nothing behind.
  release_locked();
  return false;
}

bool Dxva2Decoder::initialize_locked(void* shared_device) {
  ensure_com();
  com_ = std::make_unique<Com>();
  // mf_started_ is set only after this succeeds, so release_locked calls MFShutdown only for a
  // startup that actually happened.
  const HRESULT hr = ::MFStartup(MF_VERSION, MFSTARTUP_FULL);
  if (FAILED(hr)) {
    spdlog::error("Dxva2Decoder: MFStartup failed (hr=0x{:08x})", hex(hr));
    return false;
  }
  mf_started_ = true;

  // The result is ignored: without a device manager, the transform is simply looked for among
  // software decoders.
  create_device_locked(shared_device);

  GUID subtype{};
  if (!subtype_for(codec_, subtype)) {
    spdlog::error("Dxva2Decoder: unsupported codec {}", codec_);
    spdlog::error("Dxva2Decoder: failed to create MFT decoder");
    return false;
  }
  if (!create_transform_locked()) {
    spdlog::error("Dxva2Decoder: failed to create MFT decoder");
    return false;
  }

  // Counters reset only on success, so a failed initialize keeps the previous values for
  // diagnostics.
  initialized_ = true;
  consecutive_errors_ = 0;
  decoded_frames_ = 0;
  frames_without_output_ = 0;
  dropped_pictures_ = 0;
  restarts_ = 0;
  restart_pending_ = false;
  spdlog::info("Dxva2Decoder: initialized {}x{} codec={} (MFT)", width_, height_, codec_);
  return true;
}

// A device and its manager for DXVA decoding. Any failure here leaves the
// decoder without them: the transform then decodes in software.
bool Dxva2Decoder::create_device_locked(void* shared_device) {
  // Clears all three objects so create_transform_locked sees no manager and enumerates only
  // synchronous transforms.
  auto software = [this] {
    com_->device_manager.Reset();
    com_->context.Reset();
    com_->device.Reset();
    spdlog::info("Dxva2Decoder: no D3D11 device manager, decoding in software");
    return false;
  };
  if (shared_device) {
    // Assigning a raw pointer to a ComPtr adds a reference, so the decoder holds its own reference
    // to the renderer's device until ~Com.
    com_->device = static_cast<ID3D11Device*>(shared_device);
    com_->device->GetImmediateContext(com_->context.ReleaseAndGetAddressOf());
    spdlog::info("Dxva2Decoder: using shared D3D11 device");
  } else {
    // Only 11.x feature levels are requested, and D3D11_CREATE_DEVICE_VIDEO_SUPPORT is needed for
    // the device to serve video decoding.
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    D3D_FEATURE_LEVEL level{};
    const HRESULT hr = ::D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_VIDEO_SUPPORT,
                                           levels, 2, D3D11_SDK_VERSION, com_->device.ReleaseAndGetAddressOf(), &level,
                                           com_->context.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
      spdlog::error("Dxva2Decoder: D3D11CreateDevice failed (hr=0x{:08x})", hex(hr));
      return software();
    }
    spdlog::info("Dxva2Decoder: created D3D11 device (feature level 0x{:04x})", static_cast<unsigned>(level));
  }
  ComPtr<ID3D10Multithread> multithread;
  // Multithread protection serialises calls on the device's immediate context, which the transform
  // and this decoder's read-back both use, possibly from different threads.
  if (SUCCEEDED(com_->device.As(&multithread))) multithread->SetMultithreadProtected(TRUE);

  // reset_token ties the new manager to the ResetDevice call below, which hands it the device.
  HRESULT hr = ::MFCreateDXGIDeviceManager(&com_->reset_token, com_->device_manager.ReleaseAndGetAddressOf());
  if (FAILED(hr)) {
    spdlog::error("Dxva2Decoder: MFCreateDXGIDeviceManager failed (hr=0x{:08x})", hex(hr));
    return software();
  }
  hr = com_->device_manager->ResetDevice(com_->device.Get(), com_->reset_token);
  if (FAILED(hr)) {
    spdlog::error("Dxva2Decoder: IMFDXGIDeviceManager::ResetDevice failed (hr=0x{:08x})", hex(hr));
    return software();
  }
  return true;
}

bool Dxva2Decoder::create_transform_locked() {
  GUID subtype{};
  subtype_for(codec_, subtype);
  MFT_REGISTER_TYPE_INFO info{MFMediaType_Video, subtype};
  IMFActivate** list = nullptr;
  UINT32 count = 0;
  HRESULT hr = E_FAIL;
  // With a manager, hardware transforms are tried first and then all of them; without one, only
  // synchronous transforms are enumerated.
  if (com_->device_manager) {
    hr = ::MFTEnumEx(MFT_CATEGORY_VIDEO_DECODER, MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_SORTANDFILTER, &info, nullptr,
                     &list, &count);
    if (FAILED(hr) || count == 0) {
      // A successful enumeration with no entries may still have allocated the array, so it is
      // freed before the second enumeration.
      if (SUCCEEDED(hr)) free_activates(list, count);
      list = nullptr;
      count = 0;
      spdlog::warn("Dxva2Decoder: no hardware MFT found, trying all decoders");
      hr = ::MFTEnumEx(MFT_CATEGORY_VIDEO_DECODER, MFT_ENUM_FLAG_ALL | MFT_ENUM_FLAG_SORTANDFILTER, &info, nullptr,
                       &list, &count);
    }
  } else {
    // Without a device only a synchronous software transform can work.
    hr = ::MFTEnumEx(MFT_CATEGORY_VIDEO_DECODER, MFT_ENUM_FLAG_SYNCMFT | MFT_ENUM_FLAG_SORTANDFILTER, &info, nullptr,
                     &list, &count);
  }
  if (FAILED(hr) || count == 0) {
    if (SUCCEEDED(hr)) free_activates(list, count);
    spdlog::error("Dxva2Decoder: no MFT decoder found for codec {}", codec_);
    return false;
  }
  spdlog::info("Dxva2Decoder: found {} MFT decoder(s)", count);
  // Takes the first entry of the sorted and filtered list.
  hr = list[0]->ActivateObject(IID_PPV_ARGS(com_->transform.ReleaseAndGetAddressOf()));
  free_activates(list, count);
  if (FAILED(hr)) {
    spdlog::error("Dxva2Decoder: ActivateObject failed (hr=0x{:08x})", hex(hr));
    return false;
  }
  IMFTransform* t = com_->transform.Get();

  ComPtr<IMFAttributes> attributes;
  if (SUCCEEDED(t->GetAttributes(&attributes)) && attributes) {
    UINT32 async = 0;
    // An asynchronous transform must be unlocked before its methods can be used; the decoder then
    // drives it with direct ProcessInput and ProcessOutput calls, as it would a synchronous one.
    if (SUCCEEDED(attributes->GetUINT32(kTransformAsync, &async)) && async != 0)
      attributes->SetUINT32(kTransformAsyncUnlock, 1);
    // Set on every transform that exposes attributes; a refusal is not checked.
    attributes->SetUINT32(kLowLatency, 1);
  }

  // Reset here because restart_transform_locked also comes through this method with a new
  // transform, and hardware() must describe the current one.
  d3d_aware_ = false;
  if (com_->device_manager) {
    // The manager is passed as the message's ULONG_PTR parameter; d3d_aware_ becomes true only
    // when the transform accepts it.
    hr = t->ProcessMessage(MFT_MESSAGE_SET_D3D_MANAGER, reinterpret_cast<ULONG_PTR>(com_->device_manager.Get()));
    if (FAILED(hr)) {
      spdlog::warn("Dxva2Decoder: SET_D3D_MANAGER failed (hr=0x{:08x}), falling back to software decode", hex(hr));
    } else {
      d3d_aware_ = true;
    }
  }

  return configure_transform_locked();
}

// Input and output types, then streaming starts. Setting the types again
// also restarts a transform whose output failed.
bool Dxva2Decoder::configure_transform_locked() {
  IMFTransform* t = com_->transform.Get();
  GUID subtype{};
  subtype_for(codec_, subtype);
  ComPtr<IMFMediaType> input;
  HRESULT hr = ::MFCreateMediaType(&input);
  if (SUCCEEDED(hr)) hr = input->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  if (SUCCEEDED(hr)) hr = input->SetGUID(MF_MT_SUBTYPE, subtype);
  if (SUCCEEDED(hr)) hr = ::MFSetAttributeSize(input.Get(), MF_MT_FRAME_SIZE, width_, height_);
  // Only major type, subtype and frame size are given; the output type is chosen afterwards
  // because the available output types follow from the input type.
  if (SUCCEEDED(hr)) hr = t->SetInputType(0, input.Get(), 0);
  if (FAILED(hr)) {
    spdlog::error("Dxva2Decoder: SetInputType failed (hr=0x{:08x})", hex(hr));
    return false;
  }

  if (!select_output_type_locked()) {
    spdlog::error("Dxva2Decoder: could not set NV12 output type");
    return false;
  }
  if (output_format_ == DecodedFrame::Format::NV12)
    spdlog::info("Dxva2Decoder: output type set to NV12");
  else
    spdlog::info("Dxva2Decoder: output type set to I420 (no NV12 offered)");

  // Results are not checked; these messages precede the first ProcessInput of each new transform.
  t->ProcessMessage(MFT_MESSAGE_NOTIFY_BEGIN_STREAMING, 0);
  t->ProcessMessage(MFT_MESSAGE_NOTIFY_START_OF_STREAM, 0);
  return true;
}

// Sets the first NV12 output type the transform offers (the first I420 one
// when it offers no NV12) and takes the picture layout from it: size,
// stride, colour range and matrix, and who allocates the output samples.
bool Dxva2Decoder::select_output_type_locked() {
  IMFTransform* t = com_->transform.Get();
  const GUID wanted[] = {MFVideoFormat_NV12, MFVideoFormat_IYUV, MFVideoFormat_I420};
  bool set = false;
  GUID chosen{};
  // For each wanted subtype in order, indices are scanned until GetOutputAvailableType fails at
  // the end of the list. Other subtypes are skipped, and a refused SetOutputType keeps the scan
  // going. IYUV and I420 both become YUV420P.
  for (const GUID& want : wanted) {
    for (DWORD i = 0; !set; ++i) {
      ComPtr<IMFMediaType> type;
      if (FAILED(t->GetOutputAvailableType(0, i, &type))) break;
      GUID sub{};
      if (FAILED(type->GetGUID(MF_MT_SUBTYPE, &sub)) || sub != want) continue;
      if (SUCCEEDED(t->SetOutputType(0, type.Get(), 0))) {
        set = true;
        chosen = want;
      }
    }
    if (set) break;
  }
  if (!set) return false;
  output_format_ = chosen == MFVideoFormat_NV12 ? DecodedFrame::Format::NV12 : DecodedFrame::Format::YUV420P;

  ComPtr<IMFMediaType> current;
  if (FAILED(t->GetOutputCurrentType(0, &current))) return false;
  UINT32 w = 0;
  UINT32 h = 0;
  // The coded size in the output type replaces width_ and height_ when it is non-zero and
  // different; for example, a transform that reports 1920x1088 for a 1920x1080 stream makes every
  // later picture 1920x1088.
  if (SUCCEEDED(::MFGetAttributeSize(current.Get(), MF_MT_FRAME_SIZE, &w, &h)) && w != 0 && h != 0 &&
      (w != width_ || h != height_)) {
    spdlog::info("Dxva2Decoder: pool resize {}x{} -> {}x{} (coded size)", width_, height_, w, h);
    width_ = w;
    height_ = h;
  }
  UINT32 stride = 0;
  // The default stride attribute is stored as a UINT32 but holds a signed value (negative for
  // bottom-up layouts), so it is read back as int32 and its magnitude is taken; it is never below
  // width_. Without the attribute, a width of 1280 gives a stride of 1280.
  const auto signed_stride = SUCCEEDED(current->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride))
                                 ? static_cast<std::int32_t>(stride)
                                 : static_cast<std::int32_t>(width_);
  output_stride_ = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::abs(signed_stride)), width_);
  UINT32 range = 0;
  // When the attributes are missing, the picture is taken as limited range and not BT.709.
  full_range_ = SUCCEEDED(current->GetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, &range)) && range == MFNominalRange_0_255;
  UINT32 matrix = 0;
  bt709_ = SUCCEEDED(current->GetUINT32(MF_MT_YUV_MATRIX, &matrix)) && matrix == MFVideoTransferMatrix_BT709;

  MFT_OUTPUT_STREAM_INFO stream{};
  // Luma rows plus half as many chroma rows at the same stride: a stride of 1920 at height 1080
  // gives 1920*1080 + 1920*540 = 3,110,400 bytes, raised to the transform's cbSize when that is
  // larger.
  std::uint32_t needed = output_stride_ * height_ + output_stride_ * ((height_ + 1) / 2);
  if (SUCCEEDED(t->GetOutputStreamInfo(0, &stream))) {
    // When the transform provides or can provide samples, ProcessOutput is called without one and
    // the transform allocates it.
    provides_samples_ =
        (stream.dwFlags & (MFT_OUTPUT_STREAM_PROVIDES_SAMPLES | MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES)) != 0;
    needed = std::max<std::uint32_t>(needed, stream.cbSize);
  } else {
    provides_samples_ = false;
  }
  output_sample_size_ = needed;
  // Drops the old output sample so the next ProcessOutput allocates one of the new size.
  com_->out_sample.Reset();
  return true;
}

DecodedFrame Dxva2Decoder::decode(const std::uint8_t* data, std::size_t size, std::uint32_t frame_id,
                                  bool keyframe) {
  // frame_id, keyframe and size are filled even when no picture comes out; the planes stay empty
  // in that case.
  DecodedFrame result;
  result.frame_id = frame_id;
  result.keyframe = keyframe;
  std::lock_guard<std::mutex> lock(mutex_);
  result.width = width_;
  result.height = height_;
  if (!initialized_ || !com_ || !com_->transform) {
    spdlog::warn("Dxva2Decoder: not initialized");
    return result;
  }
  const std::uint64_t t0 = options_.clock();
  // Nothing to submit is nothing to count either.
  if (!data || size == 0 || size > 0x7FFFFFFFu) return result;

  ComPtr<IMFSample> sample;
  ComPtr<IMFMediaBuffer> buffer;
  if (FAILED(::MFCreateSample(&sample)) || FAILED(::MFCreateMemoryBuffer(static_cast<DWORD>(size), &buffer)))
    return result;
  BYTE* dst = nullptr;
  if (FAILED(buffer->Lock(&dst, nullptr, nullptr))) return result;
  std::memcpy(dst, data, size);
  buffer->Unlock();
  if (FAILED(buffer->SetCurrentLength(static_cast<DWORD>(size))) || FAILED(sample->AddBuffer(buffer.Get())))
    return result;
  // Frame 7, for example, gets time 70,000 and a duration of one id step, which
  // process_output_locked rounds back to frame 7.
  sample->SetSampleTime(static_cast<LONGLONG>(frame_id) * kTimePerFrameId);
  sample->SetSampleDuration(kTimePerFrameId);

  auto submit = [&] { return static_cast<HRESULT>(submit_locked(sample.Get())); };
  // After a recovery gave up, the transform is replaced only when a keyframe arrives; frames
  // before that are still submitted to the current transform.
  if (restart_pending_ && keyframe) {
    if (!restart_transform_locked()) return result;
    restart_pending_ = false;
  }
  HRESULT hr = submit();
  // Not accepting means output has to be taken first, so it is drained and the submission is tried
  // once more; the drain's result is ignored here.
  if (hr == MF_E_NOTACCEPTING) {
    drain_locked(t0);
    hr = submit();
  }
  if (FAILED(hr)) {
    spdlog::error("Dxva2Decoder: ProcessInput failed (hr=0x{:08x})", hex(hr));
    // Counts failed submissions; a produced picture or an IDR request sets the count back to zero.
    // The callback runs with mutex_ held.
    ++consecutive_errors_;
    if (consecutive_errors_ >= kErrorsBeforeIdr && idr_request_callback_) {
      spdlog::warn("Dxva2Decoder: {} consecutive errors, requesting IDR", consecutive_errors_);
      idr_request_callback_();
      consecutive_errors_ = 0;
    }
    hand_out_locked(result);  // a picture drained before the second try
    return result;
  }
  auto& submitted = com_->submitted;
  // Remembered only after a successful submission. The cap drops the oldest entry, which then can
  // no longer be matched to a picture or replayed by recover_locked.
  submitted.push_back(Com::Submitted{frame_id, keyframe, sample});
  if (submitted.size() > kMaxSubmitted) submitted.pop_front();

  // A failed drain leads to a replay from the oldest keyframe; if that also fails, the remembered
  // frames are dropped and the next keyframe triggers a new transform. IDR requests here are
  // rate-limited.
  if (!drain_locked(t0) && !recover_locked(t0)) {
    // Given up: start over at the next keyframe.
    com_->submitted.clear();
    restart_pending_ = true;
    request_idr_for_failure_locked();
  }
  // Hands out at most one picture per call; the rest wait in ready_, which holds up to
  // kMaxQueuedPictures.
  hand_out_locked(result);
  if (result.has_picture()) {
    frames_without_output_ = 0;
  } else {
    // The count of calls without a picture goes to the stall policy, which decides whether to ask
    // for an IDR.
    request_idr_for_stall_locked(++frames_without_output_);
  }
  return result;
}

long Dxva2Decoder::submit_locked(IMFSample* sample) {
  // Tests replace ProcessInput through seams_; otherwise input always goes to stream 0.
  return seams_.process_input ? seams_.process_input(com_->transform.Get(), sample)
                              : com_->transform->ProcessInput(0, sample, 0);
}

// Takes every picture the transform has ready (a transform may hold a
// picture back until later input arrives: it is taken whenever it comes).
// False when the transform's output failed.
bool Dxva2Decoder::drain_locked(std::uint64_t t0) {
  // Picture and Skipped keep draining, and StreamChanged keeps draining after renegotiation.
  // NeedMoreInput ends with true and Failed with false. Reaching kMaxOutputCalls also returns
  // true; pictures still inside the transform are taken on the next call.
  bool after_change = false;
  for (int i = 0; i < kMaxOutputCalls; ++i) {
    const Output r = process_output_locked(t0);
    if (r == Output::Picture || r == Output::Skipped) continue;
    if (r == Output::StreamChanged) {
      after_change = true;
      continue;
    }
    if (r == Output::NeedMoreInput && after_change)
      spdlog::debug("Dxva2Decoder: ProcessOutput needs more input (no frame produced)");
    return r != Output::Failed;
  }
  return true;
}

// The transform's output broke (Wine's, for one, at a new picture size):
// start it over and decode again from the oldest keyframe still inside it.
// False when there is none or it fails again: a new keyframe is needed.
bool Dxva2Decoder::recover_locked(std::uint64_t t0) {
  auto& submitted = com_->submitted;
  const auto key = std::find_if(submitted.begin(), submitted.end(), [](const Com::Submitted& s) { return s.keyframe; });
  if (key == submitted.end()) return false;
  // Copied out because restart_transform_locked clears submitted. With frames 10 (key), 11 and 12
  // remembered, the new transform gets 10, 11 and 12 in that order, each put back into submitted
  // and drained before the next.
  std::deque<Com::Submitted> again(key, submitted.end());
  // Once per keyframe: if this fails too, the frames are given up.
  if (!restart_transform_locked()) return false;
  for (auto& s : again) {
    if (FAILED(static_cast<HRESULT>(submit_locked(s.sample.Get())))) return false;
    submitted.push_back(s);
    if (!drain_locked(t0)) return false;
  }
  return true;
}

// Replaces the transform by a new one (the frames inside it are gone). A
// transform whose output broke does not recover by a flush and new types
// (Wine's keeps failing after a size change), a new one takes any size.
bool Dxva2Decoder::restart_transform_locked() {
  spdlog::warn("Dxva2Decoder: restarting the decoder transform");
  // Flushed before release so that the transform discards its queued work; out_sample is dropped
  // because the new transform may need a different size.
  com_->transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
  com_->transform.Reset();
  com_->out_sample.Reset();
  com_->submitted.clear();
  // Counted even when creating the new transform fails; com_->transform is then null and decode
  // returns empty frames until initialize runs again.
  ++restarts_;
  if (create_transform_locked()) return true;
  spdlog::error("Dxva2Decoder: failed to create MFT decoder");
  return false;
}

void Dxva2Decoder::request_idr_for_failure_locked() {
  const std::uint64_t now = options_.clock();
  // Unsigned difference against the last request from either path; while last_idr_request_us_ is
  // still 0, a clock reading below kStallGuardUs also suppresses the request.
  if (now - last_idr_request_us_ < kStallGuardUs) return;
  last_idr_request_us_ = now;
  spdlog::warn("Dxva2Decoder: decoder transform failed, requesting IDR");
  if (idr_request_callback_) idr_request_callback_();
}

Dxva2Decoder::Output Dxva2Decoder::process_output_locked(std::uint64_t t0) {
  IMFTransform* t = com_->transform.Get();
  MFT_OUTPUT_DATA_BUFFER out{};
  out.dwStreamID = 0;
  // Without transform-provided samples, one sample of output_sample_size_ bytes is allocated once
  // and reused for every call.
  if (!provides_samples_) {
    if (!com_->out_sample) {
      ComPtr<IMFSample> s;
      ComPtr<IMFMediaBuffer> b;
      if (FAILED(::MFCreateSample(&s)) || FAILED(::MFCreateMemoryBuffer(output_sample_size_, &b)) ||
          FAILED(s->AddBuffer(b.Get()))) {
        spdlog::error("Dxva2Decoder: could not allocate an output sample of {} bytes", output_sample_size_);
        return Output::Failed;
      }
      com_->out_sample = s;
    }
    out.pSample = com_->out_sample.Get();
  }
  DWORD status = 0;
  const HRESULT hr = t->ProcessOutput(0, 1, &out, &status);
  // The caller owns any event collection returned, so it is released at once.
  if (out.pEvents) out.pEvents->Release();
  // A sample the transform allocated is ours to release.
  ComPtr<IMFSample> produced;
  // Attach takes over the transform's reference without adding one, so the provided sample is
  // released when produced goes out of scope.
  if (provides_samples_ && out.pSample) produced.Attach(out.pSample);
  IMFSample* sample = provides_samples_ ? produced.Get() : out.pSample;

  if (hr == MF_E_TRANSFORM_NEED_MORE_INPUT) return Output::NeedMoreInput;
  if (hr == MF_E_TRANSFORM_STREAM_CHANGE) {
    spdlog::info("Dxva2Decoder: output stream change, re-negotiating");
    // Renegotiation may change width_, height_, the stride and the sample size, and it drops
    // out_sample so the next call allocates a sample of the new size.
    if (!select_output_type_locked()) {
      spdlog::error("Dxva2Decoder: could not set NV12 output type");
      return Output::Failed;
    }
    return Output::StreamChanged;
  }
  if (FAILED(hr)) {
    spdlog::error("Dxva2Decoder: ProcessOutput failed (hr=0x{:08x})", hex(hr));
    return Output::Failed;
  }
  // A successful call that produced no sample counts as needing more input.
  if (!sample) {
    spdlog::debug("Dxva2Decoder: ProcessOutput needs more input (no frame produced)");
    return Output::NeedMoreInput;
  }

  Picture picture;
  // Reuses a spare buffer; copy_out_locked resizes it to the picture.
  if (!spare_.empty()) {
    picture.bytes = std::move(spare_.back());
    spare_.pop_back();
  }
  if (!copy_out_locked(sample, picture)) {
    // A picture that cannot be copied out is skipped: its buffer returns to spare_ and its frame
    // stays in submitted.
    spare_.push_back(std::move(picture.bytes));
    return Output::Skipped;
  }
  // The frame the picture belongs to, by its time stamp; without one, the
  // oldest frame still inside the transform.
  auto& submitted = com_->submitted;
  LONGLONG time = 0;
  bool found = false;
  if (SUCCEEDED(sample->GetSampleTime(&time)) && time >= 0) {
    // Rounds to the nearest id step: a time of 69,999 gives (69,999 + 5,000) / 10,000 = 7.
    const auto id = static_cast<std::uint32_t>((time + kTimePerFrameId / 2) / kTimePerFrameId);
    const auto it = std::find_if(submitted.begin(), submitted.end(),
                                 [id](const Com::Submitted& s) { return s.frame_id == id; });
    if (it != submitted.end()) {
      picture.frame_id = it->frame_id;
      picture.keyframe = it->keyframe;
      // The matched frame and every older one leave submitted, so older frames that never produced
      // a picture are not matched later.
      submitted.erase(submitted.begin(), it + 1);
      found = true;
    }
  }
  // Without a usable time stamp, the oldest remembered frame is taken; if nothing is remembered,
  // frame_id stays 0.
  if (!found && !submitted.empty()) {
    picture.frame_id = submitted.front().frame_id;
    picture.keyframe = submitted.front().keyframe;
    submitted.pop_front();
  }

  const std::uint64_t now = options_.clock();
  ++decoded_frames_;
  consecutive_errors_ = 0;
  spdlog::trace("Dxva2Decoder: decoded frame {} ({}us, key={})", picture.frame_id, now - t0, picture.keyframe);
  ready_.push_back(std::move(picture));
  // Beyond kMaxQueuedPictures, the oldest waiting picture is dropped and its buffer returns to
  // spare_.
  if (ready_.size() > kMaxQueuedPictures) {
    ++dropped_pictures_;
    spdlog::debug("Dxva2Decoder: picture of frame {} dropped, {} waiting (dropped {})", ready_.front().frame_id,
                  ready_.size() - 1, dropped_pictures_);
    spare_.push_back(std::move(ready_.front().bytes));
    ready_.pop_front();
  }
  return Output::Picture;
}

// Copies the picture of `sample` into `picture` without padding: from a
// GPU texture through a staging copy, or from a system-memory buffer laid
// out contiguously with the output type's stride.
bool Dxva2Decoder::copy_out_locked(IMFSample* sample, Picture& picture) {
  // The packed layout is luma w*h, then chroma: interleaved UV rows of 2*ceil(w/2) bytes for NV12,
  // or U and V planes of ceil(w/2)-byte rows. At 1280x720, NV12 chroma starts at 921,600; for
  // I420, V starts at 1,152,000; both total 1,382,400 bytes.
  const std::uint32_t w = width_;
  const std::uint32_t h = height_;
  const std::uint32_t ch = (h + 1) / 2;
  const bool nv12 = output_format_ == DecodedFrame::Format::NV12;
  const std::uint32_t chroma_row = nv12 ? (w + 1) / 2 * 2 : (w + 1) / 2;

  ComPtr<IMFMediaBuffer> buffer;
  if (FAILED(sample->GetBufferByIndex(0, &buffer))) return false;

  picture.format = output_format_;
  picture.width = w;
  picture.height = h;
  picture.full_range = full_range_;
  picture.bt709 = bt709_;
  picture.offsets[0] = 0;
  picture.strides[0] = static_cast<int>(w);
  picture.offsets[1] = static_cast<std::size_t>(w) * h;
  picture.strides[1] = static_cast<int>(chroma_row);
  picture.offsets[2] = nv12 ? 0 : picture.offsets[1] + static_cast<std::size_t>(chroma_row) * ch;
  picture.strides[2] = nv12 ? 0 : static_cast<int>(chroma_row);
  const std::size_t total = picture.offsets[1] + static_cast<std::size_t>(chroma_row) * ch * (nv12 ? 1 : 2);

  // rows_before_chroma says how many source rows precede the chroma: the texture height for GPU
  // pictures and h for memory buffers. In I420, U and V use half the pitch, and V follows U after
  // ch half-pitch rows.
  auto copy_planes = [&](const BYTE* src, std::size_t src_pitch, std::size_t rows_before_chroma) {
    picture.bytes.resize(total);
    std::uint8_t* dst = picture.bytes.data();
    for (std::uint32_t r = 0; r < h; ++r) std::memcpy(dst + r * w, src + r * src_pitch, w);
    const BYTE* chroma = src + src_pitch * rows_before_chroma;
    if (nv12) {
      for (std::uint32_t r = 0; r < ch; ++r)
        std::memcpy(dst + picture.offsets[1] + r * chroma_row, chroma + r * src_pitch, chroma_row);
      return;
    }
    const std::size_t half_pitch = src_pitch / 2;
    for (int plane = 0; plane < 2; ++plane) {
      const BYTE* p = chroma + plane * half_pitch * ch;
      for (std::uint32_t r = 0; r < ch; ++r)
        std::memcpy(dst + picture.offsets[1 + plane] + r * chroma_row, p + r * half_pitch, chroma_row);
    }
  };

  ComPtr<IMFDXGIBuffer> dxgi;
  if (SUCCEEDED(buffer.As(&dxgi))) {
    ComPtr<ID3D11Texture2D> texture;
    HRESULT hr = dxgi->GetResource(IID_PPV_ARGS(texture.GetAddressOf()));
    if (FAILED(hr)) {
      spdlog::error("Dxva2Decoder: GetResource failed (hr=0x{:08x})", hex(hr));
      return false;
    }
    UINT index = 0;
    dxgi->GetSubresourceIndex(&index);
    D3D11_TEXTURE2D_DESC desc{};
    texture->GetDesc(&desc);
    // Only NV12 textures are read back, and only while the output format is NV12, the texture is
    // at least w by h, and a device context exists.
    if (desc.Format != DXGI_FORMAT_NV12 || !nv12 || desc.Width < w || desc.Height < h || !com_->context) {
      spdlog::warn("Dxva2Decoder: GPU picture of format {} ({}x{}) cannot be read back, frame skipped",
                   static_cast<int>(desc.Format), desc.Width, desc.Height);
      return false;
    }
    D3D11_TEXTURE2D_DESC have{};
    if (com_->staging) com_->staging->GetDesc(&have);
    // The staging texture matches the decoder texture's full size, which may exceed w by h, and is
    // made again when that size changes.
    if (!com_->staging || have.Width != desc.Width || have.Height != desc.Height) {
      if (com_->staging)
        spdlog::warn("Dxva2Decoder: src {}x{} != pool {}x{}, recreating pool", desc.Width, desc.Height, have.Width,
                     have.Height);
      com_->staging.Reset();
      D3D11_TEXTURE2D_DESC sd{};
      sd.Width = desc.Width;
      sd.Height = desc.Height;
      sd.MipLevels = 1;
      sd.ArraySize = 1;
      sd.Format = DXGI_FORMAT_NV12;
      sd.SampleDesc.Count = 1;
      sd.Usage = D3D11_USAGE_STAGING;
      sd.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
      hr = com_->device->CreateTexture2D(&sd, nullptr, com_->staging.ReleaseAndGetAddressOf());
      if (FAILED(hr)) {
        spdlog::error("Dxva2Decoder: CreateTexture2D[{}] failed (hr=0x{:08x})", 0, hex(hr));
        return false;
      }
    }
    // Copies only the array slice holding this picture into staging subresource 0.
    com_->context->CopySubresourceRegion(com_->staging.Get(), 0, 0, 0, 0, texture.Get(), index, nullptr);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // A read Map waits for the copy to finish before returning the pointer.
    hr = com_->context->Map(com_->staging.Get(), 0, D3D11_MAP_READ, 0, &mapped);
    if (FAILED(hr)) {
      spdlog::error("Dxva2Decoder: mapping the picture failed (hr=0x{:08x})", hex(hr));
      return false;
    }
    // The chroma of an NV12 texture starts after the texture's full height, not after h.
    copy_planes(static_cast<const BYTE*>(mapped.pData), mapped.RowPitch, desc.Height);
    com_->context->Unmap(com_->staging.Get(), 0);
    return true;
  }

  DWORD count = 0;
  sample->GetBufferCount(&count);
  // A sample with several buffers is merged into one contiguous buffer, so the stride arithmetic
  // below applies.
  if (count > 1) {
    buffer.Reset();
    if (FAILED(sample->ConvertToContiguousBuffer(&buffer))) return false;
  }
  BYTE* src = nullptr;
  DWORD length = 0;
  if (FAILED(buffer->Lock(&src, nullptr, &length))) return false;
  const std::size_t pitch = output_stride_;
  // Full-pitch luma rows plus ch rows of either interleaved UV or two half-pitch planes: both
  // formats need pitch*(h+ch) bytes.
  const std::size_t needed = pitch * h + pitch * ch;  // NV12 and I420 alike
  if (length < needed || pitch < w) {
    buffer->Unlock();
    spdlog::warn("Dxva2Decoder: output buffer of {} bytes is short of {} for {}x{}, frame skipped", length, needed, w, h);
    return false;
  }
  copy_planes(src, pitch, h);
  buffer->Unlock();
  return true;
}

void Dxva2Decoder::hand_out_locked(DecodedFrame& out) {
  if (ready_.empty()) return;
  // The buffer of the previous picture is reused when spare_ has room and freed otherwise, so the
  // planes handed out earlier become invalid here.
  if (!current_.bytes.empty() && spare_.size() < kMaxQueuedPictures) spare_.push_back(std::move(current_.bytes));
  current_ = std::move(ready_.front());
  ready_.pop_front();
  const Picture& p = current_;
  out.format = p.format;
  // NV12 fills two planes and leaves the third null; YUV420P fills three.
  const int planes = p.format == DecodedFrame::Format::NV12 ? 2 : 3;
  for (int i = 0; i < 3; ++i) {
    out.planes[i] = i < planes ? p.bytes.data() + p.offsets[i] : nullptr;
    out.strides[i] = i < planes ? p.strides[i] : 0;
  }
  out.frame_id = p.frame_id;
  out.keyframe = p.keyframe;
  out.width = p.width;
  out.height = p.height;
  out.full_range = p.full_range;
  out.bt709 = p.bt709;
  // Stamped at hand-out, so a picture that waited in ready_ gets the time it left the queue.
  out.decoded_at_us = options_.clock();
}

void Dxva2Decoder::request_idr_for_stall_locked(std::uint32_t n) {
  // Whether to request, and whether it is the first or a repeated request, is decided by
  // decoder_health::stall_request from the count, the clock and last_idr_request_us_.
  const auto request = decoder_health::stall_request(n, options_.clock(), last_idr_request_us_);
  if (request == decoder_health::StallRequest::None) return;
  if (request == decoder_health::StallRequest::First)
    spdlog::warn("Dxva2Decoder: {} consecutive frames with no output, requesting IDR", n);
  else
    spdlog::warn("Dxva2Decoder: still no output after {} frames, requesting IDR again", n);
  if (idr_request_callback_) idr_request_callback_();
}

void Dxva2Decoder::shutdown() {
  std::lock_guard<std::mutex> lock(mutex_);
  shutdown_locked();
}

void Dxva2Decoder::shutdown_locked() {
  // Does nothing when not initialized; counters survive, so decoded_frames() still reports after
  // shutdown.
  if (!initialized_) return;
  if (com_ && com_->transform) {
    // Ending the stream and flushing come before release_locked destroys the transform.
    com_->transform->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0);
    com_->transform->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
  }
  release_locked();
  initialized_ = false;
  spdlog::info("Dxva2Decoder: shutdown (decoded {} frames)", decoded_frames_);
}

void Dxva2Decoder::release_locked() {
  // Destroying Com releases the transform before the device (see ~Com); MFShutdown runs only for a
  // successful startup.
  com_.reset();
  if (mf_started_) {
    ::MFShutdown();
    mf_started_ = false;
  }
  d3d_aware_ = false;
  provides_samples_ = false;
  output_format_ = DecodedFrame::Format::None;
  // Clears waiting pictures, the handed-out picture and spare buffers; counters, size and codec
  // remain.
  ready_.clear();
  current_ = Picture{};
  spare_.clear();
}

}  // namespace ov
