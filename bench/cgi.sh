#!/usr/bin/env bash
# CGI throughput: this server against lighttpd with mod_cgi (its default single process), both
# on 127.0.0.1 without access logs, running the same trivial compiled CGI program (a 100-byte
# body) for every request; wrk with "Connection: close". As root both run the program as
# nobody. Prints requests per second of each and their ratio.
#
#   bench/cgi.sh [BUILD_DIR]       (default: build-bench, configured here as a release build)
#
# Environment: DURATION (wrk seconds, default 10), THREADS (wrk threads, default 4),
# CONNECTIONS (default 64), MODEL (completion-port, the default, or threads), PORT_THREADS (8).
# Needs wrk, lighttpd and a C compiler (Debian's packages).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
build=${1:-build-bench}
duration=${DURATION:-10}
threads=${THREADS:-4}
connections=${CONNECTIONS:-64}

for tool in wrk lighttpd cc; do
    command -v "$tool" >/dev/null 2>&1 || [ -x "/usr/sbin/$tool" ] || {
        echo "cgi.sh: $tool is missing" >&2
        exit 1
    }
done
lighttpd_bin=$(command -v lighttpd || echo /usr/sbin/lighttpd)

# ---- build: the server library, the registry tool and portolan-serve --------------------------
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPORTOLAN_UI=OFF \
        -DPORTOLAN_TESTS=OFF -DPORTOLAN_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "${JOBS:-4}" --target portolan-serve portolan-reg >/dev/null
ln -sf bench/portolan-serve "$build/portolan-serve"

# ---- the program and the two configurations ------------------------------------------------------
work=$(mktemp -d /tmp/portolan-cgi-bench-XXXXXX)
chmod 755 "$work"
mkdir -p "$work/www" "$work/lighttpd"
chmod 755 "$work/www"
cc -O2 -o "$work/www/hello.cgi" "$source_dir/bench/cgi_hello.c"
chmod 755 "$work/www/hello.cgi"

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}
portolan_port=$(free_port)
lighttpd_port=$(free_port)

model=${MODEL:-completion-port}
port_threads=${PORT_THREADS:-8}
use_port=1
[ "$model" = threads ] && use_port=0

cat > "$work/bench.reg" <<REG
REGEDIT4

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Portolan\\Configuration]
"WorkerThreads"=dword:$(printf '%08x' "$port_threads")

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Portolan\\Configuration\\HTTP\\Sites\\bench]
"UseCompletionPort"=dword:$(printf '%08x' "$use_port")
"Port"=dword:$(printf '%08x' "$portolan_port")
"Address"=dword:0100007f
"ConnectionLimit"=dword:00000000
"Timeout"=dword:0000001e
"KeepAliveTimeout"=dword:0000001e
"DocumentRoot"="$work/www"
"SiteName"="bench"

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Portolan\\Configuration\\HTTP\\Sites\\bench\\Records\\cgi]
"Runner"=dword:00000000
"RunAlways"=dword:00000001
REG
"$build/portolan-reg" --registry "$work/registry.db" import "$work/bench.reg"

user_lines=""
if [ "$(id -u)" = 0 ]; then
    user_lines="server.username = \"nobody\"
server.groupname = \"$(id -gn nobody)\""
fi
cat > "$work/lighttpd/lighttpd.conf" <<CONF
server.document-root = "$work/www"
server.bind = "127.0.0.1"
server.port = $lighttpd_port
server.pid-file = "$work/lighttpd/lighttpd.pid"
server.errorlog = "$work/lighttpd/error.log"
server.modules = ( "mod_cgi" )
cgi.assign = ( ".cgi" => "" )
$user_lines
CONF
chmod 777 "$work/lighttpd"

portolan_pid=""
lighttpd_pid=""
cleanup() {
    [ -n "$portolan_pid" ] && kill "$portolan_pid" 2>/dev/null && wait "$portolan_pid" 2>/dev/null
    [ -n "$lighttpd_pid" ] && kill "$lighttpd_pid" 2>/dev/null && wait "$lighttpd_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

"$build/portolan-serve" --registry "$work/registry.db" --event-log "$work/events.log" \
    > "$work/serve.out" &
portolan_pid=$!
"$lighttpd_bin" -D -f "$work/lighttpd/lighttpd.conf" &
lighttpd_pid=$!

wait_for_port() {
    for _ in $(seq 100); do
        [ "$(curl -s "http://127.0.0.1:$1/hello.cgi" | wc -c)" = 100 ] && return 0
        sleep 0.1
    done
    echo "cgi.sh: no CGI answer on port $1" >&2
    exit 1
}
wait_for_port "$portolan_port"
wait_for_port "$lighttpd_port"

measure() {
    wrk -t"$threads" -c"$connections" -d"${duration}s" -H 'Connection: close' \
        "http://127.0.0.1:$1/hello.cgi" | awk '/Requests\/sec:/ { print $2 }'
}

echo "model: $model"
printf '%-10s %16s %16s %8s\n' program portolan-req/s lighttpd-req/s ratio
ours=$(measure "$portolan_port")
theirs=$(measure "$lighttpd_port")
ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
printf '%-10s %16s %16s %8s\n' hello.cgi "$ours" "$theirs" "$ratio"
