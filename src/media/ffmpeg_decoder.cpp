/*
 * Decodes H.264, HEVC and AV1 access units with libavcodec, one call per unit, and returns views
 * into frames the decoder owns. initialize opens a VA-API device when it is allowed and usable,
 * and otherwise a software decoder. decode submits the packet and takes at most the latest picture
 * through receive_picture. expose_picture then points at NV12 or 4:2:0 planes directly, or
 * converts other formats through swscale into converted_. A hardware failure before the first
 * picture, or a failed copy-back on the hardware path, sets hardware_failed_; the end of decode
 * then rebuilds the decoder in software and asks for a keyframe. Each public method holds mutex_,
 * and the *_locked helpers expect it to be held.
 */
#include "media/ffmpeg_decoder.h"

#include "media/decoder_health.h"
#include "platform/clock.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#ifdef OV_HAVE_VAAPI
#include <libavutil/hwcontext_vaapi.h>
#include <va/va.h>
#endif
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace ov {
namespace {

using decoder_health::kErrorsBeforeIdr;

// Turns a negative libav error code into its message; the buffer is zeroed so that it is
// terminated whatever av_strerror writes.
std::string av_error_text(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof(buf));
  return buf;
}

// Maps the wire codec number to a libavcodec id; any other value yields AV_CODEC_ID_NONE, which
// supports_codec and initialize_locked treat as unsupported.
AVCodecID codec_id_for(std::uint32_t codec) {
  switch (codec) {
    case 0: return AV_CODEC_ID_H264;
    case 1: return AV_CODEC_ID_HEVC;
    case 2: return AV_CODEC_ID_AV1;
    default: return AV_CODEC_ID_NONE;
  }
}

// Walks the decoder's hardware configs by index until avcodec_get_hw_config returns null, and
// accepts only a VA-API config that works through a device context, because that is how hw_device_
// is attached below.
bool decoder_has_vaapi(const AVCodec* codec) {
  for (int i = 0;; ++i) {
    const AVCodecHWConfig* cfg = avcodec_get_hw_config(codec, i);
    if (!cfg) return false;
    if ((cfg->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) &&
        cfg->device_type == AV_HWDEVICE_TYPE_VAAPI)
      return true;
  }
}

// Picks VA-API surfaces when offered; otherwise the first software format,
// which is libavcodec's own fallback when the hardware cannot take a stream.
AVPixelFormat pick_vaapi_format(AVCodecContext*, const AVPixelFormat* formats) {
  for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f)
    if (*f == AV_PIX_FMT_VAAPI) return *f;
  // This second pass runs only when VA-API is not in the list; a descriptor flagged HWACCEL is
  // another hardware surface type and is skipped.
  for (const AVPixelFormat* f = formats; *f != AV_PIX_FMT_NONE; ++f) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(*f);
    if (d && !(d->flags & AV_PIX_FMT_FLAG_HWACCEL)) return *f;
  }
  return AV_PIX_FMT_NONE;
}

// Whether the VA-API driver behind `device` lists a decoding profile for the
// codec; without libva headers the driver is trusted (the fallback after the
// first hardware failure still applies).
bool device_can_decode(AVBufferRef* device, AVCodecID id) {
#ifdef OV_HAVE_VAAPI
  // For a VA-API device the AVHWDeviceContext's hwctx carries the VA display that the profile
  // query needs.
  auto* hw = reinterpret_cast<AVHWDeviceContext*>(device->data);
  auto* va = static_cast<AVVAAPIDeviceContext*>(hw->hwctx);
  const int max = vaMaxNumProfiles(va->display);
  // A driver that reports no profiles counts as unable to decode, so initialize_locked drops the
  // device.
  if (max <= 0) return false;
  std::vector<VAProfile> profiles(static_cast<std::size_t>(max));
  int n = 0;
  if (vaQueryConfigProfiles(va->display, profiles.data(), &n) != VA_STATUS_SUCCESS) return false;
  // Shrinks the list to the count the driver filled in; a negative count is clamped to zero, which
  // leaves no profile to match.
  profiles.resize(static_cast<std::size_t>(std::max(0, n)));
  auto has = [&](VAProfile p) { return std::find(profiles.begin(), profiles.end(), p) != profiles.end(); };
  switch (id) {
    case AV_CODEC_ID_H264:
      // Any one of the listed profiles is enough; the profile a given stream needs is not checked
      // here, so a stream outside these profiles is left to the fallback in decode.
      return has(VAProfileH264High) || has(VAProfileH264Main) || has(VAProfileH264ConstrainedBaseline);
    case AV_CODEC_ID_HEVC: return has(VAProfileHEVCMain) || has(VAProfileHEVCMain10);
    case AV_CODEC_ID_AV1: return has(VAProfileAV1Profile0);
    default: return false;
  }
#else
  (void)device;
  (void)id;
  return true;
#endif
}

}  // namespace

// Only the exact string "0" turns hardware off; an unset or empty variable, or any other value
// such as "false", allows it.
bool FfmpegDecoder::hardware_allowed_by_env() {
  const char* v = std::getenv("OV_HWDEC");
  return !(v && std::strcmp(v, "0") == 0);
}

// Delegates through both constructors, so every path ends in the three-argument one, which fills
// in the clock.
FfmpegDecoder::FfmpegDecoder() : FfmpegDecoder(Options{hardware_allowed_by_env(), {}}) {}

FfmpegDecoder::FfmpegDecoder(Options options) : FfmpegDecoder(std::move(options), Seams{}) {}

FfmpegDecoder::FfmpegDecoder(Options options, Seams seams) : options_(std::move(options)), seams_(std::move(seams)) {
  // Calling an empty std::function throws, so the clock always gets a default that reads
  // ov::now_us.
  if (!options_.clock) options_.clock = [] { return now_us(); };
}

FfmpegDecoder::~FfmpegDecoder() {
  // shutdown releases only when initialized_ is set, and the release below frees whatever is left
  // regardless. The libav free calls null their pointers, so a second release does nothing more.
  shutdown();
  std::lock_guard<std::mutex> lock(mutex_);
  release_locked();
}

bool FfmpegDecoder::supports_codec(std::uint32_t codec) const {
  const AVCodecID id = codec_id_for(codec);
  // Checks only that this libavcodec build has a decoder for the id, not that the hardware can
  // decode it.
  return id != AV_CODEC_ID_NONE && avcodec_find_decoder(id) != nullptr;
}

const char* FfmpegDecoder::name() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Reports the device actually held, so the name becomes "FFmpeg" after a fallback to software.
  return hw_device_ ? "VAAPI" : "FFmpeg";
}

void FfmpegDecoder::set_idr_request_callback(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  idr_request_callback_ = std::move(callback);
}

std::uint32_t FfmpegDecoder::decoded_frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return decoded_frames_;
}
std::uint32_t FfmpegDecoder::consecutive_errors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return consecutive_errors_;
}
std::uint32_t FfmpegDecoder::frames_without_output() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_without_output_;
}
std::uint32_t FfmpegDecoder::width() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return width_;
}
std::uint32_t FfmpegDecoder::height() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return height_;
}
bool FfmpegDecoder::hardware() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hw_device_ != nullptr;
}
std::uint32_t FfmpegDecoder::transfer_failures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transfer_failures_;
}

bool FfmpegDecoder::initialize(std::uint32_t codec, std::uint32_t width, std::uint32_t height,
                               void* /*shared_device: pictures go through system memory*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A repeated initialize tears the previous decoder down first, so no object from an earlier run
  // survives.
  if (initialized_) shutdown_locked();
  release_locked();
  // These are stored before opening so that fall_back_to_software_locked can reopen with the same
  // codec and size.
  codec_ = codec;
  width_ = width;
  height_ = height;
  return initialize_locked(options_.allow_hardware);
}

// Opens a decoder for codec_, width_ and height_; every failure path calls release_locked and
// leaves initialized_ false. On the software fallback allow_hardware is false even when options_
// allow hardware.
bool FfmpegDecoder::initialize_locked(bool allow_hardware) {
  const std::uint32_t codec = codec_;
  const std::uint32_t width = width_;
  const std::uint32_t height = height_;

  const AVCodecID id = codec_id_for(codec);
  if (id == AV_CODEC_ID_NONE) {
    spdlog::error("FfmpegDecoder: unsupported codec {}", codec);
    spdlog::error("FfmpegDecoder: failed to create decoder");
    return false;
  }

  if (allow_hardware) {
    // From here on hw_device_ marks the hardware path: it stays non-null only when the device
    // opened and lists a profile for the codec.
    const int err = av_hwdevice_ctx_create(&hw_device_, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0);
    if (err < 0) {
      hw_device_ = nullptr;
      spdlog::info("FfmpegDecoder: no VA-API device ({}), using software decoding",
                   av_error_text(err));
    } else if (!device_can_decode(hw_device_, id)) {
      spdlog::info("FfmpegDecoder: the VA-API device has no {} decoding profile, using software decoding",
                   avcodec_get_name(id));
      av_buffer_unref(&hw_device_);
    }
  } else if (!options_.allow_hardware) {
    spdlog::info("FfmpegDecoder: hardware decoding disabled (OV_HWDEC=0), using software decoding");
  }

  const AVCodec* decoder = avcodec_find_decoder(id);
  if (hw_device_ && (!decoder || !decoder_has_vaapi(decoder))) {
    // The default AV1 decoder (dav1d) has no hardware path; the native one
    // decodes through VA-API.
    const AVCodec* alt = id == AV_CODEC_ID_AV1 ? avcodec_find_decoder_by_name("av1") : nullptr;
    if (alt && decoder_has_vaapi(alt)) {
      decoder = alt;
    } else {
      spdlog::info("FfmpegDecoder: {} has no VA-API path, using software decoding",
                   decoder ? decoder->name : "decoder");
      av_buffer_unref(&hw_device_);
    }
  }
  // Reached when no decoder exists in either mode; a device still held is released along with the
  // rest.
  if (!decoder) {
    spdlog::error("FfmpegDecoder: no decoder found for codec {}", codec);
    spdlog::error("FfmpegDecoder: failed to create decoder");
    release_locked();
    return false;
  }

  ctx_ = avcodec_alloc_context3(decoder);
  packet_ = av_packet_alloc();
  received_ = av_frame_alloc();
  current_ = av_frame_alloc();
  converted_ = av_frame_alloc();
  // decode needs all five objects; if any allocation fails, release_locked frees the others.
  if (!ctx_ || !packet_ || !received_ || !current_ || !converted_) {
    spdlog::error("FfmpegDecoder: out of memory");
    spdlog::error("FfmpegDecoder: failed to create decoder");
    release_locked();
    return false;
  }
  // The size is only a starting value; expose_picture replaces width_ and height_ with each
  // picture's own size.
  ctx_->width = static_cast<int>(width);
  ctx_->height = static_cast<int>(height);
  ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  ctx_->flags2 |= AV_CODEC_FLAG2_FAST;
  // Slice threads only: frame threads would hold pictures back by a frame
  // per thread.
  ctx_->thread_type = FF_THREAD_SLICE;
  if (hw_device_) {
    ctx_->thread_count = 1;
    ctx_->hw_device_ctx = av_buffer_ref(hw_device_);
    ctx_->get_format = pick_vaapi_format;
  } else {
    // hardware_concurrency may return 0, hence the max; the thread count then lands in 2..4, so 1
    // core gives 2 threads and 8 cores give 4.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    ctx_->thread_count = static_cast<int>(std::clamp(cores, 2u, 4u));
  }

  const int err = avcodec_open2(ctx_, decoder, nullptr);
  if (err < 0) {
    spdlog::error("FfmpegDecoder: avcodec_open2 failed ({})", av_error_text(err));
    spdlog::error("FfmpegDecoder: failed to create decoder");
    release_locked();
    return false;
  }

  initialized_ = true;
  // pretend_hardware_ follows allow_hardware, so after the software fallback (false)
  // hardware_path() is false and the fallback cannot trigger again.
  pretend_hardware_ = allow_hardware && seams_.pretend_hardware;
  consecutive_errors_ = 0;
  decoded_frames_ = 0;
  frames_without_output_ = 0;
  // Resetting this makes the conversion message log again for the first unusual format after each
  // open.
  last_unsupported_format_ = -1;
  hardware_failed_ = false;
  spdlog::info("FfmpegDecoder: initialized {}x{} codec={} ({})", width, height, codec,
               hw_device_ ? "VAAPI" : "FFmpeg");
  return true;
}

DecodedFrame FfmpegDecoder::decode(const std::uint8_t* data, std::size_t size,
                                   std::uint32_t frame_id, bool keyframe) {
  // The result carries frame_id, keyframe and the current size even when it holds no picture.
  DecodedFrame result;
  result.frame_id = frame_id;
  result.keyframe = keyframe;
  std::lock_guard<std::mutex> lock(mutex_);
  result.width = width_;
  result.height = height_;
  if (!initialized_ || !ctx_) {
    spdlog::warn("FfmpegDecoder: not initialized");
    return result;
  }
  // t0 only feeds the trace log of decode time in receive_picture.
  const std::uint64_t t0 = options_.clock();

  // An empty packet would put the decoder into draining mode; there is
  // nothing to submit, so nothing is counted either.
  if (!data || size == 0 || size > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
    return result;
  // The size cap above keeps the int passed to av_new_packet, plus the padding it adds, below
  // INT32_MAX; the data is copied because the packet needs its own padded buffer.
  av_packet_unref(packet_);
  if (av_new_packet(packet_, static_cast<int>(size)) < 0) return result;
  std::memcpy(packet_->data, data, size);
  if (keyframe) packet_->flags |= AV_PKT_FLAG_KEY;

  auto send = [this] {
    return seams_.send_packet ? seams_.send_packet(ctx_, packet_) : avcodec_send_packet(ctx_, packet_);
  };
  int err = send();
  if (err == AVERROR(EAGAIN)) {
    // A picture is waiting: take it (it may be replaced just below).
    receive_picture(result, t0);
    // The send is retried only once; a second EAGAIN is negative and goes through the error path
    // below.
    err = send();
  }
  // The decoder has either taken or refused the data, so the packet is emptied for the next call.
  av_packet_unref(packet_);

  if (err < 0) {
    // The hardware cannot take this stream at all (no picture yet): decode
    // in software from the next keyframe on.
    if (hardware_path() && decoded_frames_ == 0) hardware_failed_ = true;
    if (hardware_failed_) {
      clear_picture(result);  // its planes belong to the hardware decoder
      fall_back_to_software_locked("the first submissions failed");
      return result;
    }
    spdlog::error("FfmpegDecoder: avcodec_send_packet failed ({})", av_error_text(err));
    // Example: refusals on calls 5, 6 and 7 request a keyframe at call 7 and restart the count;
    // any received picture also zeroes it.
    ++consecutive_errors_;
    if (consecutive_errors_ >= kErrorsBeforeIdr && idr_request_callback_) {
      spdlog::warn("FfmpegDecoder: {} consecutive errors, requesting IDR", consecutive_errors_);
      idr_request_callback_();
      // Without a callback nothing resets the count here, so it keeps rising until a picture
      // arrives.
      consecutive_errors_ = 0;
    }
    return result;
  }

  receive_picture(result, t0);
  // receive_picture sets this when a copy-back failed on the hardware path, either here or in the
  // EAGAIN branch above.
  if (hardware_failed_) {
    clear_picture(result);
    fall_back_to_software_locked("a picture could not be copied back");
    return result;
  }
  // Only a picture that is still valid counts: a later failure in the same
  // call cleared the view of the first.
  if (result.has_picture()) {
    frames_without_output_ = 0;
  } else {
    // n counts calls in a row that fed data but produced no picture: n = 60 asks first, then 300,
    // 600 and so on, each subject to the 2-second guard.
    request_idr_for_stall(++frames_without_output_);
  }
  return result;
}

void FfmpegDecoder::request_idr_for_stall(std::uint32_t n) {
  // Only stall requests move last_idr_request_us_, so a keyframe requested after refused
  // submissions does not delay a stall request.
  const auto request = decoder_health::stall_request(n, options_.clock(), last_idr_request_us_);
  if (request == decoder_health::StallRequest::None) return;
  if (request == decoder_health::StallRequest::First)
    spdlog::warn("FfmpegDecoder: {} consecutive frames with no output, requesting IDR", n);
  else
    spdlog::warn("FfmpegDecoder: still no output after {} frames, requesting IDR again", n);
  // The warning and the guard update happen even when no callback is set.
  if (idr_request_callback_) idr_request_callback_();
}

// Drops only the plane view; width, height and the other fields keep their values.
void FfmpegDecoder::clear_picture(DecodedFrame& out) {
  out.format = DecodedFrame::Format::None;
  for (int i = 0; i < 3; ++i) {
    out.planes[i] = nullptr;
    out.strides[i] = 0;
  }
}

void FfmpegDecoder::fall_back_to_software_locked(const char* why) {
  // Cleared first because a failing initialize_locked does not reset it, and a stale flag would
  // trigger another fallback on the next call.
  hardware_failed_ = false;
  spdlog::warn("FfmpegDecoder: VA-API decoding failed ({}), switching to software decoding", why);
  release_locked();
  initialized_ = false;
  // Reopens with the stored codec and size, which expose_picture may have changed to the pictures'
  // size. A software decoder needs a keyframe to start, hence the request; if reopening fails, the
  // decoder stays uninitialized and decode returns empty results.
  if (initialize_locked(false) && idr_request_callback_) idr_request_callback_();
}

// Returns true only when out now views a new picture.
bool FfmpegDecoder::receive_picture(DecodedFrame& out, std::uint64_t t0) {
  // Receive into a scratch frame so that a call that yields nothing leaves
  // the previous picture (and any view of it) intact.
  const int err = seams_.receive_frame ? seams_.receive_frame(ctx_, received_)
                                         : avcodec_receive_frame(ctx_, received_);
  // When no picture is ready or the decoder is drained, nothing changes and out keeps its previous
  // view.
  if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return false;
  if (err < 0) {
    spdlog::error("FfmpegDecoder: avcodec_receive_frame failed ({})", av_error_text(err));
    // Other receive errors are logged and leave the previous picture and its view in place, unlike
    // a transfer failure below.
    return false;
  }
  // From here on the previous picture is gone: any view of it in `out` must
  // go too, whatever happens to the new one.
  clear_picture(out);
  av_frame_unref(current_);
  // current_ now owns the new picture, and received_ is empty again, free to serve as scratch for
  // expose_picture.
  av_frame_move_ref(current_, received_);

  AVFrame* picture = current_;
  const bool hw_picture = current_->format == AV_PIX_FMT_VAAPI;
  if (hw_picture || seams_.transfer) {
    av_frame_unref(converted_);
    const int terr = seams_.transfer ? seams_.transfer(converted_, current_)
                                       : av_hwframe_transfer_data(converted_, current_, 0);
    if (terr < 0) {
      // Logs failures 1 to 3, then 100, 200 and so on; initialize_locked does not reset this
      // total, so it counts across reopenings.
      const std::uint32_t n = ++transfer_failures_;
      if (n <= kTransferLogFirst || n % kTransferLogEvery == 0) {
        spdlog::error("FfmpegDecoder: av_hwframe_transfer_data failed ({}) (failures={})", av_error_text(terr), n);
      }
      // Off the hardware path a failure only skips this picture; on it, decode switches to
      // software.
      if (hardware_path()) hardware_failed_ = true;
      return false;
    }
    // Carries over the frame properties, including colour range and colorspace, which
    // expose_picture reads for full_range and bt709.
    av_frame_copy_props(converted_, current_);
    picture = converted_;
  }
  if (!expose_picture(picture, out)) {
    clear_picture(out);
    return false;
  }

  const std::uint64_t now = options_.clock();
  out.decoded_at_us = now;
  // Only exposed pictures are counted; while decoded_frames_ is 0, a refused submission on the
  // hardware path triggers the fallback in decode.
  ++decoded_frames_;
  consecutive_errors_ = 0;
  spdlog::trace("FfmpegDecoder: decoded frame {} ({}us, key={})", out.frame_id, now - t0,
                out.keyframe);
  return true;
}

// Points `out` at the planes of `picture`, converting formats the renderer
// does not take (10-bit, 4:4:4, ...) to 8-bit 4:2:0 first.
bool FfmpegDecoder::expose_picture(AVFrame* picture, DecodedFrame& out) {
  // After a copy-back, fmt is the system-memory format of the transferred picture, not
  // AV_PIX_FMT_VAAPI.
  const auto fmt = static_cast<AVPixelFormat>(picture->format);
  const int w = picture->width;
  const int h = picture->height;
  if (w <= 0 || h <= 0) return false;

  DecodedFrame::Format out_format = DecodedFrame::Format::None;
  if (fmt == AV_PIX_FMT_NV12) {
    out_format = DecodedFrame::Format::NV12;
  } else if (fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUVJ420P) {
    out_format = DecodedFrame::Format::YUV420P;
  } else {
    // Logs once for each change of unusual format, so switching between two such formats logs each
    // time.
    if (static_cast<int>(fmt) != last_unsupported_format_) {
      last_unsupported_format_ = static_cast<int>(fmt);
      const char* fname = av_get_pix_fmt_name(fmt);
      spdlog::info("FfmpegDecoder: converting {} pictures to yuv420p", fname ? fname : "unknown");
    }
    // sws_ is reused while size and formats match; the output size equals the input and sampling
    // is point, so only the format and bit depth change.
    sws_ = sws_getCachedContext(sws_, w, h, fmt, w, h, AV_PIX_FMT_YUV420P, SWS_POINT, nullptr,
                                nullptr, nullptr);
    if (!sws_) {
      spdlog::warn("FfmpegDecoder: no conversion for pixel format {}, frame skipped",
                   static_cast<int>(fmt));
      return false;
    }
    // The conversion cannot write into its own source. When the picture already sits in converted_
    // after a copy-back, received_ (empty since the move in receive_picture) takes the output,
    // which is then moved into converted_.
    AVFrame* target = picture == converted_ ? received_ : converted_;
    av_frame_unref(target);
    target->format = AV_PIX_FMT_YUV420P;
    target->width = w;
    target->height = h;
    // A failed allocation returns false, and receive_picture then clears the view.
    if (av_frame_get_buffer(target, 0) < 0) return false;
    sws_scale(sws_, picture->data, picture->linesize, 0, h, target->data, target->linesize);
    av_frame_copy_props(target, picture);
    if (target == received_) {
      // Keep the converted picture where views expect it.
      av_frame_unref(converted_);
      av_frame_move_ref(converted_, received_);
      target = converted_;
    }
    picture = target;
    out_format = DecodedFrame::Format::YUV420P;
  }

  const auto pw = static_cast<std::uint32_t>(w);
  const auto ph = static_cast<std::uint32_t>(h);
  // The picture's size replaces the one given to initialize, and a later software fallback reopens
  // with it.
  if (pw != width_ || ph != height_) {
    spdlog::info("FfmpegDecoder: pool resize {}x{} -> {}x{} (coded size)", width_, height_, pw, ph);
    width_ = pw;
    height_ = ph;
  }
  out.format = out_format;
  // NV12 has a luma plane plus one interleaved chroma plane; planar 4:2:0 has three planes.
  const int planes = out_format == DecodedFrame::Format::NV12 ? 2 : 3;
  for (int i = 0; i < 3; ++i) {
    out.planes[i] = i < planes ? picture->data[i] : nullptr;
    out.strides[i] = i < planes ? picture->linesize[i] : 0;
  }
  // The picture's own size, so that the planes and the size always agree.
  out.width = pw;
  out.height = ph;
  out.full_range = picture->color_range == AVCOL_RANGE_JPEG || fmt == AV_PIX_FMT_YUVJ420P;
  // Any colorspace other than an explicit BT.709, including unspecified, counts as not BT.709.
  out.bt709 = picture->colorspace == AVCOL_SPC_BT709;
  return true;
}

void FfmpegDecoder::shutdown() {
  std::lock_guard<std::mutex> lock(mutex_);
  shutdown_locked();
}

void FfmpegDecoder::shutdown_locked() {
  // Returns early when not initialized, so a decoder left closed by a failed fallback logs nothing
  // here.
  if (!initialized_) return;
  release_locked();
  initialized_ = false;
  spdlog::info("FfmpegDecoder: shutdown (decoded {} frames)", decoded_frames_);
}

// Each libav free call here takes its pointer by address and nulls it; sws_freeContext does not,
// hence the explicit reset. Counters and sizes are kept.
void FfmpegDecoder::release_locked() {
  avcodec_free_context(&ctx_);
  av_packet_free(&packet_);
  av_frame_free(&received_);
  av_frame_free(&current_);
  av_frame_free(&converted_);
  av_buffer_unref(&hw_device_);
  sws_freeContext(sws_);
  sws_ = nullptr;
}

}  // namespace ov
