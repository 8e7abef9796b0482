#!/usr/bin/env bash
# The live soak through a private PulseAudio server (tests/live/with_pulse.sh) at a given buffer:
# live_soak's own figures (render time per quantum, resident memory at START and at the end) and
# the underruns the server logged for our stream, which RtAudio does not report.
#
#   bench/pulse_soak.sh build/release 1800 256     # thirty minutes at 256 frames
set -euo pipefail
build=${1:?usage: pulse_soak.sh BUILD_DIR [SECONDS] [BUFFER_FRAMES]}
seconds=${2:-600}
frames=${3:-256}
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../tests/live/with_pulse.sh" bash -c '
  "$0"/bench/live_soak --device --seconds "$1" --buffer-frames "$2"
  echo "underruns the server logged for the stream: $(grep -c "Implicit underrun of" "$KELVANE_PULSE_LOG" || true)"
' "$build" "$seconds" "$frames"
