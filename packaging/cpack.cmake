# The Debian package: cmake --build --preset release --target package writes
# kelvane_<version>_<arch>.deb into the build folder. Included from the top level, where CPack
# must be set up.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The KELVANE developers")
set(CPACK_PACKAGE_CONTACT "The KELVANE developers <kelvane@kelvane.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "drum machine with synthesised instruments")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# After the summary above, as the extended description (CPack indents it and marks the empty line).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "KELVANE is a desktop drum machine: eleven instruments synthesised as they
play (no recorded samples), two 16-step patterns with accent and swing,
live playback with the sounding step lit, songs saved as files and exported
to WAV, FLAC or Ogg.

The command line renders songs to sound files faster than real time, plays
them live without the window, and prints songs to start from.")
# Depends from the libraries the programs link, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# Directories the package does not own are left to the packages that do.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
