#!/usr/bin/env bash
# With no sound server to reach, `kelvane play` plays to the null output, says so once on standard
# error, and still ends cleanly. Skipped (77) where a real ALSA or JACK device opens instead.
set -uo pipefail
program=$1
err=$(PULSE_SERVER=unix:/nonexistent/kelvane-no-server JACK_NO_START_SERVER=1 \
      "$program" play --seconds 0.5 2>&1 >/dev/null)
status=$?
echo "$err"
if grep -q "output: \(ALSA\|Jack\)" <<<"$err"; then echo "a device opened; nothing to check"; exit 77; fi
[ "$status" -eq 0 ] || { echo "FAILED: exit status $status"; exit 1; }
said=$(grep -c "playing to the null output instead" <<<"$err")
[ "$said" -eq 1 ] || { echo "FAILED: the fallback was reported $said times"; exit 1; }
echo ok
