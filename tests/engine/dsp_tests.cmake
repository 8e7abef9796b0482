# Tests of the DSP kernels against the browser-rendered vectors in shared/webaudio-vectors.
find_package(GTest REQUIRED)

set(KELVANE_VECTORS_DIR "${PROJECT_SOURCE_DIR}/../shared/webaudio-vectors"
    CACHE PATH "directory of the Web Audio reference renders (NAME.json + NAME.f32)")

add_executable(dsp_kernel_tests
  ${CMAKE_CURRENT_LIST_DIR}/webaudio_vectors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/periodic_wave_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dynamics_compressor_kernel_test.cpp
)
target_link_libraries(dsp_kernel_tests PRIVATE kelvane_audio GTest::gtest_main nlohmann_json::nlohmann_json
  kelvane_warnings)
target_compile_definitions(dsp_kernel_tests PRIVATE KELVANE_VECTORS_DIR="${KELVANE_VECTORS_DIR}")
add_test(NAME dsp_kernel_tests COMMAND dsp_kernel_tests --gtest_filter=-*Threads*)
add_test(NAME dsp_kernel_threads COMMAND dsp_kernel_tests --gtest_filter=*Threads*)
set_tests_properties(dsp_kernel_threads PROPERTIES LABELS threads)
