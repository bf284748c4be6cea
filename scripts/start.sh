#!/usr/bin/env bash
# Sets everything up and starts the studio.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The web engine's sandbox cannot run as root; only this run switches it off.
if [[ $(id -u) == 0 ]]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
# Machines without a GPU render WebGL2 in software, which the engine's blocklist
# refuses unless told otherwise; the program itself sets no engine flags.
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---ignore-gpu-blocklist}"
exec ./build/quarnelo
