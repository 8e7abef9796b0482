# Tests of the DSP kernels against the browser-rendered vectors kept in webaudio-vectors/.
find_package(GTest REQUIRED)

# The reference renders (NAME.json + NAME.f32) live in the repository.
set(KELVANE_VECTORS_DIR "${CMAKE_CURRENT_LIST_DIR}/webaudio-vectors")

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
