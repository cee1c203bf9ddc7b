# The plug-in: one shared-code static library (the target "Tesk", which also
# holds this configuration's compiled JUCE modules), the VST3 module and the
# LV2 bundle, both wrapping the same shared code.

# Hosts store the LV2 URI in every project that uses Tesk: it must never change.
set(TESK_LV2_URI "urn:velmora:tesk")
# Tests and benchmarks link the shared code through tesk_plugin_code, so they
# see exactly the plug-in's definitions and JUCE is compiled once for it.
juce_add_plugin(Tesk
    PRODUCT_NAME "Tesk"
    COMPANY_NAME "Velmora"
    COMPANY_WEBSITE "https://velmora.example"
    COMPANY_EMAIL ""
    COMPANY_COPYRIGHT "Velmora"
    DESCRIPTION "Tesk"
    VERSION 1.1.4
    PLUGIN_MANUFACTURER_CODE Velm
    PLUGIN_CODE Tesk
    FORMATS VST3 LV2
    LV2URI "${TESK_LV2_URI}"
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS TRUE
    VST3_CATEGORIES Fx Dynamics
    VST3_AUTO_MANIFEST TRUE
    COPY_PLUGIN_AFTER_BUILD FALSE)

target_sources(Tesk PRIVATE
    source/processor/FactoryPresets.cpp
    source/processor/GateEngine.cpp
    source/processor/Parameters.cpp
    source/processor/PresetLibrary.cpp
    source/processor/StateXml.cpp
    source/processor/StepEdits.cpp
    source/processor/TeskAudioProcessor.cpp
    source/editor/InitControls.cpp
    source/editor/KeyboardFocusRing.cpp
    source/editor/StepView.cpp
    source/editor/TeskAudioProcessorEditor.cpp
    source/style/Pills.cpp
    source/style/PokkoMascot.cpp
    source/style/TeskLookAndFeel.cpp)

target_include_directories(Tesk PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/source")

# The JUCE configuration of a plug-in's shared code: its modules, definitions
# and flags. The benchmarks' floor plug-in takes the same, so its JUCE units
# preprocess to Tesk's and ccache serves them instead of a third compile.
function(tesk_plugin_juce_configuration target)
    target_compile_definitions(${target} PUBLIC
        ${TESK_JUCE_COMMON_DEFINITIONS}
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_MODAL_LOOPS_PERMITTED=0)
    target_link_libraries(${target}
        PRIVATE
            juce::juce_audio_processors
            juce::juce_gui_extra
        PUBLIC
            juce::juce_recommended_config_flags
            juce::juce_recommended_warning_flags)
endfunction()
tesk_plugin_juce_configuration(Tesk)

# Both plug-in binaries carry their own libraries (cmake/StaticDependencies.cmake).
tesk_ship_self_contained(Tesk_VST3 EXPORTS GetPluginFactory ModuleEntry ModuleExit)
tesk_ship_self_contained(Tesk_LV2 EXPORTS lv2_descriptor lv2ui_descriptor)

# Debian's JUCE defines a placeholder LV2 URI (the plug-in's name) before the
# generated JuceLV2Defines.h can define ours, so the wrapper gets it directly.
target_compile_definitions(Tesk_LV2 PRIVATE JucePlugin_LV2URI="${TESK_LV2_URI}")
# JUCE 8.0.6's LV2 code reads an absent atom as `atom + 1` on a null pointer
# (juce_LV2Common.h), which UBSan reports as pointer overflow; only the wrapper's
# translation unit is in this target, and only that check is left out of it.
if(TESK_ASAN)
    target_compile_options(Tesk_LV2 PRIVATE -fno-sanitize=pointer-overflow)
endif()

# The LV2 wrapper follows the host's transport as real hosts send it.
include(cmake/Lv2Client.cmake)

# Tesk.lv2/Tesk.so, named like the VST3's binary rather than CMake's libTesk.so.
set_target_properties(Tesk_LV2 PROPERTIES PREFIX "")
# After JUCE's helper has written the bundle's Turtle files (its step comes first).
add_custom_command(TARGET Tesk_LV2 POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DBUNDLE=${CMAKE_BINARY_DIR}/Tesk_artefacts/$<CONFIG>/LV2/Tesk.lv2"
            -P "${CMAKE_CURRENT_SOURCE_DIR}/cmake/Lv2Turtle.cmake"
    VERBATIM)

tesk_export_juce_usage(Tesk tesk_plugin_code)

# The factory presets as LV2 presets, made by a real processor after the Turtle
# edits above (POST_BUILD steps run in the order they are added). The tool runs
# on the build machine, so a cross build (Windows) ships its LV2 without them.
if(NOT CMAKE_CROSSCOMPILING)
    add_executable(tesk-lv2-presets tools/lv2presets/Main.cpp)
    target_link_libraries(tesk-lv2-presets PRIVATE tesk_plugin_code)
    add_dependencies(Tesk_LV2 tesk-lv2-presets)
    add_custom_command(TARGET Tesk_LV2 POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -E env ASAN_OPTIONS=detect_leaks=0
                "$<TARGET_FILE:tesk-lv2-presets>" "${CMAKE_BINARY_DIR}/Tesk_artefacts/$<CONFIG>/LV2/Tesk.lv2" "${TESK_LV2_URI}"
        VERBATIM)
endif()

# Where the built module lands, for the render host and the host-level tests.
set(TESK_VST3_BUNDLE "${CMAKE_BINARY_DIR}/Tesk_artefacts/${CMAKE_BUILD_TYPE}/VST3/Tesk.vst3")
set(TESK_LV2_BUNDLE "${CMAKE_BINARY_DIR}/Tesk_artefacts/${CMAKE_BUILD_TYPE}/LV2/Tesk.lv2")

# Renders the real editor to a PNG without a window (docs pictures, visual checks).
if(TESK_TOOLS)
    add_executable(tesk-snapshot tools/snapshot/Main.cpp)
    target_link_libraries(tesk-snapshot PRIVATE tesk_plugin_code)
endif()

# The real editor in a desktop window on a simulated host, for checks by hand and screenshots.
if(TESK_TOOLS)
    add_executable(tesk-window tools/window/Main.cpp)
    target_link_libraries(tesk-window PRIVATE tesk_plugin_code)
endif()
