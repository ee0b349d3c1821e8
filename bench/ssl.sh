#!/usr/bin/env bash
# SSL 2.0 throughput: portolan-serve with one site that listens plain and secure on 127.0.0.1
# (completion-port model, PORT_THREADS port threads), driven by ssl-drive (the tests' SSL 2.0
# client over libcrypto) from THREADS threads. In the same run ssl-drive measures our toolkit's
# single-thread RSA-1024 private operations and RC4-plus-MD5 rate, so the results are given as
# ratios to our own parts: full handshakes against port threads x RSA operations, resumed
# against full, secure bulk against RC4-plus-MD5.
#
#   bench/ssl.sh [BUILD_DIR]      (default: build-bench, configured here as a release build)
#
# Environment: SECONDS_EACH (default 5), THREADS (client threads, 8), PORT_THREADS (8), MODEL
# (completion-port, the default, or threads).
# Needs openssl (Debian's package) and libcrypto's headers.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
build=${1:-build-bench}
seconds=${SECONDS_EACH:-5}
threads=${THREADS:-8}
port_threads=${PORT_THREADS:-8}
use_port=1
[ "${MODEL:-completion-port}" = threads ] && use_port=0

if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPORTOLAN_UI=OFF \
        -DPORTOLAN_TESTS=OFF -DPORTOLAN_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target portolan-serve portolan-reg ssl-drive >/dev/null

work=$(mktemp -d /tmp/portolan-ssl-bench-XXXXXX)
chmod 755 "$work"
mkdir -p "$work/www"
chmod 755 "$work/www"
head -c 1048576 /dev/urandom > "$work/www/1m.bin"
chmod 644 "$work/www/1m.bin"

# The site's key and certificate, made for this run.
openssl req -x509 -newkey rsa:1024 -nodes -keyout "$work/key.pem" -outform DER \
    -out "$work/cert.der" -subj /CN=localhost -days 2 2>/dev/null
openssl pkcs8 -topk8 -nocrypt -in "$work/key.pem" -outform DER -out "$work/key.der"
key_text=$(base64 -w 0 "$work/key.der")
certificate_text=$(base64 -w 0 "$work/cert.der")

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}
plain_port=$(free_port)
secure_port=$(free_port)

cat > "$work/bench.reg" <<REG
REGEDIT4

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Portolan\\Configuration]
"WorkerThreads"=dword:$(printf '%08x' "$port_threads")

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Portolan\\Configuration\\HTTP\\Sites\\bench]
"UseCompletionPort"=dword:$(printf '%08x' "$use_port")
"Port"=dword:$(printf '%08x' "$plain_port")
"Secure"=dword:00000001
"SecurePort"=dword:$(printf '%08x' "$secure_port")
"Address"=dword:0100007f
"ConnectionLimit"=dword:00000000
"Timeout"=dword:0000001e
"KeepAliveTimeout"=dword:0000001e
"DocumentRoot"="$work/www"
"SiteName"="bench"
"PrivateKey"="$key_text"
"Certificate"="$certificate_text"

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Portolan\\Configuration\\HTTP\\Sites\\bench\\ContentTypes]
"bin"="application/octet-stream"
REG
"$build/portolan-reg" --registry "$work/registry.db" import "$work/bench.reg"

portolan_pid=""
cleanup() {
    [ -n "$portolan_pid" ] && kill "$portolan_pid" 2>/dev/null && wait "$portolan_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

"$build/bench/portolan-serve" --registry "$work/registry.db" --event-log "$work/events.log" \
    > "$work/serve.out" &
portolan_pid=$!
for _ in $(seq 100); do
    grep -q "^secure $secure_port" "$work/serve.out" 2>/dev/null && break
    sleep 0.1
done
grep -q "^secure $secure_port" "$work/serve.out" || {
    echo "ssl.sh: the secure listener did not open" >&2
    cat "$work/events.log" >&2 || true
    exit 1
}

echo "portolan-serve: completion-port model, $port_threads port threads; $threads client threads"
"$build/bench/ssl-drive" --secure "$secure_port" --plain "$plain_port" --key "$work/key.der" \
    --certificate "$work/cert.der" --threads "$threads" --seconds "$seconds" \
    --port-threads "$port_threads"
