# Benchmarks of the DSP kernels (cost per 128-frame render quantum).
find_package(benchmark REQUIRED)

add_executable(dsp_kernels_bench ${CMAKE_CURRENT_LIST_DIR}/dsp_kernels_bench.cpp)
target_link_libraries(dsp_kernels_bench PRIVATE kelvane_audio benchmark::benchmark kelvane_warnings)
