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
bench_tools=wrk
bench_benchmarks=ON
source bench/common.sh

# ---- the expansion benchmark, the page, the configuration, the server -------------------------
bench_targets=$(cmake --build "$build" --target help 2>/dev/null | grep -c template_expansion_bench || true)
[ "$bench_targets" != 0 ] && cmake --build "$build" --target template_expansion_bench >/dev/null

{ printf '%%SCRIPT%%'; cat bench/templates_page.txt; } > "$work/www/page.html"

port=$(free_port)
model=${MODEL:-completion-port}
port_threads=${PORT_THREADS:-8}
use_port=1
[ "$model" = threads ] && use_port=0

write_site_reg "$port" "$port_threads" "$use_port" "
[HKEY_LOCAL_MACHINE\\SOFTWARE\\Portolan\\Configuration\\HTTP\\Sites\\bench\\ContentTypes]
\"html\"=\"text/html\""
start_portolan "$work/bench.reg"
wait_for_url "http://127.0.0.1:$port/page.html"

# The static twin: the page's expanded output, served by the same server in the same run.
curl -s -o "$work/www/static.html" "http://127.0.0.1:$port/page.html"
page_bytes=$(wc -c < "$work/www/static.html")
[ -n "${PAGE_KEEP:-}" ] && cp "$work/www/static.html" "$PAGE_KEEP"
[ "$page_bytes" -gt 0 ] || { echo "templates.sh: the page expanded to nothing" >&2; exit 1; }
if grep -q '%[a-z]' "$work/www/static.html"; then
    echo "templates.sh: warning: the expanded page still holds tags" >&2
fi

if [ "$model" = threads ]; then
    echo "model: threads (accept threads and pooled workers); page: $page_bytes bytes"
else
    echo "model: $model, $port_threads port threads; page: $page_bytes bytes"
fi
printf '%-12s %14s\n' page req/s
if [ "${PROFILE:-0}" = 1 ] && command -v perf >/dev/null 2>&1; then
    perf record -q --call-graph dwarf,16384 -F 499 -o "$work/perf.data" -p "$portolan_pid" -- sleep "$duration" 2>/dev/null &
    perf_pid=$!
    template=$(measure "http://127.0.0.1:$port/page.html")
    wait "$perf_pid" || true
    [ -n "${PERF_KEEP:-}" ] && cp "$work/perf.data" "$PERF_KEEP"
else
    template=$(measure "http://127.0.0.1:$port/page.html")
fi
static=$(measure "http://127.0.0.1:$port/static.html")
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
