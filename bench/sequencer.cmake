# Rendering benchmarks: real-time factor and peak memory of a minute of a song.
add_executable(sequencer_bench ${CMAKE_CURRENT_LIST_DIR}/sequencer_bench.cpp)
target_link_libraries(sequencer_bench PRIVATE kelvane_sequencer benchmark::benchmark kelvane_warnings)

# A choked open hat over a 2000 s render, against the same song without it (prints both figures).
add_executable(choke_bench ${CMAKE_CURRENT_LIST_DIR}/choke_bench.cpp)
target_link_libraries(choke_bench PRIVATE kelvane_sequencer CLI11::CLI11 kelvane_warnings)

# Render quanta with cold caches (the dense song, caches evicted between quanta).
add_executable(cold_quantum ${CMAKE_CURRENT_LIST_DIR}/cold_quantum.cpp)
target_link_libraries(cold_quantum PRIVATE kelvane_sequencer CLI11::CLI11 kelvane_warnings)
