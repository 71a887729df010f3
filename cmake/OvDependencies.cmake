# Every third-party library comes from a Debian package; each gets one
# imported target here so the subsystem libraries name what they use.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(AV REQUIRED IMPORTED_TARGET libavcodec libavutil libswscale)
pkg_check_modules(VA IMPORTED_TARGET libva)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(IMGUI REQUIRED IMPORTED_TARGET imgui)
pkg_check_modules(HTTPLIB IMPORTED_TARGET cpp-httplib)
find_package(spdlog REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(OpenGL REQUIRED)

# Standalone asio is header-only.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(ov_asio INTERFACE)
target_include_directories(ov_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
# ASIO_DISABLE_STD_ALIGNED_ALLOC: asio picks aligned_alloc or operator new
# per translation unit depending on whether a libstdc++ header came first;
# mixed choices free one with the other (AddressSanitizer reports it).
target_compile_definitions(ov_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(ov_asio INTERFACE Threads::Threads)

# Wirehair (fountain FEC): always built in, see OvWirehair.cmake.
include(OvWirehair)

# Dear ImGui back ends are compiled from the sources Debian ships.
set(IMGUI_BACKEND_SRC /usr/share/doc/libimgui-dev/examples/backends)

# ImGui's SDL2 and OpenGL3 back ends as one library shared by the launcher
# window and the stream overlay (the core is Debian's libimgui).
add_library(ov_imgui STATIC
  ${IMGUI_BACKEND_SRC}/imgui_impl_sdl.cpp
  ${IMGUI_BACKEND_SRC}/imgui_impl_opengl3.cpp)
target_include_directories(ov_imgui SYSTEM PUBLIC /usr/include/imgui /usr/include/imgui/backends)
target_link_libraries(ov_imgui PUBLIC PkgConfig::IMGUI PkgConfig::SDL2 OpenGL::GL ${CMAKE_DL_LIBS})
