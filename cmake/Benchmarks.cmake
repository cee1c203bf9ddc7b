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
    "${CMAKE_CURRENT_SOURCE_DIR}/tests")   # shares the tests' message-pump helper
