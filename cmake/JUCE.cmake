# Finds the JUCE 8 tree and adds it to the build.
#
# TESK_JUCE_DIR wins when given; otherwise the tree that scripts/setup.sh
# fetched (its path is recorded in the setup cache) is used.
set(TESK_JUCE_DIR "" CACHE PATH "A JUCE 8 source tree (defaults to the one scripts/setup.sh fetched)")

if(NOT TESK_JUCE_DIR)
    if(DEFINED ENV{TESK_CACHE_DIR})
        set(_tesk_cache "$ENV{TESK_CACHE_DIR}")
    elseif(DEFINED ENV{XDG_CACHE_HOME})
        set(_tesk_cache "$ENV{XDG_CACHE_HOME}/tesk")
    else()
        set(_tesk_cache "$ENV{HOME}/.cache/tesk")
    endif()
    if(EXISTS "${_tesk_cache}/juce-dir")
        file(STRINGS "${_tesk_cache}/juce-dir" _tesk_juce_dir LIMIT_COUNT 1)
        set(TESK_JUCE_DIR "${_tesk_juce_dir}" CACHE PATH "" FORCE)
    endif()
endif()

if(NOT EXISTS "${TESK_JUCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR "No JUCE tree found. Run scripts/setup.sh or pass -DTESK_JUCE_DIR=<JUCE 8 checkout>.")
endif()

# gcc for Windows builds from a mended copy of the tree (see the file).
if(MINGW)
    include(cmake/WindowsJuce.cmake)
endif()

add_subdirectory("${TESK_JUCE_DIR}" "${CMAKE_BINARY_DIR}/juce" EXCLUDE_FROM_ALL)
message(STATUS "Tesk: JUCE from ${TESK_JUCE_DIR}")

# Module options every configuration of ours shares: nothing we ship uses a
# web view or the network.
set(TESK_JUCE_COMMON_DEFINITIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_USE_LAME_AUDIO_FORMAT=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0)

# Re-exports a static library's JUCE include paths and definitions through an
# INTERFACE target, so programs can use the modules compiled into it without
# compiling them a second time.
function(tesk_export_juce_usage lib usage)
    add_library(${usage} INTERFACE)
    target_link_libraries(${usage} INTERFACE ${lib})
    target_include_directories(${usage} INTERFACE $<TARGET_PROPERTY:${lib},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${usage} INTERFACE $<TARGET_PROPERTY:${lib},COMPILE_DEFINITIONS>)
    target_compile_options(${usage} INTERFACE $<TARGET_PROPERTY:${lib},COMPILE_OPTIONS>)
endfunction()

if(TESK_TSAN)
    # The ThreadSanitizer build chooses its own optimisation (cmake/Sanitizers.cmake).
    set_property(TARGET juce_recommended_config_flags PROPERTY INTERFACE_COMPILE_OPTIONS "")
endif()

# The AddressSanitizer build compiles JUCE's own module units unoptimised. It is
# built from nothing on every cold CI run, and clang instruments an optimised
# unit at three times the cost (juce_gui_basics: about 200 s of processor time
# at -O3, 67 s at -O0; -O1 saves nothing): the whole configuration takes 860 s
# of processor time instead of 1560, and its suite runs 240 s instead of 160.
# Our own code keeps -O3, and nothing unoptimised is hidden from the sanitizers.
# (The ThreadSanitizer build is already at -O1 throughout, where gcc's -O0 saves
# a tenth of its build and costs its tests as much.)
if(TESK_ASAN)
    file(GLOB _tesk_juce_units "${TESK_JUCE_DIR}/modules/*/juce_*.cpp" "${TESK_JUCE_DIR}/modules/*/juce_*.c")
    set_source_files_properties(${_tesk_juce_units} PROPERTIES COMPILE_OPTIONS -O0)
endif()

# The sanitizer builds turn on JUCE's debug checks, which would also print its
# version banner from every program and plug-in start, into the tools' output.
if(TESK_ASAN OR TESK_TSAN)
    set_source_files_properties("${TESK_JUCE_DIR}/modules/juce_core/juce_core.cpp"
        PROPERTIES COMPILE_DEFINITIONS JUCE_DISABLE_JUCE_VERSION_PRINTING=1)
endif()

# JUCE's X11 errors end at its own connection and never reach the host's error
# handler (see the file). After the source properties above, which it carries over.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    include(cmake/X11Errors.cmake)
endif()
