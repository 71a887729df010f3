# Wirehair, the fountain code of the video FEC (BSD-3-Clause, not packaged by
# Debian). Sender (ov-agent-sim) and receiver (the client) must run the same
# revision: a symbol decoded by another revision's code yields a corrupt
# frame. The revision and the hash of its source archive are pinned here and
# nowhere else.
#
# Order: an installed copy (wirehair/wirehair.h + libwirehair) when found and
# OV_WIREHAIR_USE_SYSTEM is on; else the archive in OV_WIREHAIR_ARCHIVE_DIR
# (by default ../shared/deps beside the source tree: CI and offline
# machines); else the same commit downloaded from upstream. Archive and
# download are both checked against OV_WIREHAIR_SHA256.
#
# Result: the target ov_wirehair (static library, its include directory as a
# system include).
set(OV_WIREHAIR_COMMIT 557c00c707a4b6a51db312c113b8036dadbe132e)
set(OV_WIREHAIR_SHA256 2849ba7d4683818b1c6b1702f75bf9d5d79e9ac22482769ef86e9253f96169c3)
set(OV_WIREHAIR_URL https://github.com/catid/wirehair/archive/${OV_WIREHAIR_COMMIT}.tar.gz)

option(OV_WIREHAIR_USE_SYSTEM "Use an installed Wirehair when one is found" ON)
set(OV_WIREHAIR_ARCHIVE_DIR "${CMAKE_SOURCE_DIR}/../shared/deps" CACHE PATH
    "Folder holding wirehair-<commit>.tar.gz (used before downloading)")

if(OV_WIREHAIR_USE_SYSTEM)
  find_path(WIREHAIR_INCLUDE_DIR wirehair/wirehair.h)
  find_library(WIREHAIR_LIBRARY wirehair)
endif()

if(OV_WIREHAIR_USE_SYSTEM AND WIREHAIR_INCLUDE_DIR AND WIREHAIR_LIBRARY)
  message(STATUS "Wirehair: installed copy ${WIREHAIR_LIBRARY}")
  add_library(ov_wirehair INTERFACE)
  target_include_directories(ov_wirehair SYSTEM INTERFACE ${WIREHAIR_INCLUDE_DIR})
  target_link_libraries(ov_wirehair INTERFACE ${WIREHAIR_LIBRARY})
  set(OV_WIREHAIR_ORIGIN "system" CACHE INTERNAL "where the Wirehair library comes from")
  return()
endif()

set(_ov_wh_archive "${OV_WIREHAIR_ARCHIVE_DIR}/wirehair-${OV_WIREHAIR_COMMIT}.tar.gz")
if(EXISTS "${_ov_wh_archive}")
  get_filename_component(_ov_wh_archive "${_ov_wh_archive}" REALPATH)
  set(_ov_wh_url "${_ov_wh_archive}")
  message(STATUS "Wirehair: ${OV_WIREHAIR_COMMIT} from ${_ov_wh_archive}")
else()
  set(_ov_wh_url "${OV_WIREHAIR_URL}")
  message(STATUS "Wirehair: ${OV_WIREHAIR_COMMIT} downloaded from ${_ov_wh_url}")
endif()

include(FetchContent)
# The sources are unpacked into the build tree only; Wirehair's own
# CMakeLists is not used (it overwrites the compiler flags and adds
# -march=native), its four library sources are compiled below instead.
FetchContent_Declare(ov_wirehair_src
  URL "${_ov_wh_url}"
  URL_HASH SHA256=${OV_WIREHAIR_SHA256}
  DOWNLOAD_EXTRACT_TIMESTAMP TRUE)
FetchContent_GetProperties(ov_wirehair_src)
if(NOT ov_wirehair_src_POPULATED)
  FetchContent_Populate(ov_wirehair_src)
endif()
set(_ov_wh_dir ${ov_wirehair_src_SOURCE_DIR})

add_library(ov_wirehair STATIC
  ${_ov_wh_dir}/wirehair.cpp
  ${_ov_wh_dir}/WirehairCodec.cpp
  ${_ov_wh_dir}/WirehairTools.cpp
  ${_ov_wh_dir}/gf256.cpp)
target_include_directories(ov_wirehair SYSTEM PUBLIC ${_ov_wh_dir}/include)
target_include_directories(ov_wirehair PRIVATE ${_ov_wh_dir})
set_target_properties(ov_wirehair PROPERTIES POSITION_INDEPENDENT_CODE ON)
# Third-party code: the project's build type and flags apply, its warning
# set does not (it is not ours to fix). Sanitizer builds leave it
# uninstrumented: it lays its own structures out at unaligned offsets, which
# UndefinedBehaviorSanitizer stops on although x86 and ARM64 handle it.
target_compile_options(ov_wirehair PRIVATE -w)
if(OV_SANITIZE OR OV_BUILD_FUZZ OR OV_TSAN)
  target_compile_options(ov_wirehair PRIVATE -fno-sanitize=all)
endif()
# Portable: no -march=native. gf256.cpp's SSSE3 multiply routines are taken
# only when cpuid reports SSSE3, but GCC and clang need the target option to
# compile their intrinsics; only that file gets it. Its AVX2 paths need
# __AVX2__ at compile time and stay off. On ARM, NEON is detected by the
# library itself.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
  set_source_files_properties(${_ov_wh_dir}/gf256.cpp PROPERTIES COMPILE_OPTIONS -mssse3)
endif()
set(OV_WIREHAIR_ORIGIN "source" CACHE INTERNAL "where the Wirehair library comes from")
# Its BSD-3-Clause notice travels with every package whose programs link it.
set(OV_WIREHAIR_LICENSE ${_ov_wh_dir}/LICENSE)
