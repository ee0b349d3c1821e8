#!/usr/bin/env bash
# SSL 2.0 throughput: portolan-serve with one site that listens plain and secure on 127.0.0.1
# (completion-port model, PORT_THREADS port threads, pinned to SERVER_CPUS), driven by ssl-drive
# (the tests' SSL 2.0 client over libcrypto, pinned to CLIENT_CPUS) from PROCESSES client
# processes of THREADS threads each. In interleaved rounds ssl-drive measures, on the server's
# first CPU and in CPU time, the server's own RSA-1024 private operation and the toolkit's
# RC4-plus-MD5 rate, then the server's CPU time (from /proc) per full and resumed handshake and
# per secure megabyte, so the results are given against the server's own parts: the server CPU
# of a full handshake against one RSA private operation, secure bulk (one connection) against
# RC4-plus-MD5; the client's share of the CPU shows whether it is the bottleneck. The table gives
# the median of the rounds beside their least and greatest value.
#
#   bench/ssl.sh [BUILD_DIR]      (default: build-bench, configured here as a release build)
#
# Environment: SECONDS_EACH (each phase of a round, default 3), ROUNDS (5), PROCESSES (client
# processes, 6), THREADS (client threads in each, 2), PORT_THREADS (2), SERVER_CPUS (taskset
# list, 2,3; empty: not pinned), CLIENT_CPUS (taskset list; empty, the default: not pinned),
# MODEL (completion-port, the default, or threads). ONLY=full|resumed|bulk runs that phase
# alone; with PERF=FILE too, perf records the server (call graphs) into FILE meanwhile, with
# STRACE=FILE strace counts its system calls into FILE (PERF_FLAGS and STRACE_FLAGS replace the
# tools' options). After the rounds, unless RSA_PROFILE=0, one more phase of full handshakes
# runs under perf for the same ratio from the server's own profile.
# Needs openssl (Debian's package) and libcrypto's headers.
set -euo pipefail
cd "$(dirname "$0")/.."
bench_tools=openssl
source bench/common.sh
seconds=${SECONDS_EACH:-3}
rounds=${ROUNDS:-5}
threads=${THREADS:-2}
processes=${PROCESSES:-6}
port_threads=${PORT_THREADS:-2}
server_cpus=${SERVER_CPUS-2,3}
client_cpus=${CLIENT_CPUS:-}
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

# Every thread of the server (all are there once the listener is open) on SERVER_CPUS; the
# calibrations run on the first of them.
server_cpu=-1
if [ -n "$server_cpus" ] && command -v taskset >/dev/null; then
    taskset -a -p -c "$server_cpus" "$portolan_pid" >/dev/null
    server_cpu=${server_cpus%%[,-]*}
fi
client_pin=()
if [ -n "$client_cpus" ] && command -v taskset >/dev/null; then
    client_pin=(taskset -c "$client_cpus")
fi
echo "portolan-serve: $port_threads port threads on CPUs ${server_cpus:-any}; clients on CPUs" \
    "${client_cpus:-any}; uptime: $(uptime)"
drive=("$build/bench/ssl-drive" --secure "$secure_port" --plain "$plain_port" --key "$work/key.der"
    --certificate "$work/cert.der" --threads "$threads" --processes "$processes"
    --seconds "$seconds" --port-threads "$port_threads" --server-pid "$portolan_pid")
if [ -n "${ONLY:-}" ]; then
    perf_pid=""
    if [ -n "${PERF:-}" ]; then
        perf record ${PERF_FLAGS:--g} -p "$portolan_pid" -o "$PERF" 2>/dev/null &
        perf_pid=$!
        sleep 1
    elif [ -n "${STRACE:-}" ]; then
        strace ${STRACE_FLAGS:--c} -f -p "$portolan_pid" -o "$STRACE" 2>/dev/null &
        perf_pid=$!
        sleep 1
    fi
    "${client_pin[@]}" "${drive[@]}" --only "$ONLY"
    if [ -n "$perf_pid" ]; then
        kill -INT "$perf_pid"
        wait "$perf_pid" || true
    fi
else
    "${client_pin[@]}" "${drive[@]}" --rounds "$rounds" --server-cpu "$server_cpu"
    # The same ratio from the server's own profile: one more phase of full handshakes under
    # perf (call graphs from the stack, so no frame pointers are needed); the RSA operation's
    # share of the server's CPU is the share of samples under the prepared key's Decrypt.
    if [ "${RSA_PROFILE:-1}" = 1 ] && command -v perf >/dev/null; then
        perf record --call-graph dwarf,8192 -F 999 -p "$portolan_pid" -o "$work/rsa.data" \
            >/dev/null 2>&1 &
        perf_pid=$!
        sleep 1
        "${client_pin[@]}" "${drive[@]}" --only full >/dev/null
        kill -INT "$perf_pid"
        wait "$perf_pid" || true
        share=$(perf report -i "$work/rsa.data" --children --sort sym -g none 2>/dev/null |
            awk '/security::ssl::PreparedKey::Decrypt/ && !n++ { sub("%", "", $1); print $1 }')
        if [ -n "$share" ]; then
            ratio=$(awk -v s="$share" 'BEGIN { printf "%.2f", 100 / s }')
            echo "| full handshake / RSA op, from the server's profile (RSA $share % of its" \
                "CPU) | $ratio | | | <= 1.25 |"
        fi
    fi
fi
echo "uptime after: $(uptime)"
