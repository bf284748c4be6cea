#!/usr/bin/env bash
# Builds the relay test build of the program: its service base URL points at a
# loopback HTTPS server on a fixed port, and a test CA made here is built in next
# to the public root certificates. The shipped build (build/) is not touched.
set -euo pipefail
cd "$(dirname "$0")/.."
DIR=${RELAY_BUILD_DIR:-build-relay}
PORT=47913
PREFIX="https://127.0.0.1:${PORT}/"
# The base URL must be 46 characters with its trailing slash; the path pads it.
PAD=$((46 - ${#PREFIX} - 1))
SEG=$(printf 'quarnelo-relay-test-%s' "$(printf 'x%.0s' $(seq 1 40))" | cut -c1-"$PAD")
BASE="${PREFIX}${SEG}/"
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
printf '{"base":"%s","port":%d,"cert":"%s","key":"%s"}\n' "$BASE" "$PORT" "$PKI/server.pem" "$PKI/server.key" \
  >"$DIR/relay-test.json"

cmake -S . -B "$DIR" -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
  "-DQRN_SERVICE_BASE=$BASE" "-DQRN_EXTRA_ROOT_CERT=$PKI/ca.pem" >/dev/null
cmake --build "$DIR" --target quarnelo -j"${JOBS:-$(nproc)}"
