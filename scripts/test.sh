#!/usr/bin/env bash
# Sets everything up, then builds and runs every test: a Release build with warnings
# as errors and its Debian package, then an address/undefined-sanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
export SF_WERROR=ON
export QT_QPA_PLATFORM=offscreen
# The Parquet tests' independent reader (DuckDB) must be there: its absence fails them.
export SF_REQUIRE_DUCKDB=1
jobs="$(nproc)"

scripts/setup.sh release
(cd build/release && ctest --output-on-failure -j "$jobs")

# The Debian package of that Release build, checked as a user would meet it.
scripts/package.sh
scripts/check_package.sh

scripts/setup.sh sanitize
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd build/sanitize && ctest --output-on-failure -j "$jobs")
