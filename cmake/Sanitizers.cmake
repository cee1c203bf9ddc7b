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
