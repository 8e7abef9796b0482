# DSP kernels of the engine that reproduce browser engines' output: band-limited wave tables and the
# dynamics compressor. Paths are relative to audio/.
set(KELVANE_DSP_SOURCES
  periodic_wave.cpp
  dynamics_compressor_kernel.cpp
)
