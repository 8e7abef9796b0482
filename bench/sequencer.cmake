# Rendering benchmarks: real-time factor and peak memory of a minute of a song.
add_executable(sequencer_bench ${CMAKE_CURRENT_LIST_DIR}/sequencer_bench.cpp)
target_link_libraries(sequencer_bench PRIVATE kelvane_sequencer benchmark::benchmark kelvane_warnings)
