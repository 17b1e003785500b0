#!/usr/bin/env bash
# Sets everything up, builds a Release build and starts Sheetfold.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh release

bin=build/release
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    echo "No display found: starting Sheetfold under a virtual X server (xvfb-run)."
    exec xvfb-run -a -s "-screen 0 1280x900x24" "$PWD/scripts/start.sh" "$bin"
fi
exec "$PWD/scripts/start.sh" "$bin"
