# The subsystems of the Windows build, included from CMakeLists.txt here when
# WIN32. The portable core is the same sources as on Linux; a seam's
# *_win.cpp takes the place of its *_linux.cpp. Components whose Windows form
# is still to come are listed per subsystem (file names without .cpp) and
# left out; each entry goes when its Windows form or seam lands.
set(OV_WIN_NOT_YET_platform
  window_icon)          # SDL window icon: with SDL2
set(OV_WIN_NOT_YET_media
  ffmpeg_decoder        # Windows: Media Foundation decoder
  gl_renderer           # Windows: D3d11Renderer
  sdl_audio_player      # Windows: WasapiPlayer
  sdl_input_capture     # Windows: Raw Input
  sdl_key_map)          # with SDL2
set(OV_WIN_NOT_YET_session
  launcher              # needs the media seams above
  launcher_pipelines)
set(OV_WIN_NOT_YET_ui
  token_protection      # needs the secret store seam (DPAPI)
  config_store          # file modes and paths: a seam to come
  fonts                 # Windows: Segoe UI from the font folder
  overlay_imgui         # ImGui Win32 + DX11 back ends from here on
  frame_input
  widgets
  browse_widgets
  sidebar
  screen_browse
  screen_detail
  screen_session
  screens_account
  screens_settings
  native_launcher
  launcher_impl
  marketplace_flow)

ov_subsystem(platform PUBLIC Threads::Threads spdlog::spdlog)
# Known folders (paths), the message box.
target_link_libraries(ov_platform PUBLIC shell32 ole32 user32)
ov_subsystem(transport PUBLIC ov_platform ov_asio PkgConfig::SODIUM PkgConfig::OPUS spdlog::spdlog)
target_link_libraries(ov_transport PRIVATE ov_wirehair)
ov_subsystem(media PUBLIC ov_platform ov_transport spdlog::spdlog)
# WASAPI and COM (audio player, its MMCSS thread class), Raw Input and the
# window subclass (input capture), SDL for the stream window's native handle.
target_link_libraries(ov_media PUBLIC PkgConfig::SDL2 ole32 avrt ksuser user32)
ov_subsystem(session PUBLIC ov_platform ov_transport ov_media ov_asio nlohmann_json::nlohmann_json PkgConfig::SODIUM
  spdlog::spdlog)
ov_subsystem(ui PUBLIC ov_platform ov_params nlohmann_json::nlohmann_json PkgConfig::SODIUM spdlog::spdlog)
target_link_libraries(ov_ui PUBLIC winhttp)
# app (entry point, stream window, logging) and the orvanta program come with
# the seams above.
