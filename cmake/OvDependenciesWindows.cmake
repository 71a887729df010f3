# The libraries of the Windows cross-build, under the same target names as
# OvDependencies.cmake gives the Linux ones, so the subsystems name what they
# use the same way. Cross-built libraries (libsodium, Opus, GoogleTest) and
# the copied headers of the header-only ones (asio, nlohmann-json, spdlog,
# fmt) come from OV_WIN_PREFIX, made by scripts/build-windows-deps; nothing
# comes from the host's /usr (scripts/build-windows checks the compile
# commands for it).
if(NOT OV_WIN_PREFIX OR NOT EXISTS "${OV_WIN_PREFIX}/include/asio.hpp")
  message(FATAL_ERROR "OV_WIN_PREFIX must name the prefix made by scripts/build-windows-deps")
endif()
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
# SDL 2 (static): the window, its events and the UTF-8 entry wrapper
# (SDL2main). The D3D11 renderer (ov_media) takes the window's HWND from it.
find_package(SDL2 CONFIG REQUIRED)
add_library(PkgConfig::SDL2 INTERFACE IMPORTED)
target_link_libraries(PkgConfig::SDL2 INTERFACE SDL2::SDL2-static)
# Dear ImGui 1.86 sources (core, Win32 and DX11 back ends), unpacked in the prefix.
set(OV_WIN_IMGUI_DIR ${OV_WIN_PREFIX}/src/imgui)

# Windows 10 API level; no min/max macros from <windows.h>.
add_compile_definitions(_WIN32_WINNT=0x0A00 NOMINMAX)

# Header-only libraries, from the prefix's own include folder.
set(OV_WIN_HEADERS ${OV_WIN_PREFIX}/include)
add_library(fmt::fmt INTERFACE IMPORTED)
target_include_directories(fmt::fmt SYSTEM INTERFACE ${OV_WIN_HEADERS})
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)
add_library(spdlog::spdlog INTERFACE IMPORTED)
target_compile_definitions(spdlog::spdlog INTERFACE SPDLOG_HEADER_ONLY SPDLOG_FMT_EXTERNAL)
target_link_libraries(spdlog::spdlog INTERFACE fmt::fmt Threads::Threads)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${OV_WIN_HEADERS})

add_library(ov_asio INTERFACE)
target_include_directories(ov_asio SYSTEM INTERFACE ${OV_WIN_HEADERS})
# Same choices as on Linux (see OvDependencies.cmake); Winsock and the
# Microsoft extensions (AcceptEx, SIO_UDP_CONNRESET) are asio's libraries here.
target_compile_definitions(ov_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(ov_asio INTERFACE Threads::Threads ws2_32 mswsock)

# Wirehair (fountain FEC): the same pinned source as on Linux, see OvWirehair.cmake.
include(OvWirehair)

# Dear ImGui 1.86 for the launcher window and the stream overlay: the core,
# the SDL2 back end (window events, as on Linux) and the Direct3D 11 renderer
# back end, compiled from the sources in the prefix.
add_library(ov_imgui STATIC
  ${OV_WIN_IMGUI_DIR}/imgui.cpp
  ${OV_WIN_IMGUI_DIR}/imgui_draw.cpp
  ${OV_WIN_IMGUI_DIR}/imgui_tables.cpp
  ${OV_WIN_IMGUI_DIR}/imgui_widgets.cpp
  ${OV_WIN_IMGUI_DIR}/backends/imgui_impl_sdl.cpp
  ${OV_WIN_IMGUI_DIR}/backends/imgui_impl_dx11.cpp)
target_include_directories(ov_imgui SYSTEM PUBLIC ${OV_WIN_IMGUI_DIR} ${OV_WIN_IMGUI_DIR}/backends)
target_link_libraries(ov_imgui PUBLIC PkgConfig::SDL2 d3d11 dxgi d3dcompiler)
# Third-party code: its own warnings are not ours to fix.
target_compile_options(ov_imgui PRIVATE -w)
