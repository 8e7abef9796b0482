#!/usr/bin/env bash
# Builds and runs every test: the release build's full suite, the AddressSanitizer +
# UndefinedBehaviorSanitizer build's full suite, the ThreadSanitizer build's threaded tests, and a
# few seconds of each fuzz target (KELVANE_FUZZ_SECONDS, 5 by default; 0 leaves them out).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup-debian.sh
[ -x scripts/setup-extra.sh ] && ./scripts/setup-extra.sh
jobs=$(nproc)
presets=${KELVANE_TEST_PRESETS:-"release debug-asan tsan"}
for preset in $presets; do
  echo "=== $preset"
  began=$SECONDS
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  built=$SECONDS
  ctest --preset "$preset" -j "$jobs"
  echo "=== $preset: built in $((built - began)) s, tested in $((SECONDS - built)) s"
done
fuzz_seconds=${KELVANE_FUZZ_SECONDS:-5}
if [ "$fuzz_seconds" != 0 ]; then
  echo "=== fuzz (${fuzz_seconds} s per target)"
  ./scripts/fuzz.sh all "$fuzz_seconds"
fi
