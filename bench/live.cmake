# The live soak: the dense song in real time for ten minutes (or --seconds S).
add_executable(live_soak ${CMAKE_CURRENT_LIST_DIR}/live_soak.cpp)
target_link_libraries(live_soak PRIVATE kelvane_sequencer kelvane_device CLI11::CLI11 kelvane_warnings)
