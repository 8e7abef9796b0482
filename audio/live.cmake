# The sound-device output, kept out of the engine library so that only programs that play live
# link RtAudio.
set(KELVANE_LIVE_SOURCES device_output.cpp device_or_null_output.cpp)
pkg_check_modules(RTAUDIO REQUIRED IMPORTED_TARGET rtaudio)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
add_library(kelvane_device STATIC ${KELVANE_LIVE_SOURCES})
target_link_libraries(kelvane_device PUBLIC kelvane_audio PRIVATE PkgConfig::RTAUDIO PkgConfig::ALSA kelvane_warnings)
