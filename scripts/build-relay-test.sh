#!/usr/bin/env bash
# Builds the relay test build of the program: it takes its service base URL, a
# loopback HTTPS server's address, from QRN_RELAY_TEST_BASE when it starts (the
# test's server listens on a free port), and a test CA made here is built in next
# to the public root certificates. The shipped build (build/) is not touched.
set -euo pipefail
cd "$(dirname "$0")/.."
DIR=${RELAY_BUILD_DIR:-build-relay}
# The compiled base only has to pass the build's checks; the run's address replaces it.
BASE="https://127.0.0.1:1/quarnelo-relay-test-xxxxx/"
((${#BASE} == 46)) || { echo "relay test base URL has ${#BASE} characters" >&2; exit 1; }

PKI="$PWD/$DIR/pki"
mkdir -p "$PKI"
if [[ ! -s $PKI/server.pem ]]; then
  printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$PKI/san.ext"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$PKI/ca.key" -out "$PKI/ca.pem" \
    -days 3650 -subj '/CN=Quarnelo Relay Test CA' -addext basicConstraints=critical,CA:TRUE \
    -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$PKI/server.key" -out "$PKI/server.csr" \
    -subj '/CN=127.0.0.1' 2>/dev/null
  openssl x509 -req -in "$PKI/server.csr" -CA "$PKI/ca.pem" -CAkey "$PKI/ca.key" -CAcreateserial -days 3650 \
    -extfile "$PKI/san.ext" -out "$PKI/server.pem" 2>/dev/null
fi
printf '{"cert":"%s","key":"%s"}\n' "$PKI/server.pem" "$PKI/server.key" >"$DIR/relay-test.json"

cmake -S . -B "$DIR" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
  "-DQRN_SERVICE_BASE=$BASE" -DQRN_RELAY_TEST_SERVICE=ON "-DQRN_EXTRA_ROOT_CERT=$PKI/ca.pem" >/dev/null
cmake --build "$DIR" --target quarnelo -j"${JOBS:-$(nproc)}"
