#!/usr/bin/env bash
# Sets everything up and starts the studio.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The web engine's sandbox cannot run as root; only this run switches it off.
if [[ $(id -u) == 0 ]]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
exec ./build/quarnelo
