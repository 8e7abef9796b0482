#!/usr/bin/env bash
# Builds and runs every test: the release build's full suite, the AddressSanitizer +
# UndefinedBehaviorSanitizer build's full suite, and the ThreadSanitizer build's threaded tests.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup-debian.sh
[ -x scripts/setup-extra.sh ] && ./scripts/setup-extra.sh
jobs=$(nproc)
presets=${KELVANE_TEST_PRESETS:-"release debug-asan tsan"}
for preset in $presets; do
  echo "=== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
