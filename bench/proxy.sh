#!/usr/bin/env bash
# Proxy throughput: requests through this server's caching proxy against nginx serving the
# same file directly. nginx (8 worker processes) is the origin; the proxy runs in the
# completion-port model with 8 port threads; wrk opens a new connection per request on both
# sides and puts absolute URLs in the request line when it talks to the proxy.
#
#   hit   a cached URL: the proxy revalidates (nginx answers 304) and sends its stored copy
#   miss  a URL on the proxy's no-cache list: forwarded, the body relayed
#
# Prints requests per second of each against nginx direct, and their ratio.
#
#   bench/proxy.sh [BUILD_DIR]      (default: build-bench, configured here as a release build)
#
# Environment: DURATION (wrk seconds, default 10), THREADS (wrk threads, default 4),
# CONNECTIONS (default 64), PORT_THREADS (8), BASELINE (1: also a refused request). Needs wrk, nginx and curl.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
build=${1:-build-bench}
duration=${DURATION:-10}
threads=${THREADS:-4}
connections=${CONNECTIONS:-64}
port_threads=${PORT_THREADS:-8}

for tool in wrk nginx curl; do
    command -v "$tool" >/dev/null 2>&1 || [ -x "/usr/sbin/$tool" ] || {
        echo "proxy.sh: $tool is missing" >&2
        exit 1
    }
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

# ---- build ---------------------------------------------------------------------------------------
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPORTOLAN_UI=OFF \
        -DPORTOLAN_TESTS=OFF -DPORTOLAN_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target portolan-serve portolan-reg >/dev/null
ln -sf bench/portolan-serve "$build/portolan-serve"

# ---- files and configurations ----------------------------------------------------------------------
work=$(mktemp -d /tmp/portolan-proxy-bench-XXXXXX)
chmod 755 "$work"
mkdir -p "$work/www/nocache" "$work/nginx" "$work/cache"
chmod 755 "$work/www" "$work/www/nocache"
head -c 4096 /dev/urandom > "$work/www/4k.bin"
head -c 1048576 /dev/urandom > "$work/www/1m.bin"
cp "$work/www/4k.bin" "$work/www/1m.bin" "$work/www/nocache/"
chmod 644 "$work/www/"*.bin "$work/www/nocache/"*.bin

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}
proxy_port=$(free_port)
nginx_port=$(free_port)

cat > "$work/bench.reg" <<REG
REGEDIT4

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Portolan\\Configuration]
"WorkerThreads"=dword:$(printf '%08x' "$port_threads")

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Portolan\\Configuration\\Proxy]
"Enabled"=dword:00000001
"UseCompletionPort"=dword:00000001
"Port"=dword:$(printf '%08x' "$proxy_port")
"Address"=dword:0100007f
"ConnectionLimit"=dword:00000000
"Timeout"=dword:0000001e
"DocumentRoot"="$work/cache/"
"CacheSizeMB"=dword:000003e8

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Portolan\\Configuration\\Proxy\\NoCache]
"0"="*/nocache/*"
REG
"$build/portolan-reg" --registry "$work/registry.db" import "$work/bench.reg"

user_line=""
[ "$(id -u)" = 0 ] && user_line="user root root;"
cat > "$work/nginx/nginx.conf" <<CONF
$user_line
worker_processes 8;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    server {
        listen 127.0.0.1:$nginx_port backlog=4096;
        root $work/www;
    }
}
CONF

proxy_pid=""
nginx_pid=""
cleanup() {
    [ -n "$proxy_pid" ] && kill "$proxy_pid" 2>/dev/null && wait "$proxy_pid" 2>/dev/null
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

"$build/portolan-serve" --registry "$work/registry.db" --event-log "$work/events.log" \
    > "$work/serve.out" &
proxy_pid=$!
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!

origin="http://127.0.0.1:$nginx_port"
wait_for() {
    for _ in $(seq 100); do
        curl -s -o /dev/null "$@" && return 0
        sleep 0.1
    done
    echo "proxy.sh: nothing answers ($*)" >&2
    exit 1
}
wait_for "$origin/4k.bin"
wait_for --proxy "http://127.0.0.1:$proxy_port" "$origin/4k.bin"
# Prime the cache.
for file in 4k.bin 1m.bin; do
    curl -sf -o /dev/null --proxy "http://127.0.0.1:$proxy_port" "$origin/$file"
done

# wrk with a new connection per request; through the proxy with an absolute request URL.
measure_direct() {
    wrk -t"$threads" -c"$connections" -d"${duration}s" -H 'Connection: close' "$origin/$1" |
        awk '/Requests\/sec:/ { print $2 }'
}
measure_proxy() {
    cat > "$work/absolute.lua" <<LUA
wrk.path = "$origin/$1"
wrk.headers["Connection"] = "close"
LUA
    wrk -t"$threads" -c"$connections" -d"${duration}s" -s "$work/absolute.lua" \
        "http://127.0.0.1:$proxy_port" | awk '/Requests\/sec:/ { print $2 }'
}

printf '%-10s %16s %16s %8s\n' case proxy-req/s nginx-req/s ratio
# BASELINE=1: first a request the proxy refuses without going upstream (the cost of a
# connection to the proxy alone).
if [ "${BASELINE:-0}" = 1 ]; then
    cat > "$work/bare.lua" <<LUA
wrk.path = "/bare"
wrk.headers["Connection"] = "close"
LUA
    refused=$(wrk -t"$threads" -c"$connections" -d"${duration}s" -s "$work/bare.lua" \
        "http://127.0.0.1:$proxy_port" | awk '/Requests\/sec:/ { print $2 }')
    printf '%-10s %16s\n' refused "$refused"
fi
for file in 4k.bin 1m.bin; do
    for kind in hit miss; do
        path=$file
        [ "$kind" = miss ] && path=nocache/$file
        ours=$(measure_proxy "$path")
        theirs=$(measure_direct "$file")
        ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
        printf '%-10s %16s %16s %8s\n' "$kind-${file%.bin}" "$ours" "$theirs" "$ratio"
    done
done
