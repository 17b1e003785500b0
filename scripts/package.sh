#!/usr/bin/env bash
# Builds the Debian package from the Release build in build/release (set up by
# scripts/setup.sh when there is none yet; an existing one keeps its configuration and is
# brought up to date) into build/package/sheetfold_<version>_<architecture>.deb.
# Install it with: sudo apt install ./build/package/sheetfold_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -f build/release/CMakeCache.txt ] || ! command -v dpkg-shlibdeps >/dev/null || ! command -v file >/dev/null; then
    scripts/setup.sh release
fi
if ! grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' build/release/CMakeCache.txt; then
    echo "package: build/release is not a Release build" >&2
    exit 1
fi
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
cmake --build build/release -j "$(nproc)"
rm -rf build/package
cpack --config build/release/CPackConfig.cmake -G DEB -B "$PWD/build/package"
rm -rf build/package/_CPack_Packages
ls build/package/sheetfold_*.deb
