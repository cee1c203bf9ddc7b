# Cross-compiling for Windows x86-64 with Debian's MinGW-w64 (gcc, posix
# threads). scripts/build-windows.sh passes this file as CMAKE_TOOLCHAIN_FILE.
#
#   TESK_MINGW_INCLUDE   newer MinGW-w64 headers searched ahead of the
#                        compiler's own (JUCE 8's Direct2D code needs them)
#   TESK_WINDOWS_PREFIX  where the cross-built libpng and libjpeg live
#
# Everything links statically, so the binaries need only Windows' own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TESK_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TESK_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESK_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${TESK_MINGW_HOST}-windres)

# try_compile projects read this file again; they need the same two paths.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESK_MINGW_INCLUDE TESK_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${TESK_MINGW_HOST} ${TESK_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(_tesk_flags "")
if(TESK_MINGW_INCLUDE)
    string(APPEND _tesk_flags " -isystem ${TESK_MINGW_INCLUDE}")
endif()
# The oldest Windows the headers may assume: Windows 10 1607, NTDDI_WIN10_RS1
# (0x0A000002 in the fetched sdkddkver.h; _WIN32_WINNT_WIN10 is 0x0A00). It is
# the lowest level at which JUCE 8 compiles: MinGW's d2d1_3.h declares
# ID2D1DeviceContext3 and ID2D1SpriteBatch only from NTDDI_WIN10_TH2 and
# ID2D1DeviceContext4, which JUCE's Direct2D code also takes, only from
# NTDDI_WIN10_RS1. A higher level would let the headers declare functions of
# later Windows that, called directly, would keep the binaries from loading on
# an older Windows 10; JUCE itself calls GetDpiForWindow and
# GetSystemMetricsForDpi directly, which are 1607's too.
string(APPEND _tesk_flags " -D_WIN32_WINNT=0x0A00 -DNTDDI_VERSION=0x0A000002")
set(CMAKE_C_FLAGS_INIT "${_tesk_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_tesk_flags}")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Programs built for Windows that the build itself runs (JUCE's VST3 manifest
# helper) run under Wine, in a prefix of the build's own.
set(CMAKE_CROSSCOMPILING_EMULATOR
    env "WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix" WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml="
        /usr/lib/wine/wine64)
