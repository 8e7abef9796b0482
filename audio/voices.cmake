# Synthesis primitives and instrument voices, built into kelvane_audio.
set(KELVANE_VOICE_SOURCES
  instrument_state.cpp
  random_source.cpp
  decay_gain.cpp
  make_filter.cpp
  make_oscillator.cpp
  make_noise.cpp
  metal.cpp
  make_hat.cpp
  play_voice.cpp
  drum_voices.cpp
  percussion_voices.cpp
  metallic_voices.cpp
)
