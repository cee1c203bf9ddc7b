# libFuzzer targets (clang only): configure with
#   CC=clang CXX=clang++ cmake -B build-asan -DTESK_ASAN=ON -DTESK_FUZZ=ON
# so the whole build carries the fuzzer's coverage instrumentation.
foreach(target state preset xml)
    string(SUBSTRING "${target}" 0 1 first)
    string(TOUPPER "${first}" first)
    string(SUBSTRING "${target}" 1 -1 rest)
    add_executable(tesk_fuzz_${target} tests/fuzz/${first}${rest}Fuzzer.cpp)
    target_include_directories(tesk_fuzz_${target} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/tests")
    target_link_libraries(tesk_fuzz_${target} PRIVATE tesk_plugin_code)
    target_link_options(tesk_fuzz_${target} PRIVATE -fsanitize=fuzzer)
endforeach()

# The reader-comparison target asks expat, a conforming XML parser, which documents
# are well formed (libexpat1-dev, which the font libraries' headers already bring).
find_package(EXPAT REQUIRED)
target_link_libraries(tesk_fuzz_xml PRIVATE EXPAT::EXPAT)
