# A second JUCE configuration for hosting: juce_audio_processors with VST3
# and LV2 hosting on, compiled once into tesk_host_juce and shared by the render host,
# the host-level tests and the benchmarks.
add_library(tesk_host_juce STATIC)
target_link_libraries(tesk_host_juce
    PRIVATE
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_gui_extra
    PUBLIC
        juce::juce_recommended_config_flags)
if(TARGET juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
    # Debian's JUCE decodes images with the system's libpng and libjpeg.
    target_link_libraries(tesk_host_juce PUBLIC juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
endif()
# The render host reads what producers have on disk: FLAC, Ogg Vorbis and MP3
# besides WAV and AIFF. Only this configuration turns the codecs on (the
# plug-in needs none); Debian's JUCE decodes FLAC and Vorbis with the system's
# libraries, so they are linked here (statically where we ship: cmake/StaticDependencies.cmake).
set(TESK_HOST_JUCE_DEFINITIONS ${TESK_JUCE_COMMON_DEFINITIONS})
list(FILTER TESK_HOST_JUCE_DEFINITIONS EXCLUDE REGEX "^JUCE_USE_(FLAC|OGGVORBIS|MP3AUDIOFORMAT)=")
target_link_libraries(tesk_host_juce PUBLIC ${TESK_CODEC_LIBRARIES})
target_compile_definitions(tesk_host_juce PUBLIC
    ${TESK_HOST_JUCE_DEFINITIONS}
    JUCE_USE_FLAC=1
    JUCE_USE_OGGVORBIS=1
    JUCE_USE_MP3AUDIOFORMAT=1
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_LV2=1
    JUCE_STANDALONE_APPLICATION=1
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_MODAL_LOOPS_PERMITTED=1)

# Four of this library's units (juce_core, juce_audio_basics, HarfBuzz and
# SheenBidi: over a quarter of its compile time) preprocess to the same code as
# the plug-in's copies; only the -D options differ. With the plug-in's own
# visibility and warning options here too, ccache's preprocessor mode serves
# them from the plug-in's, as long as those were compiled first: a cold build
# of each configuration (Linux, Windows, the sanitizer builds) compiles them once.
# Hidden visibility changes nothing for the static programs that link it.
set_target_properties(tesk_host_juce PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
target_link_libraries(tesk_host_juce PRIVATE juce::juce_recommended_warning_flags)
if(TESK_CCACHE)
    # A plain add_dependencies on a static library orders only its generated
    # files before our compiles; a utility target waits for the library itself.
    add_custom_target(tesk_plugin_juce_compiled DEPENDS Tesk)
    add_dependencies(tesk_host_juce tesk_plugin_juce_compiled)
endif()
tesk_export_juce_usage(tesk_host_juce tesk_host_juce_usage)

# Hosting helpers: loading a module, reading its class table, rendering
# with a simulated transport, the demo loop, WAV and PNG output.
add_library(tesk_host STATIC
    tools/host/CommandLine.cpp
    tools/host/StreamRender.cpp
    tools/host/RenderPicture.cpp
    tools/host/ModuleInfo.cpp
    tools/host/OfflineRenderer.cpp
    tools/host/DemoLoop.cpp
    tools/host/HostPresets.cpp
    tools/host/AudioFiles.cpp
    tools/host/RenderPlan.cpp
    tools/host/StagedFiles.cpp
    tools/host/StopSignals.cpp
    tools/host/PluginLocator.cpp
    tools/host/HostedState.cpp
    # The plug-in's strict reader for preset files, and its reading and writing of
    # CUSTOM steps (they need only juce_core and juce_data_structures, which this
    # configuration has too).
    source/processor/StateXml.cpp
    source/processor/PresetLibrary.cpp)
target_include_directories(tesk_host PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/tools" "${CMAKE_CURRENT_SOURCE_DIR}/source")
target_link_libraries(tesk_host PUBLIC tesk_host_juce_usage)

add_executable(tesk-render tools/render/Main.cpp)
target_link_libraries(tesk-render PRIVATE tesk_host)
# With no --plugin it finds Tesk relative to its own file (tools/host/PluginLocator.h);
# in a build tree, in the artefacts folder of its configuration. No path of the
# build machine goes into the program.
target_compile_definitions(tesk-render PRIVATE TESK_BUILD_CONFIG="$<CONFIG>")
tesk_ship_self_contained(tesk-render)
add_dependencies(tesk-render Tesk_VST3)

# tesk-lv2apply: an LV2 host on Debian's lilv, independent of JUCE, that gives a
# plug-in the features JUCE-built LV2s require (lilv-utils' own lv2apply gives
# none). The LV2 tests use it to check the bundle the way other hosts see it.
if(UNIX AND NOT APPLE)
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(TESK_LILV IMPORTED_TARGET lilv-0 sndfile)
    if(TESK_LILV_FOUND)
        add_executable(tesk-lv2apply tools/lv2apply/Main.cpp)
        target_link_libraries(tesk-lv2apply PRIVATE PkgConfig::TESK_LILV)
        target_include_directories(tesk-lv2apply PRIVATE tools)
    elseif(TESK_TESTS)
        message(FATAL_ERROR "The LV2 tests need lilv and libsndfile (Debian: liblilv-dev libsndfile1-dev; scripts/setup.sh installs them)")
    endif()
endif()

if(TESK_ASAN)
    # JUCE 8.0.6's FLAC reader shifts negative samples left to scale them to 32
    # bits: defined from C++20 on and what every compiler does, but undefined in
    # the C++17 we build with, so UBSan would stop the first FLAC read. Only that
    # check is left out, and only for the audio-formats module.
    set_source_files_properties("${TESK_JUCE_DIR}/modules/juce_audio_formats/juce_audio_formats.cpp"
        TARGET_DIRECTORY tesk_host_juce
        PROPERTIES COMPILE_OPTIONS "-fno-sanitize=shift-base")
    # Hosting calls into C: JUCE builds the LV2 host's libraries (serd, sord, lilv)
    # as C++, whose callbacks go through void-taking function pointers, and calls
    # plug-in entry points found by dlsym through pointers whose declared types
    # differ in const. In C, as written, both are fine; UBSan's function-type check
    # counts them as calls through the wrong type. Only that check, and only for
    # this hosting configuration of JUCE (the plug-in's own code keeps it).
    target_compile_options(tesk_host_juce PRIVATE -fno-sanitize=function)
    # The LV2 hosting shares JUCE's LV2 atom reader, which computes `atom + 1` on a
    # null pointer for an absent atom (see cmake/Plugin.cmake).
    target_compile_options(tesk_host_juce PRIVATE -fno-sanitize=pointer-overflow)
endif()
