# Google Benchmark binaries, kept out of the test build so tests stay fast.
#   cmake -B build -DTESK_BENCHMARKS=ON && cmake --build build --target tesk_benchmarks
find_package(benchmark REQUIRED)

add_executable(tesk_benchmarks
    benchmarks/Main.cpp
    benchmarks/EditorBenchmarks.cpp
    benchmarks/EngineBenchmarks.cpp
    benchmarks/StateBenchmarks.cpp)
target_link_libraries(tesk_benchmarks PRIVATE tesk_plugin_code benchmark::benchmark)
target_include_directories(tesk_benchmarks PRIVATE
    "${CMAKE_CURRENT_SOURCE_DIR}/source"
    "${CMAKE_CURRENT_SOURCE_DIR}/tests")   # shares the tests' message-pump helper and the reference engine

# The floor for the whole-plug-in figure: a pass-through VST3 rendered by the
# same host. Like every plug-in target it has JUCE's modules compiled for it;
# with ccache, all but its VST3 wrapper come from Tesk's compiles (same modules,
# flags and plug-in name, below), which is what lets every test build afford it.
# Its plug-in name is Tesk's (the bundle stays TeskFloor.vst3): JUCE's GUI module
# bakes that name in, and with it equal that unit too comes from Tesk's compile.
# The floor is only ever loaded by path, by the benchmark.
juce_add_plugin(TeskFloor
    PRODUCT_NAME "TeskFloor"
    PLUGIN_NAME "Tesk"
    COMPANY_NAME "Velmora"
    PLUGIN_MANUFACTURER_CODE Velm
    PLUGIN_CODE Tflr
    FORMATS VST3
    IS_SYNTH FALSE
    NEEDS_MIDI_INPUT FALSE
    NEEDS_MIDI_OUTPUT FALSE
    VST3_CATEGORIES Fx
    VST3_AUTO_MANIFEST TRUE
    COPY_PLUGIN_AFTER_BUILD FALSE)
target_sources(TeskFloor PRIVATE benchmarks/floor/PassThroughProcessor.cpp)
tesk_plugin_juce_configuration(TeskFloor)
# Linked as Tesk's plug-ins are (static runtime and libraries, hidden stderr),
# so the floor measures the same kind of binary, and links at all against
# Debian's static libpng.
tesk_ship_self_contained(TeskFloor_VST3 EXPORTS GetPluginFactory ModuleEntry ModuleExit)
if(TARGET tesk_plugin_juce_compiled)
    # After Tesk's own, so a cold build finds those compiles in ccache.
    add_dependencies(TeskFloor tesk_plugin_juce_compiled)
endif()
set(TESK_FLOOR_VST3_BUNDLE "${CMAKE_BINARY_DIR}/TeskFloor_artefacts/${CMAKE_BUILD_TYPE}/VST3/TeskFloor.vst3")

# The whole plug-in through JUCE's VST3 and LV2 hosting, beside the floor, in
# memory (no file is read or written inside the timing). It uses the hosting
# configuration the render host already compiles, so it adds no JUCE build.
add_executable(tesk_host_benchmarks benchmarks/host/HostBenchmarks.cpp)
target_link_libraries(tesk_host_benchmarks PRIVATE tesk_host benchmark::benchmark)
target_compile_definitions(tesk_host_benchmarks PRIVATE
    TESK_FLOOR_VST3="${TESK_FLOOR_VST3_BUNDLE}"
    TESK_TESK_VST3="${TESK_VST3_BUNDLE}"
    TESK_TESK_LV2="${TESK_LV2_BUNDLE}")
add_dependencies(tesk_host_benchmarks TeskFloor_VST3 Tesk_VST3 Tesk_LV2)
