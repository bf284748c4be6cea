#!/usr/bin/env bash
# Installs whatever a Debian 12 machine lacks, then builds the page and the host.
# Runs as root without prompts; safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

PKGS=(
  cmake g++ make pkg-config git ca-certificates
  qt6-base-dev qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev libqt6webenginecore6-bin qt6-translations-l10n
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libbrotli-dev zlib1g-dev
  libgtest-dev libgmock-dev
  libxcb1-dev
  xvfb xauth x11-utils xdotool chromium ffmpeg openssl brotli
)
command -v node >/dev/null 2>&1 || PKGS+=(nodejs)
command -v npm >/dev/null 2>&1 || PKGS+=(npm)

missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

if [[ ! -d node_modules || package-lock.json -nt node_modules/.package-lock.json ]]; then
  npm ci --no-audit --no-fund
fi

BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} ${CMAKE_ARGS:-}
cmake --build "$BUILD_DIR" -j"${JOBS:-$(nproc)}"
