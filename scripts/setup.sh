#!/usr/bin/env bash
# Installs the Debian 12 packages Sheetfold needs (idempotent) and builds it.
# Usage: scripts/setup.sh [release|sanitize]   (default: release)
set -euo pipefail
cd "$(dirname "$0")/.."

kind="${1:-release}"

PACKAGES=(
    g++ cmake ninja-build pkg-config ccache git
    qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools
    qt6-svg-dev libqt6svg6 qt6-httpserver-dev qt6-websockets-dev libqt6sql6-sqlite qt6-qpa-plugins
    libxkbcommon-dev libvulkan-dev libgl-dev libgl1-mesa-dev
    libexpat1-dev zlib1g-dev libdeflate-dev libisal-dev libzstd-dev libssl-dev libicu-dev libjemalloc-dev
    fonts-noto-cjk qt6-translations-l10n xvfb xauth
    dpkg-dev file lintian desktop-file-utils appstream
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

# The tests read the Parquet files they write with DuckDB's Node package: Node and npm come
# from Debian unless they are installed already.
if ! command -v node >/dev/null 2>&1 && ! command -v nodejs >/dev/null 2>&1; then
    PACKAGES+=(nodejs)
fi
if ! command -v npm >/dev/null 2>&1; then
    PACKAGES+=(npm)
fi

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update
    "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
fi

# DuckDB's Node package (its engine comes inside the package), outside the clone; the Parquet
# tests look for it here (or in SF_DUCKDB_DIR).
DUCKDB_NODE_VERSION=1.5.6-r.1
duckdb_dir="${SF_DUCKDB_DIR:-$HOME/.cache/sheetfold/duckdb-node}"
if ! grep -qs "\"version\": \"$DUCKDB_NODE_VERSION\"" "$duckdb_dir/node_modules/@duckdb/node-api/package.json"; then
    echo "Installing DuckDB's Node package $DUCKDB_NODE_VERSION into $duckdb_dir"
    mkdir -p "$duckdb_dir"
    npm install --prefix "$duckdb_dir" --no-audit --no-fund --no-save "@duckdb/node-api@$DUCKDB_NODE_VERSION"
fi

# ccache keeps its cache under the home folder (its default), shared by every clone;
# paths under the checkout are hashed relative to it so clones and worktrees share hits.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
jobs="$(nproc)"
case "$kind" in
    release)
        cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSF_WERROR="${SF_WERROR:-OFF}"
        cmake --build build/release -j "$jobs"
        ;;
    sanitize)
        cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSF_SANITIZE=ON -DSF_BUILD_BENCH=OFF \
            -DSF_WERROR="${SF_WERROR:-OFF}"
        cmake --build build/sanitize -j "$jobs"
        ;;
    *)
        echo "unknown build kind: $kind" >&2
        exit 2
        ;;
esac
