#!/usr/bin/env bash
# Starts the built application (and, once it exists, the local development account service).
set -euo pipefail
bin="${1:-build/release}"
cd "$(dirname "$0")/.."
exec "$bin/src/app/sheetfold"
