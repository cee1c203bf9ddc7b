# Opt-in sanitizer configurations, each in its own build folder:
#   cmake -B build-asan -DTESK_ASAN=ON   (AddressSanitizer + UndefinedBehaviorSanitizer)
#   cmake -B build-tsan -DTESK_TSAN=ON   (ThreadSanitizer)
option(TESK_ASAN "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TESK_TSAN "Build with ThreadSanitizer" OFF)

if(TESK_ASAN AND TESK_TSAN)
    message(FATAL_ERROR "TESK_ASAN and TESK_TSAN cannot be combined")
endif()

if(TESK_ASAN)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

if(TESK_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()
