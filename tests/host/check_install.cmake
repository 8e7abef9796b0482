# Installs the build into a scratch prefix and checks the desktop integration lands where
# desktops look for it.   cmake -DBUILD_DIR=... -DPREFIX=... -P check_install.cmake
file(REMOVE_RECURSE ${PREFIX})
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(file bin/kelvane libexec/kelvane/kelvane-window libexec/kelvane/kelvane-play
        share/applications/com.kelvane.app.desktop
        share/icons/hicolor/32x32/apps/com.kelvane.app.png
        share/icons/hicolor/128x128/apps/com.kelvane.app.png
        share/icons/hicolor/256x256/apps/com.kelvane.app.png)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(STRINGS ${PREFIX}/share/applications/com.kelvane.app.desktop entry)
foreach(line "Exec=kelvane %f" "Icon=com.kelvane.app" "Name=KELVANE" "MimeType=application/x-kelvane-song;")
  if(NOT line IN_LIST entry)
    message(FATAL_ERROR "the .desktop entry lacks ${line}")
  endif()
endforeach()
execute_process(COMMAND ${PREFIX}/bin/kelvane --version OUTPUT_VARIABLE version RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT version STREQUAL "KELVANE 0.1.0\n")
  message(FATAL_ERROR "the installed program answers --version with ${status}: ${version}")
endif()
# The installed program finds its companions: the window's (here without a display) and play's.
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY ${PREFIX}/bin/kelvane
  ERROR_VARIABLE window RESULT_VARIABLE status)
if(NOT status EQUAL 101 OR NOT window MATCHES "no display")
  message(FATAL_ERROR "the installed program did not reach its window program: ${status}: ${window}")
endif()
execute_process(COMMAND ${PREFIX}/bin/kelvane play --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT help MATCHES "capture")
  message(FATAL_ERROR "the installed program did not reach its play program: ${status}: ${help}")
endif()
