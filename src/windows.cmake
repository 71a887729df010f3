# The subsystems of the Windows build, included from CMakeLists.txt here when
# WIN32. The portable core is the same sources as on Linux; a seam's
# *_win.cpp takes the place of its *_linux.cpp. Components whose Windows form
# is still to come are listed per subsystem (file names without .cpp) and
# left out; each entry goes when its Windows form or seam lands.
set(OV_WIN_NOT_YET_platform
  window_icon)          # SDL window icon: with SDL2
set(OV_WIN_NOT_YET_media
  ffmpeg_decoder        # Windows: Media Foundation decoder
  gl_renderer           # Linux only; Windows: D3d11Renderer
  sdl_audio_player      # Windows: WasapiPlayer
  sdl_input_capture     # Windows: Raw Input
  sdl_key_map)          # with SDL2
set(OV_WIN_NOT_YET_session
  launcher              # needs the media seams above
  launcher_pipelines)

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
# app (entry point, stream window, logging) and the orvanta program come with
# the seams above.
