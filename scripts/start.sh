#!/usr/bin/env bash
# Builds the release configuration and starts the drum machine; arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup-debian.sh
[ -x scripts/setup-extra.sh ] && ./scripts/setup-extra.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
exec ./build/release/kelvane "$@"
