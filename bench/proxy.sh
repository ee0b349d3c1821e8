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
# CONNECTIONS (default 64), PORT_THREADS (8), BASELINE (1: also a request the proxy refuses
# without going upstream, the cost of a connection to the proxy alone). Needs wrk, nginx, curl.
set -euo pipefail
cd "$(dirname "$0")/.."
bench_tools="wrk nginx"
source bench/common.sh
port_threads=${PORT_THREADS:-8}

mkdir -p "$work/www/nocache" "$work/cache"
chmod 755 "$work/www/nocache"
head -c 4096 /dev/urandom > "$work/www/4k.bin"
head -c 1048576 /dev/urandom > "$work/www/1m.bin"
cp "$work/www/4k.bin" "$work/www/1m.bin" "$work/www/nocache/"
chmod 644 "$work/www/"*.bin "$work/www/nocache/"*.bin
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
start_portolan "$work/bench.reg"
start_nginx "$nginx_port" ""

origin="http://127.0.0.1:$nginx_port"
proxy="http://127.0.0.1:$proxy_port"
wait_for_url "$origin/4k.bin"
for _ in $(seq 100); do
    curl -s -o /dev/null --proxy "$proxy" "$origin/4k.bin" && break
    sleep 0.1
done
# Prime the cache.
for file in 4k.bin 1m.bin; do
    curl -sf -o /dev/null --proxy "$proxy" "$origin/$file"
done

# wrk with a new connection per request; through the proxy with an absolute request URL.
measure_direct() {
    wrk -t"$threads" -c"$connections" -d"${duration}s" -H 'Connection: close' "$origin/$1" |
        awk '/Requests\/sec:/ { print $2 }'
}
measure_proxy() {
    cat > "$work/absolute.lua" <<LUA
wrk.path = "$1"
wrk.headers["Connection"] = "close"
LUA
    wrk -t"$threads" -c"$connections" -d"${duration}s" -s "$work/absolute.lua" "$proxy" |
        awk '/Requests\/sec:/ { print $2 }'
}

printf '%-10s %16s %16s %8s\n' case proxy-req/s nginx-req/s ratio
if [ "${BASELINE:-0}" = 1 ]; then
    printf '%-10s %16s\n' refused "$(measure_proxy /bare)"
fi
for file in 4k.bin 1m.bin; do
    for kind in hit miss; do
        path=$file
        [ "$kind" = miss ] && path=nocache/$file
        ours=$(measure_proxy "$origin/$path")
        theirs=$(measure_direct "$file")
        printf '%-10s %16s %16s %8s\n' "$kind-${file%.bin}" "$ours" "$theirs" "$(ratio "$ours" "$theirs")"
    done
done
