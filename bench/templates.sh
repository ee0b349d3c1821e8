#!/usr/bin/env bash
# Template pages against static files: the page of bench/templates_page.txt (about 300 tag calls
# across the condition, variable, macro and string tags, about 8 KB of output) served as a
# template, and its expanded output served by the same server as a static file, both with
# keep-alive and measured by wrk in the same run. Prints requests per second of each and their
# ratio, then the expansion alone (template_expansion_bench: time per tag call).
#
#   bench/templates.sh [BUILD_DIR]      (default: build-bench, configured here as a release build)
#
# Environment: DURATION (wrk seconds, default 10), THREADS (wrk threads, default 4),
# CONNECTIONS (default 64), MODEL (completion-port, the default, or threads), PORT_THREADS (8),
# PROFILE=1 (records the server with perf while the template page is measured and prints the
# hottest functions), PERF_KEEP=FILE (keeps that recording), PAGE_KEEP=FILE (keeps the page).
# Needs wrk and curl (Debian's packages); the Google Benchmark part needs libbenchmark-dev.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
build=${1:-build-bench}
duration=${DURATION:-10}
threads=${THREADS:-4}
connections=${CONNECTIONS:-64}

for tool in wrk curl; do
    command -v "$tool" >/dev/null 2>&1 || {
        echo "templates.sh: $tool is missing" >&2
        exit 1
    }
done

# ---- build: portolan-serve, the registry tool and the expansion benchmark ---------------------
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPORTOLAN_UI=OFF \
        -DPORTOLAN_TESTS=OFF -DPORTOLAN_BENCH=ON >/dev/null
fi
cmake --build "$build" --target portolan-serve portolan-reg >/dev/null
bench_targets=$(cmake --build "$build" --target help 2>/dev/null | grep -c template_expansion_bench || true)
[ "$bench_targets" != 0 ] && cmake --build "$build" --target template_expansion_bench >/dev/null

# ---- the page, the configuration, the server -------------------------------------------------
work=$(mktemp -d /tmp/portolan-templates-bench-XXXXXX)
chmod 755 "$work"
mkdir -p "$work/www"
{ printf '%%SCRIPT%%'; cat bench/templates_page.txt; } > "$work/www/page.html"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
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
"Port"=dword:$(printf '%08x' "$port")
"Address"=dword:0100007f
"ConnectionLimit"=dword:00000000
"Timeout"=dword:0000001e
"KeepAliveTimeout"=dword:0000001e
"DocumentRoot"="$work/www"
"SiteName"="bench"

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Portolan\\Configuration\\HTTP\\Sites\\bench\\ContentTypes]
"html"="text/html"
REG
"$build/portolan-reg" --registry "$work/registry.db" import "$work/bench.reg"

serve_pid=""
cleanup() {
    [ -n "$serve_pid" ] && kill "$serve_pid" 2>/dev/null && wait "$serve_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

"$build/bench/portolan-serve" --registry "$work/registry.db" --event-log "$work/events.log" \
    > "$work/serve.out" &
serve_pid=$!
for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/page.html" && break
    sleep 0.1
done

# The static twin: the page's expanded output, served by the same server in the same run.
curl -s -o "$work/www/static.html" "http://127.0.0.1:$port/page.html"
page_bytes=$(wc -c < "$work/www/static.html")
[ -n "${PAGE_KEEP:-}" ] && cp "$work/www/static.html" "$PAGE_KEEP"
[ "$page_bytes" -gt 0 ] || { echo "templates.sh: the page expanded to nothing" >&2; exit 1; }
if grep -q '%[a-z]' "$work/www/static.html"; then
    echo "templates.sh: warning: the expanded page still holds tags" >&2
fi

measure() {
    wrk -t"$threads" -c"$connections" -d"${duration}s" -H 'Connection: Keep-Alive' \
        "http://127.0.0.1:$port/$1" | awk '/Requests\/sec:/ { print $2 }'
}

if [ "$model" = threads ]; then
    echo "model: threads (accept threads and pooled workers); page: $page_bytes bytes"
else
    echo "model: $model, $port_threads port threads; page: $page_bytes bytes"
fi
printf '%-12s %14s\n' page req/s
if [ "${PROFILE:-0}" = 1 ] && command -v perf >/dev/null 2>&1; then
    perf record -q --call-graph dwarf,16384 -F 499 -o "$work/perf.data" -p "$serve_pid" -- sleep "$duration" 2>/dev/null &
    perf_pid=$!
    template=$(measure page.html)
    wait "$perf_pid" || true
    [ -n "${PERF_KEEP:-}" ] && cp "$work/perf.data" "$PERF_KEEP"
else
    template=$(measure page.html)
fi
static=$(measure static.html)
printf '%-12s %14s\n' template "$template" static "$static"
awk -v a="$template" -v b="$static" \
    'BEGIN { if (b > 0) printf "template/static: %.2f (target: at least 0.50)\n", a / b }'

if [ -f "$work/perf.data" ]; then
    echo
    echo "where the server's time goes (perf, self time):"
    perf report -q -i "$work/perf.data" --no-children --stdio --sort symbol 2>/dev/null |
        grep -E '^ +[0-9]' | head -25
fi

if [ -x "$build/bench/template_expansion_bench" ]; then
    echo
    "$build/bench/template_expansion_bench" --benchmark_min_time=0.5
fi
