# Cross-building vesk for Windows x86-64 with Debian's mingw-w64:
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DVESK_WINDOWS_DEPS=<prefix of scripts/build-windows.sh>
# (scripts/build-windows.sh builds the prefix and does all of this.)
# The tests run through wine: ctest starts each program with it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

# The posix thread model: the win32 one has no std::mutex nor std::jthread.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT VESK_WINDOWS_DEPS AND DEFINED ENV{VESK_WINDOWS_DEPS})
  set(VESK_WINDOWS_DEPS $ENV{VESK_WINDOWS_DEPS})
endif()
if(NOT VESK_WINDOWS_DEPS)
  message(FATAL_ERROR "VESK_WINDOWS_DEPS names no prefix: build one with scripts/build-windows.sh")
endif()
set(VESK_WINDOWS_DEPS ${VESK_WINDOWS_DEPS} CACHE PATH "the Windows libraries built by scripts/build-windows.sh")
# try_compile projects read this file again, without the cache.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VESK_WINDOWS_DEPS)

# Libraries, headers and packages from the prefix and mingw-w64 only; the
# build machine's own would link but not run.
set(CMAKE_FIND_ROOT_PATH ${VESK_WINDOWS_DEPS} /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(OPENSSL_ROOT_DIR ${VESK_WINDOWS_DEPS})
set(ENV{PKG_CONFIG_LIBDIR} ${VESK_WINDOWS_DEPS}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# ctest (and gtest_discover_tests) run the programs through wine. Wine
# needs a warmed-up persistent wineserver first: scripts/test-windows.sh.
find_program(VESK_WINE NAMES wine wine64 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VESK_WINE})
