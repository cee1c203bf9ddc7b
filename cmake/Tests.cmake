# Test binaries. Engine and processor tests link the plug-in's shared code
# (the exact definitions the plug-in ships); host tests load the built
# Tesk.vst3 through JUCE's VST3 hosting, as a DAW does.
find_package(GTest REQUIRED)
include(GoogleTest)

# Every test gets its own empty per-user data folder: nothing may touch the
# real one. The test main points XDG_CONFIG_HOME at a fresh temporary folder.
add_library(tesk_test_main_plugin STATIC tests/common/JuceTestMain.cpp)
target_link_libraries(tesk_test_main_plugin PUBLIC tesk_plugin_code GTest::gtest)

add_library(tesk_test_main_host STATIC tests/common/JuceTestMain.cpp)
target_link_libraries(tesk_test_main_host PUBLIC tesk_host GTest::gtest)

function(tesk_add_test_binary name)
    cmake_parse_arguments(ARG "" "MAIN" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests")
    target_link_libraries(${name} PRIVATE ${ARG_MAIN} ${ARG_LIBS})
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 600)
endfunction()

tesk_add_test_binary(tesk_engine_tests
    MAIN tesk_test_main_plugin
    SOURCES tests/engine/GateEngineTests.cpp
    LABELS engine)

tesk_add_test_binary(tesk_processor_tests
    MAIN tesk_test_main_plugin
    SOURCES tests/processor/ProcessorTests.cpp tests/processor/StateTests.cpp tests/processor/PresetTests.cpp tests/processor/StateXmlTests.cpp
    LABELS processor)
target_compile_definitions(tesk_processor_tests PRIVATE TESK_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")

tesk_add_test_binary(tesk_editor_tests
    MAIN tesk_test_main_plugin
    SOURCES tests/editor/EditorTests.cpp tests/editor/InteractionTests.cpp
            tests/editor/KeyboardAndAccessibilityTests.cpp
    LABELS editor)

# Own binary: it replaces the allocator and the pthread lock and sleep
# functions, which the sanitizers intercept themselves; so not in those builds.
if(NOT TESK_ASAN AND NOT TESK_TSAN)
    tesk_add_test_binary(tesk_realtime_tests
        MAIN tesk_test_main_plugin
        SOURCES tests/processor/RealtimeSafetyTests.cpp tests/common/RealtimeGuard.cpp
        LABELS realtime)
    target_link_libraries(tesk_realtime_tests PRIVATE dl)
endif()

tesk_add_test_binary(tesk_host_tests
    MAIN tesk_test_main_host
    SOURCES tests/host/HostTests.cpp tests/host/HostStateTests.cpp tests/host/RenderToolTests.cpp tests/host/ConformanceTests.cpp
            # The engine alone, as the reference the hosted plug-in must match.
            source/processor/GateEngine.cpp
    LABELS host)
target_include_directories(tesk_host_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/source")
target_compile_definitions(tesk_host_tests PRIVATE
    TESK_TEST_VST3="${TESK_VST3_BUNDLE}"
    TESK_TEST_RENDER_TOOL="$<TARGET_FILE:tesk-render>")
add_dependencies(tesk_host_tests Tesk_VST3 tesk-render)
