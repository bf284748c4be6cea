#!/usr/bin/env bash
# Sets everything up, then runs every test suite and prints each runner's summary.
set -uo pipefail
cd "$(dirname "$0")/.."
# The host tests, the real-host helper and the benchmark helpers are built only on request.
CMAKE_ARGS="-DQRN_TESTS=ON -DQRN_BENCH=ON ${CMAKE_ARGS:-}" bash scripts/setup.sh || { echo "setup failed"; exit 1; }

# Root cannot use the web engine's sandbox; software GL needs the blocklist off.
if [[ $(id -u) == 0 ]]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:---ignore-gpu-blocklist}"

failed=()
run() {
  local name=$1; shift
  echo "=== $name"
  local log; log=$(mktemp)
  "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  SUMMARY+=("--- $name (exit $rc)"$'\n'"$(grep -E '^(# (tests|suites|pass|fail|cancelled|skipped|todo|duration_ms)|[0-9]+% tests passed|Total Test time)' "$log")")
  rm -f "$log"
  ((rc == 0)) || failed+=("$name")
}
SUMMARY=()

run host-unit ctest --test-dir build --output-on-failure -j4
run page-unit node --test tests/page/unit/
run page-e2e node --test --test-concurrency=1 tests/page/e2e/
# The relay's end-to-end test needs a second build whose service base is a loopback server.
run relay-test-build bash scripts/build-relay-test.sh
run host-e2e xvfb-run -a -s '-screen 0 1920x1080x24' node --test --test-concurrency=1 tests/app/

echo
echo "=== summary"
printf '%s\n' "${SUMMARY[@]}"
if ((${#failed[@]})); then
  echo "failed: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
