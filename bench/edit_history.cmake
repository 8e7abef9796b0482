# The undo history: memory when full and the time to record an edit (prints both figures).
add_executable(edit_history_bench ${CMAKE_CURRENT_LIST_DIR}/edit_history_bench.cpp)
target_include_directories(edit_history_bench PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(edit_history_bench PRIVATE kelvane_bridge kelvane_warnings)
