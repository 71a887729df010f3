# Cross-compiling to Windows x86-64 on Debian with MinGW-w64 (GCC 12, posix
# threads: std::thread and std::mutex need them). Programs are linked
# statically: without the MinGW runtime DLLs beside them they exit 53 under
# Wine. Wine runs what the build runs (gtest_discover_tests, ctest).
#
# OV_WIN_PREFIX: the folder of the cross-built libraries and of the
# header-only ones copied there (scripts/build-windows makes it). Nothing is
# looked up in the host's /usr: a Linux package config (nlohmann_json's, for
# one) would add -isystem /usr/include, and glibc headers break the MinGW ones.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OV_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OV_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OV_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${OV_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${OV_MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${OV_MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# Try-compile projects see the prefix too (the variable is not forwarded
# to them otherwise).
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OV_WIN_PREFIX)
if(NOT OV_WIN_PREFIX AND DEFINED ENV{OV_WIN_PREFIX})
  set(OV_WIN_PREFIX $ENV{OV_WIN_PREFIX})
endif()

# Search the MinGW sysroot and the prefix only; host programs (ninja, wine)
# from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${OV_MINGW_TRIPLE})
if(OV_WIN_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${OV_WIN_PREFIX})
  list(PREPEND CMAKE_PREFIX_PATH ${OV_WIN_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The host's package registry and system package folders stay out.
set(CMAKE_FIND_USE_PACKAGE_REGISTRY OFF)
set(CMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY OFF)

# pkg-config reads the prefix's .pc files only, never the host's.
if(OV_WIN_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} ${OV_WIN_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# M_PI and friends come from <cmath> only with _USE_MATH_DEFINES on Windows.
# -static: libstdc++, libgcc and winpthread are linked into each program.
set(CMAKE_C_FLAGS_INIT "-D_USE_MATH_DEFINES")
set(CMAKE_CXX_FLAGS_INIT "-D_USE_MATH_DEFINES")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

find_program(OV_WINE wine)
if(OV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${OV_WINE})
endif()
