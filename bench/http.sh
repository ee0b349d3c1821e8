#!/usr/bin/env bash
# HTTP throughput: this server against nginx (8 worker processes), both on 127.0.0.1 with
# keep-alive and without access logs, serving a 4 KB and a 1 MB file, measured by wrk in the
# same run. Prints requests per second of each and their ratio.
#
#   bench/http.sh [BUILD_DIR]      (default: build-bench, configured here as a release build)
#
# Environment: DURATION (wrk seconds, default 10), THREADS (wrk threads, default 4),
# CONNECTIONS (default 64), MODEL (completion-port, the default, or threads), PORT_THREADS (8).
# Needs wrk and nginx (Debian's packages).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
build=${1:-build-bench}
duration=${DURATION:-10}
threads=${THREADS:-4}
connections=${CONNECTIONS:-64}

for tool in wrk nginx; do
    command -v "$tool" >/dev/null 2>&1 || [ -x "/usr/sbin/$tool" ] || {
        echo "http.sh: $tool is missing" >&2
        exit 1
    }
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

# ---- build: the server library, the registry tool and portolan-serve --------------------------
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPORTOLAN_UI=OFF \
        -DPORTOLAN_TESTS=OFF -DPORTOLAN_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target portolan-serve portolan-reg >/dev/null
ln -sf bench/portolan-serve "$build/portolan-serve"

# ---- the files and the two configurations --------------------------------------------------------
work=$(mktemp -d /tmp/portolan-http-bench-XXXXXX)
chmod 755 "$work"
mkdir -p "$work/www" "$work/nginx"
chmod 755 "$work/www"
head -c 4096 /dev/urandom > "$work/www/4k.bin"
head -c 1048576 /dev/urandom > "$work/www/1m.bin"
chmod 644 "$work/www/"*.bin

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}
portolan_port=$(free_port)
nginx_port=$(free_port)

# MODEL=threads serves from accept threads and pooled workers; the default is the
# completion-port model with PORT_THREADS port threads (8).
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

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Portolan\\Configuration\\HTTP\\Sites\\bench\\ContentTypes]
"bin"="application/octet-stream"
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
    keepalive_timeout 30;
    keepalive_requests 100000000;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/www;
    }
}
CONF

portolan_pid=""
nginx_pid=""
cleanup() {
    [ -n "$portolan_pid" ] && kill "$portolan_pid" 2>/dev/null && wait "$portolan_pid" 2>/dev/null
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

"$build/portolan-serve" --registry "$work/registry.db" --event-log "$work/events.log" \
    > "$work/serve.out" &
portolan_pid=$!
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!

wait_for_port() {
    for _ in $(seq 100); do
        curl -s -o /dev/null "http://127.0.0.1:$1/4k.bin" && return 0
        sleep 0.1
    done
    echo "http.sh: nothing answers on port $1" >&2
    exit 1
}
wait_for_port "$portolan_port"
wait_for_port "$nginx_port"

measure() {
    wrk -t"$threads" -c"$connections" -d"${duration}s" -H 'Connection: Keep-Alive' \
        "http://127.0.0.1:$1/$2" | awk '/Requests\/sec:/ { print $2 }'
}

echo "model: $model"
printf '%-8s %16s %16s %8s\n' file portolan-req/s nginx-req/s ratio
for file in 4k.bin 1m.bin; do
    ours=$(measure "$portolan_port" "$file")
    theirs=$(measure "$nginx_port" "$file")
    ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
    printf '%-8s %16s %16s %8s\n' "$file" "$ours" "$theirs" "$ratio"
done
