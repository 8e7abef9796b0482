#!/usr/bin/env bash
# Runs a command against a private PulseAudio server whose default sink is a null sink named
# kelvane_test (its monitor is kelvane_test.monitor), then ends the server by its process id.
# The server's socket and state live in a fresh temporary folder, so nothing else on the machine
# is touched and nothing else can reach it.
set -euo pipefail
dir=$(mktemp -d /tmp/kelvane-pulse.XXXXXX)
socket=$dir/native
mkdir -p "$dir/runtime" "$dir/state"
# -n: no default configuration, so an idle sink is never suspended (a suspended sink delays a new
# stream's first audio by more than a second).
PULSE_RUNTIME_PATH=$dir/runtime PULSE_STATE_PATH=$dir/state HOME=$dir \
  pulseaudio -n --daemonize=no --system=false --exit-idle-time=-1 --use-pid-file=false \
  --log-level=debug --log-time=1 --log-target=file:"$dir/server.log" \
  --load="module-native-protocol-unix auth-anonymous=1 socket=$socket" \
  --load="module-null-sink sink_name=kelvane_test rate=48000 channels=2" &
server=$!
waker=
stop_server() {
  [ -n "$waker" ] && { kill "$waker" 2>/dev/null || true; wait "$waker" 2>/dev/null || true; }
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  # KEEP_PULSE_LOG=FILE keeps the server's log for a look after a failure.
  [ -n "${KEEP_PULSE_LOG:-}" ] && cp "$dir/server.log" "$KEEP_PULSE_LOG"
  rm -rf "$dir"
}
trap stop_server EXIT
export PULSE_SERVER=unix:$socket
# The server's log names each underrun of a playback stream ("Implicit underrun of ...").
export KELVANE_PULSE_LOG=$dir/server.log
for _ in $(seq 200); do
  pactl info >/dev/null 2>&1 && break
  kill -0 "$server" 2>/dev/null || { echo "the PulseAudio server did not start:"; cat "$dir/server.log"; exit 1; }
  sleep 0.05
done
pactl set-default-sink kelvane_test
# An idle null sink renders two seconds at a time, so a stream that starts then waits up to that
# long. A recording of its monitor that asks for 5 ms brings it to that pace after one idle block.
parecord --raw --latency-msec=5 --device=kelvane_test.monitor >/dev/null &
waker=$!
sleep 2.2
"$@"
