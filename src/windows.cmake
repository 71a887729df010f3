# The subsystems of the Windows build, included from CMakeLists.txt here when
# WIN32. The portable core is the same sources as on Linux; a seam's
# *_win.cpp takes the place of its *_linux.cpp. Components that exist only in
# their Linux form (their Windows counterparts are other classes, chosen in
# media/platform_media.h) are listed per subsystem (file names without .cpp)
# and left out.
set(OV_WIN_NOT_YET_platform
  window_icon)          # the built-in icon pixels (made by a host tool); see window_icon_win.cpp
set(OV_WIN_NOT_YET_media
  ffmpeg_decoder        # Windows: Dxva2Decoder (Media Foundation)
  gl_renderer           # Windows: D3d11Renderer
  sdl_audio_player      # Windows: WasapiPlayer
  sdl_input_capture     # Windows: RawInputWin
  sdl_key_map)          # SDL key codes to Windows ones: Raw Input reports them itself

ov_subsystem(platform PUBLIC Threads::Threads spdlog::spdlog)
# Known folders (paths), the message box, the URL scheme's registry keys.
target_link_libraries(ov_platform PUBLIC shell32 ole32 user32 advapi32)
ov_subsystem(transport PUBLIC ov_platform ov_asio PkgConfig::SODIUM PkgConfig::OPUS spdlog::spdlog)
target_link_libraries(ov_transport PRIVATE ov_wirehair)
ov_subsystem(media PUBLIC ov_platform ov_transport PkgConfig::SDL2 spdlog::spdlog)
# The Media Foundation decoder (the transform, its types and GUIDs, COM), the
# renderer (Direct3D 11, DXGI swap chain, run-time HLSL compiler), WASAPI with
# its MMCSS thread class, Raw Input and the window subclass.
target_link_libraries(ov_media PUBLIC mfplat mfuuid d3d11 dxgi d3dcompiler ole32 avrt ksuser user32)
ov_subsystem(session PUBLIC ov_platform ov_transport ov_media ov_asio nlohmann_json::nlohmann_json PkgConfig::SODIUM
  spdlog::spdlog)
ov_subsystem(ui PUBLIC ov_platform ov_params ov_imgui nlohmann_json::nlohmann_json PkgConfig::SODIUM spdlog::spdlog)
# WinHTTP; the token's data protection and Base64 (crypt32).
target_link_libraries(ov_ui PUBLIC winhttp crypt32 dwmapi)
ov_subsystem(app PUBLIC ov_params ov_session ov_ui ov_media ov_platform PkgConfig::SDL2 spdlog::spdlog)
# timeBeginPeriod / timeEndPeriod for the stream.
target_link_libraries(ov_app PUBLIC winmm)

# A GUI program (no console window of its own; it attaches to its parent's).
# SDL2main turns WinMain's UTF-16 command line into main's UTF-8 argv.
add_executable(orvanta WIN32 app/main.cpp)
target_link_libraries(orvanta PRIVATE ov_app SDL2::SDL2main)
ov_warnings(orvanta)
