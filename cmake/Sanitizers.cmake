# Opt-in sanitizer configurations, each in its own build folder:
#   cmake -B build-asan -DTESK_ASAN=ON   (AddressSanitizer + UndefinedBehaviorSanitizer)
#   cmake -B build-tsan -DTESK_TSAN=ON   (ThreadSanitizer)
#   CC=clang CXX=clang++ cmake -B build-asan -DTESK_ASAN=ON -DTESK_FUZZ=ON   (and the fuzzers)
option(TESK_ASAN "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TESK_TSAN "Build with ThreadSanitizer" OFF)
option(TESK_FUZZ "Build the libFuzzer targets (clang; everything gets coverage instrumentation)" OFF)

if(TESK_ASAN AND TESK_TSAN)
    message(FATAL_ERROR "TESK_ASAN and TESK_TSAN cannot be combined")
endif()

if(TESK_ASAN)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)

    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        # The plug-in is a shared library loaded by the test hosts: everything must share
        # one sanitizer runtime, so link clang's shared one and find it at run time.
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
                        OUTPUT_VARIABLE _tesk_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
        get_filename_component(_tesk_asan_runtime_dir "${_tesk_asan_runtime}" DIRECTORY)
        add_link_options(-shared-libsan "-Wl,-rpath,${_tesk_asan_runtime_dir}")
    endif()
endif()

if(TESK_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "TESK_FUZZ needs clang (CC=clang CXX=clang++)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(TESK_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

# Both sanitizer configurations also turn on JUCE's own checks: its assertions
# (jassert) and its leak detector, which JUCE compiles only into debug builds.
# JUCE_FORCE_DEBUG gives them to this optimised build, for every file alike
# (the leak detector changes class layouts, so all of JUCE and all of ours must
# agree), and the force-included header makes a failed check abort the run.
if(TESK_ASAN OR TESK_TSAN)
    add_compile_definitions(JUCE_FORCE_DEBUG=1 JUCE_CHECK_MEMORY_LEAKS=1)

    if(TESK_TSAN)
        # -O1, which ThreadSanitizer's guide advises: gcc compiles the instrumented
        # JUCE modules in 60 % of the time -O3 takes (juce_gui_basics: 78 s against
        # 133 s), and this configuration is built from nothing on every cold CI
        # run. (Clang's AddressSanitizer build gains nothing from -O1: 178 s against
        # 164 s, its cost being the instrumentation; it compiles JUCE's units at -O0
        # instead, cmake/JUCE.cmake.) JUCE's config target would add its -O3 after
        # ours; cmake/JUCE.cmake takes it out.
        set(CMAKE_C_FLAGS_RELEASE "-O1 -DNDEBUG")
        set(CMAKE_CXX_FLAGS_RELEASE "-O1 -DNDEBUG")
    endif()
    add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${CMAKE_CURRENT_SOURCE_DIR}/tests/sanitizers/FatalJuceAssertions.h>")
endif()
