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
bench_tools=openssl
source bench/common.sh
seconds=${SECONDS_EACH:-5}
threads=${THREADS:-8}
port_threads=${PORT_THREADS:-8}
use_port=1
[ "${MODEL:-completion-port}" = threads ] && use_port=0
cmake --build "$build" --target ssl-drive >/dev/null

head -c 1048576 /dev/urandom > "$work/www/1m.bin"
chmod 644 "$work/www/1m.bin"

# The site's key and certificate, made for this run.
openssl req -x509 -newkey rsa:1024 -nodes -keyout "$work/key.pem" -outform DER \
    -out "$work/cert.der" -subj /CN=localhost -days 2 2>/dev/null
openssl pkcs8 -topk8 -nocrypt -in "$work/key.pem" -outform DER -out "$work/key.der"
key_text=$(base64 -w 0 "$work/key.der")
certificate_text=$(base64 -w 0 "$work/cert.der")

plain_port=$(free_port)
secure_port=$(free_port)
write_site_reg "$plain_port" "$port_threads" "$use_port" "\"Secure\"=dword:00000001
\"SecurePort\"=dword:$(printf '%08x' "$secure_port")
\"PrivateKey\"=\"$key_text\"
\"Certificate\"=\"$certificate_text\"

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Portolan\\Configuration\\HTTP\\Sites\\bench\\ContentTypes]
\"bin\"=\"application/octet-stream\""
start_portolan "$work/bench.reg"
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
