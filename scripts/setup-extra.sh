#!/usr/bin/env bash
# Installs the panel's build tools from the npm registry (package-lock.json), once.
# Idempotent and non-interactive; does nothing when node_modules matches the lock file.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v npm >/dev/null; then
  # Debian's own nodejs package ships npm separately.
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends npm
fi
if [ ! -f node_modules/.package-lock.json ] || ! cmp -s package-lock.json node_modules/.kelvane-lock; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json node_modules/.kelvane-lock
fi
