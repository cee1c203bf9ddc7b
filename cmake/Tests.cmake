# Test binaries. Engine and processor tests link the plug-in's shared code
# (the exact definitions the plug-in ships); host tests load the built
# Tesk.vst3 through JUCE's VST3 hosting, as a DAW does.
find_package(GTest REQUIRED)
include(GoogleTest)

# Every test gets its own empty per-user data folder: nothing may touch the
# real one. The test main points HOME (where JUCE 8 on Linux finds the per-user
# data folder) at a fresh temporary folder.
add_library(tesk_test_main_plugin STATIC tests/common/JuceTestMain.cpp)
target_link_libraries(tesk_test_main_plugin PUBLIC tesk_plugin_code GTest::gtest)

add_library(tesk_test_main_host STATIC tests/common/JuceTestMain.cpp)
target_link_libraries(tesk_test_main_host PUBLIC tesk_host GTest::gtest)

# THREADED lists the binary's tests that run threads against each other (full
# gtest names; Suite.* for a whole suite). Their label is the binary's with
# "-threaded" added ("processor-threaded"): ctest -L takes a regular expression,
# so -L processor still finds them, and -L threaded picks exactly these for the
# ThreadSanitizer configuration. (One label, not two: a list does not survive
# gtest_discover_tests' PROPERTIES.)
function(tesk_add_test_binary name)
    cmake_parse_arguments(ARG "" "MAIN" "SOURCES;LIBS;LABELS;THREADED" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_include_directories(${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests")
    target_link_libraries(${name} PRIVATE ${ARG_MAIN} ${ARG_LIBS})

    if(ARG_THREADED)
        list(JOIN ARG_THREADED ":" threaded)
        gtest_discover_tests(${name}
            DISCOVERY_TIMEOUT 60
            TEST_FILTER "-${threaded}"
            PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 600)
        gtest_discover_tests(${name}
            DISCOVERY_TIMEOUT 60
            TEST_FILTER "${threaded}"
            PROPERTIES LABELS "${ARG_LABELS}-threaded" TIMEOUT 600)
    else()
        gtest_discover_tests(${name}
            DISCOVERY_TIMEOUT 60
            PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 600)
    endif()
endfunction()

tesk_add_test_binary(tesk_engine_tests
    MAIN tesk_test_main_plugin
    SOURCES tests/engine/GateEngineTests.cpp tests/engine/HostTransportTests.cpp tests/engine/StepEditsTests.cpp
    LABELS engine)

tesk_add_test_binary(tesk_processor_tests
    MAIN tesk_test_main_plugin
    SOURCES tests/processor/ProcessorTests.cpp tests/processor/StateTests.cpp tests/processor/PresetTests.cpp tests/processor/StateXmlTests.cpp
            tests/processor/HostLockTests.cpp
    LABELS processor
    THREADED State.DeferredRebuildComparesAgainstThePresetFileOnDisk
             State.DestroyingTheInstanceBeforeTheDeferredCallRunsIsHarmless
             State.HostStateCallsOnAnotherThreadRaceNothingWithPresetOperations
             State.APresetLoadAndAHostRestoreLandWhollyOneAfterTheOther
             HostLocks.*)
target_compile_definitions(tesk_processor_tests PRIVATE TESK_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
# HostLockTests.cpp wraps rename() and reaches the real one through dlsym.
target_link_libraries(tesk_processor_tests PRIVATE ${CMAKE_DL_LIBS})

tesk_add_test_binary(tesk_editor_tests
    MAIN tesk_test_main_plugin
    SOURCES tests/editor/EditorTests.cpp tests/editor/InteractionTests.cpp
            tests/editor/KeyboardAndAccessibilityTests.cpp tests/editor/StepViewTests.cpp
            tests/editor/StepViewWindowTests.cpp
    LABELS editor
    THREADED Editor.OpeningAndClosingWhileAudioRunsLeavesNothingBehind)

# The click-free promise as a property over a table of settings and host
# behaviours; prints the worst step of every case.
tesk_add_test_binary(tesk_click_tests
    MAIN tesk_test_main_plugin
    SOURCES tests/processor/ClickFreeTests.cpp
    LABELS clicks)

# Own binary: it replaces the allocator and the pthread lock and sleep
# functions, which the sanitizers intercept themselves; so not in those builds.
if(NOT TESK_ASAN AND NOT TESK_TSAN)
    tesk_add_test_binary(tesk_realtime_tests
        MAIN tesk_test_main_plugin
        SOURCES tests/processor/RealtimeSafetyTests.cpp tests/common/RealtimeGuard.cpp
        LABELS realtime)
    target_link_libraries(tesk_realtime_tests PRIVATE dl)
    # The built LV2 run in this process through lilv, as LV2 hosts run it.
    if(TARGET PkgConfig::TESK_LILV)
        target_sources(tesk_realtime_tests PRIVATE tests/host/Lv2RealtimeTests.cpp)
        target_link_libraries(tesk_realtime_tests PRIVATE PkgConfig::TESK_LILV)
        target_include_directories(tesk_realtime_tests PRIVATE tools)
        target_compile_definitions(tesk_realtime_tests PRIVATE
            TESK_TEST_LV2="${TESK_LV2_BUNDLE}" TESK_TEST_LV2_URI="${TESK_LV2_URI}")
        add_dependencies(tesk_realtime_tests Tesk_LV2)
    endif()
endif()

# Two tiny VST3 effects with a side-chain input, written straight against the
# VST3 interfaces that ship inside JUCE's tree: the render host's bus handling
# is tested on them without compiling the JUCE modules once more. Not in the
# sanitizer configurations (they test Tesk, and these add nothing there).
if(NOT TESK_ASAN AND NOT TESK_TSAN)
    set(_tesk_vst3_sdk "${TESK_JUCE_DIR}/modules/juce_audio_processors/format_types/VST3_SDK")
    foreach(_name SidechainTest SidechainStrict)
        add_library(${_name} MODULE
            tests/host/sidechain/SidechainEffect.cpp
            "${_tesk_vst3_sdk}/pluginterfaces/base/funknown.cpp"
            "${_tesk_vst3_sdk}/pluginterfaces/base/coreiids.cpp")
        target_include_directories(${_name} PRIVATE "${_tesk_vst3_sdk}")
        set_target_properties(${_name} PROPERTIES
            PREFIX ""
            CXX_VISIBILITY_PRESET hidden
            LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/test-plugins/${_name}.vst3/Contents/x86_64-linux")
    endforeach()
    target_compile_definitions(SidechainStrict PRIVATE SIDECHAIN_STRICT=1)
    set(TESK_SIDECHAIN_TEST_DEFINITIONS
        TESK_TEST_SIDECHAIN_VST3="${CMAKE_BINARY_DIR}/test-plugins/SidechainTest.vst3"
        TESK_TEST_SIDECHAIN_STRICT_VST3="${CMAKE_BINARY_DIR}/test-plugins/SidechainStrict.vst3")
endif()

tesk_add_test_binary(tesk_host_tests
    MAIN tesk_test_main_host
    SOURCES tests/host/HostTests.cpp tests/host/HostStateTests.cpp tests/host/RenderToolTests.cpp tests/host/ConformanceTests.cpp
            tests/host/Lv2Tests.cpp tests/host/HostRecoveryTests.cpp
            tests/host/PluginLocatorTests.cpp tests/host/ThirdPartyPluginTests.cpp
            # The engine alone, as the reference the hosted plug-in must match.
            source/processor/GateEngine.cpp
    LABELS host
    THREADED Formats/Conformance.*)
target_include_directories(tesk_host_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/source")
target_compile_definitions(tesk_host_tests PRIVATE
    TESK_TEST_VST3="${TESK_VST3_BUNDLE}"
    TESK_TEST_LV2="${TESK_LV2_BUNDLE}"
    TESK_TEST_LV2_URI="${TESK_LV2_URI}"
    TESK_TEST_LV2APPLY="$<TARGET_FILE:tesk-lv2apply>"
    TESK_TEST_RENDER_TOOL="$<TARGET_FILE:tesk-render>"
    ${TESK_SIDECHAIN_TEST_DEFINITIONS})
# The sanitizer builds' plug-ins need the sanitizer's runtime loaded first, which
# an outside host (Debian's lv2file) does not do: tests that start one skip there.
if(TESK_ASAN OR TESK_TSAN)
    target_compile_definitions(tesk_host_tests PRIVATE TESK_TEST_SANITIZER_BUILD=1)
endif()
# forkpty, to run the render tool on a pseudo-terminal.
target_link_libraries(tesk_host_tests PRIVATE util)
add_dependencies(tesk_host_tests Tesk_VST3 Tesk_LV2 tesk-render tesk-lv2apply)
if(TARGET SidechainTest)
    add_dependencies(tesk_host_tests SidechainTest SidechainStrict)
endif()

# A host on lilv and Xlib that deletes one LV2 instance from a worker while another
# instance's window is open and the UI thread waits for that worker.
if(TARGET tesk-lv2apply)
    find_package(X11 REQUIRED)
    find_package(Threads REQUIRED)
    add_executable(tesk-lv2-teardown-host tests/host/Lv2TeardownHost.cpp)
    target_link_libraries(tesk-lv2-teardown-host PRIVATE PkgConfig::TESK_LILV X11::X11 Threads::Threads ${CMAKE_DL_LIBS})
    target_include_directories(tesk-lv2-teardown-host PRIVATE tools)
    target_sources(tesk_host_tests PRIVATE tests/host/Lv2TeardownTests.cpp)
    target_compile_definitions(tesk_host_tests PRIVATE TESK_TEST_LV2_TEARDOWN_HOST="$<TARGET_FILE:tesk-lv2-teardown-host>")
    add_dependencies(tesk_host_tests tesk-lv2-teardown-host)

    # A host on lilv and Xlib, with an X error handler that exits as GDK's does,
    # that destroys windows under Tesk's open window.
    add_executable(tesk-gone-window-host tests/host/GoneWindowHost.cpp)
    target_link_libraries(tesk-gone-window-host PRIVATE PkgConfig::TESK_LILV X11::X11 ${CMAKE_DL_LIBS})
    target_include_directories(tesk-gone-window-host PRIVATE tools)
    target_sources(tesk_host_tests PRIVATE tests/host/GoneWindowTests.cpp)
    target_compile_definitions(tesk_host_tests PRIVATE TESK_TEST_GONE_WINDOW_HOST="$<TARGET_FILE:tesk-gone-window-host>")
    add_dependencies(tesk_host_tests tesk-gone-window-host)
endif()

# The render host's plan, staged outputs, demo loop and picture, without a plug-in.
tesk_add_test_binary(tesk_render_plan_tests
    MAIN tesk_test_main_host
    SOURCES tests/host/RenderPlanTests.cpp
    LABELS host)

if(TARGET tesk-snapshot)
    target_sources(tesk_host_tests PRIVATE tests/host/SnapshotToolTests.cpp)
    target_compile_definitions(tesk_host_tests PRIVATE TESK_TEST_SNAPSHOT_TOOL="$<TARGET_FILE:tesk-snapshot>")
    add_dependencies(tesk_host_tests tesk-snapshot)
endif()

# The ThreadSanitizer suppressions must not hide a race in our own code that runs
# beneath a suppressed function: a deliberate one has to be reported with them in force
# (scripts/sanitize.sh runs this with the threaded tests).
if(TESK_TSAN)
    add_executable(tesk_tsan_suppression_check tests/sanitizers/SuppressionCheck.cpp)
    add_test(NAME TsanSuppressions.ARaceBeneathSuppressedFramesIsStillReported COMMAND tesk_tsan_suppression_check)
    set_tests_properties(TsanSuppressions.ARaceBeneathSuppressedFramesIsStillReported PROPERTIES
        LABELS "sanitizers-threaded"
        PASS_REGULAR_EXPRESSION "ThreadSanitizer: data race")
endif()

# Packaging: the install scripts' staging, and what the shipped binaries need at
# run time. README's Install section states TESK_MAX_GLIBC as the oldest glibc
# the binaries run on; the check fails when a binary starts to need a newer one.
# 2.35 (Ubuntu 22.04, Linux Mint 21): the static C++ runtime of Debian 12's GCC
# takes arc4random from glibc 2.36, and every shipped binary defines its own
# (cmake/StaticDependenciesArc4random.c) to stay below it.
set(TESK_MAX_GLIBC "2.35")
add_test(NAME Packaging.InstallsStageWhereNoHostLooksAndCleanUp
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/packaging/install-staging-test.sh" "${CMAKE_CURRENT_SOURCE_DIR}")
set_tests_properties(Packaging.InstallsStageWhereNoHostLooksAndCleanUp PROPERTIES LABELS packaging)
add_test(NAME Packaging.TheGlibcLimitRefusesNewerSymbolsAndTheShippedArc4randomKeepsUnderIt
    COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/packaging/check-needed-selftest.sh"
            "${CMAKE_CURRENT_SOURCE_DIR}" "${TESK_MAX_GLIBC}")
set_tests_properties(Packaging.TheGlibcLimitRefusesNewerSymbolsAndTheShippedArc4randomKeepsUnderIt PROPERTIES LABELS packaging)
if(TESK_STATIC_DEPENDENCIES)
    add_test(NAME Packaging.ShippedBinariesNeedOnlyGlibcFreetypeAndFontconfig
        COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/tests/packaging/check-needed.sh" "${TESK_MAX_GLIBC}"
                "$<TARGET_FILE:tesk-render>"
                "${TESK_VST3_BUNDLE}/Contents/x86_64-linux/Tesk.so"
                "${TESK_LV2_BUNDLE}/Tesk.so")
    set_tests_properties(Packaging.ShippedBinariesNeedOnlyGlibcFreetypeAndFontconfig PROPERTIES LABELS packaging)
endif()
