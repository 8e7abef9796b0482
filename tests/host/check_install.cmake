# Installs the build into a scratch prefix and checks the desktop integration lands where
# desktops look for it.   cmake -DBUILD_DIR=... -DPREFIX=... -P check_install.cmake
file(REMOVE_RECURSE ${PREFIX})
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(file bin/kelvane share/applications/com.kelvane.app.desktop
        share/icons/hicolor/32x32/apps/com.kelvane.app.png
        share/icons/hicolor/128x128/apps/com.kelvane.app.png
        share/icons/hicolor/256x256/apps/com.kelvane.app.png)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(STRINGS ${PREFIX}/share/applications/com.kelvane.app.desktop entry)
foreach(line "Exec=kelvane" "Icon=com.kelvane.app" "Name=KELVANE")
  if(NOT line IN_LIST entry)
    message(FATAL_ERROR "the .desktop entry lacks ${line}")
  endif()
endforeach()
execute_process(COMMAND ${PREFIX}/bin/kelvane --version OUTPUT_VARIABLE version RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT version STREQUAL "KELVANE 0.1.0\n")
  message(FATAL_ERROR "the installed program answers --version with ${status}: ${version}")
endif()
