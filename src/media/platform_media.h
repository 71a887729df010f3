#pragma once
// The media components of this platform, named in one place: the session
// controller holds them through these names. Linux: OpenGL renderer, FFmpeg
// decoder, SDL audio and SDL input capture. Windows: Direct3D 11 renderer,
// Media Foundation decoder, WASAPI and Raw Input. The full classes come with
// media/platform_media_classes.h.
namespace ov {

#ifdef _WIN32
class D3d11Renderer;
class Dxva2Decoder;
class WasapiPlayer;
class RawInputWin;
using PlatformRenderer = D3d11Renderer;
using PlatformDecoder = Dxva2Decoder;
using AudioPlayer = WasapiPlayer;
using InputCapture = RawInputWin;
#else
class GlRenderer;
class FfmpegDecoder;
class SdlAudioPlayer;
class SdlInputCapture;
using PlatformRenderer = GlRenderer;
using PlatformDecoder = FfmpegDecoder;
using AudioPlayer = SdlAudioPlayer;
using InputCapture = SdlInputCapture;
#endif

// Class names as the session's log lines give them.
namespace media_names {
#ifdef _WIN32
inline constexpr const char* kRenderer = "D3d11Renderer";
inline constexpr const char* kDecoder = "Dxva2Decoder";
inline constexpr const char* kAudioPlayer = "WasapiPlayer";
inline constexpr const char* kAudioPlayerShort = "WASAPI";
inline constexpr const char* kInputCapture = "RawInputWin";
inline constexpr const char* kNativeWindow = "HWND";
#else
inline constexpr const char* kRenderer = "GlRenderer";
inline constexpr const char* kDecoder = "FfmpegDecoder";
inline constexpr const char* kAudioPlayer = "SdlAudioPlayer";
inline constexpr const char* kAudioPlayerShort = "SDL audio";
inline constexpr const char* kInputCapture = "SdlInputCapture";
inline constexpr const char* kNativeWindow = "native window";
#endif
}  // namespace media_names

}  // namespace ov
