# `kelvane play`: live play from the command line.
set(KELVANE_PLAY_SOURCES play_command.cpp wav_capture.cpp)
add_library(kelvane_play STATIC ${KELVANE_PLAY_SOURCES})
target_include_directories(kelvane_play PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kelvane_play PUBLIC kelvane_sequencer kelvane_device kelvane_cli_files PRIVATE CLI11::CLI11 kelvane_warnings)
