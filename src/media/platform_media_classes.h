#pragma once
// The full classes behind media/platform_media.h.
#include "media/platform_media.h"

#ifdef _WIN32
#include "media/d3d11_renderer.h"
#include "media/mf_decoder.h"
#include "media/raw_input_capture.h"
#include "media/wasapi_player.h"
#else
#include "media/ffmpeg_decoder.h"
#include "media/gl_renderer.h"
#include "media/sdl_audio_player.h"
#include "media/sdl_input_capture.h"
#endif
