# `kelvane play`: live play from the command line.
set(KELVANE_PLAY_SOURCES play_command.cpp midi_command.cpp wav_capture.cpp)
add_library(kelvane_play STATIC ${KELVANE_PLAY_SOURCES})
target_include_directories(kelvane_play PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kelvane_play PUBLIC kelvane_sequencer kelvane_device kelvane_midi kelvane_cli_files PRIVATE CLI11::CLI11 kelvane_warnings)

# `kelvane play` runs in this companion program, so that only it loads the sound device's libraries.
add_executable(kelvane-play play_main.cpp)
target_link_libraries(kelvane-play PRIVATE kelvane_play kelvane_warnings)
set_target_properties(kelvane-play PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
include(GNUInstallDirs)
install(TARGETS kelvane-play RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/kelvane)
