# What the MinGW-w64 build of the plug-in and its tools links besides JUCE.
# Included last from CMakeLists.txt when MINGW.
#
# gcc ignores the `#pragma comment (lib, ...)` lines through which JUCE names
# the Windows libraries it uses, so they are listed here. The image and codec
# libraries are the ones scripts/build-windows.sh cross-built into
# TESK_WINDOWS_PREFIX.
set(TESK_WINDOWS_PREFIX "" CACHE PATH "Where the cross-built libpng, libjpeg, libogg, libvorbis and libFLAC live")

set(TESK_WINDOWS_SYSTEM_LIBRARIES
    version winmm ws2_32 wininet shlwapi imm32 comctl32 comdlg32 dwmapi
    d2d1 d3d11 dcomp dxgi dwrite dxguid ole32 oleaut32 uuid rpcrt4 dbghelp sapi)

function(tesk_windows_library out name)
    find_library(${out} NAMES ${name} PATHS "${TESK_WINDOWS_PREFIX}/lib" NO_DEFAULT_PATH REQUIRED)
endfunction()
tesk_windows_library(TESK_WIN_PNG png16)
tesk_windows_library(TESK_WIN_JPEG jpeg)

add_library(tesk_windows_images INTERFACE)
target_include_directories(tesk_windows_images INTERFACE "${TESK_WINDOWS_PREFIX}/include")
target_link_libraries(tesk_windows_images INTERFACE
    "${TESK_WIN_PNG}" "${TESK_WIN_JPEG}" z ${TESK_WINDOWS_SYSTEM_LIBRARIES})

target_link_libraries(Tesk PUBLIC tesk_windows_images)
# No Windows Media reader: nothing of ours needs WMA, and MinGW-w64 lacks its
# error codes (nserror.h's NS_E_*).
target_compile_definitions(Tesk PUBLIC JUCE_USE_WINDOWS_MEDIA_FORMAT=0)
# The window's check for Wine (Windows only; see the header).
target_sources(Tesk PRIVATE source/editor/WineRenderer.cpp)

if(TARGET tesk_host_juce)
    # The codec libraries are named as on Linux (cmake/HostTools.cmake) and
    # found in the prefix.
    target_link_directories(tesk_host_juce PUBLIC "${TESK_WINDOWS_PREFIX}/lib")
    # libFLAC's own build turns on gcc's stack protector, whose support library
    # MinGW links only on request.
    target_link_libraries(tesk_host_juce PUBLIC tesk_windows_images ssp)
    target_compile_definitions(tesk_host_juce PUBLIC JUCE_USE_WINDOWS_MEDIA_FORMAT=0)
    # libFLAC's headers declare its functions as DLL imports unless told the
    # library is linked statically.
    target_compile_definitions(tesk_host_juce PUBLIC FLAC__NO_DLL)
endif()

# The VST3 SDK's moduleinfo tool (JUCE's manifest helper) enters through
# wmain on Windows, which MinGW's start-up code calls only with -municode.
if(TARGET juce_vst3_helper)
    target_link_options(juce_vst3_helper PRIVATE -municode)
endif()
