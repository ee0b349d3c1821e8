#!/usr/bin/env bash
# Template pages against static files: the page of bench/templates_page.txt (about 300 tag calls
# across the condition, variable, macro and string tags, about 8 KB of output) served as a
# template, and its expanded output served by the same server as a static file, both with
# keep-alive and measured by wrk in the same run. Prints requests per second of each and their
# ratio, then the expansion alone (template_expansion_bench: time per tag call).
#
# Then the PHP peer: a page of 100 rows (each a formatted number, an upper-cased text, a date
# and a condition), written once as a template (bench/rows_page.txt) and once in PHP
# (bench/rows_page.php), whose outputs are compared byte for byte before anything is timed.
# PHP runs under php-fpm (a static pool of 3) behind one nginx worker; both servers are held to
# the same 3 CPUs (taskset) and wrk runs on others. Three interleaved rounds of each; the table
# gives the median requests per second and the CPU time per request of each server (its
# processes' user and system time over the round, divided by the requests wrk counted). Set
# PHP=0 to skip it; it needs php8.2-fpm (`make bench-deps`). With PAGE_KEEP=FILE the two
# 100-row pages are kept as FILE.rows and FILE.rows-php when they differ.
#
#   bench/templates.sh [BUILD_DIR]      (default: build-bench, configured here as a release build)
#
# Environment: DURATION (wrk seconds, default 10), THREADS (wrk threads, default 4),
# CONNECTIONS (default 64), MODEL (completion-port, the default, or threads), PORT_THREADS (8),
# PROFILE=1 (records the server with perf while the template page and the first round of the
# 100-row page are measured and prints the hottest functions), PERF_KEEP=FILE (keeps that recording), PAGE_KEEP=FILE (keeps the page).
# Needs wrk and curl (Debian's packages); the Google Benchmark part needs libbenchmark-dev.
set -euo pipefail
cd "$(dirname "$0")/.."
bench_tools="wrk taskset"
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
        grep -E '^ +[0-9]' | head -25 || true
fi

if [ -x "$build/bench/template_expansion_bench" ]; then
    echo
    "$build/bench/template_expansion_bench" --benchmark_min_time=0.5
fi

# ---- the PHP peer: the 100-row page -------------------------------------------------------------
[ "${PHP:-1}" = 0 ] && exit 0
php_fpm=$(command -v php-fpm8.2 || echo /usr/sbin/php-fpm8.2)
if [ ! -x "$php_fpm" ]; then
    echo "templates.sh: php-fpm8.2 is missing (make bench-deps); no PHP peer" >&2
    exit 0
fi
stop_servers
cpus=${SERVER_CPUS:-0-2}
wrk_cpus=${WRK_CPUS:-3-6}
{ printf '%%SCRIPT%%'; cat bench/rows_page.txt; } > "$work/www/rows.html"
cp bench/rows_page.php "$work/www/rows.php"

port=$(free_port)
write_site_reg "$port" 3 1 "
[HKEY_LOCAL_MACHINE\\SOFTWARE\\Portolan\\Configuration\\HTTP\\Sites\\bench\\ContentTypes]
\"html\"=\"text/html\""
start_portolan "$work/bench.reg"
taskset -a -p -c "$cpus" "$portolan_pid" >/dev/null
wait_for_url "http://127.0.0.1:$port/rows.html"

mkdir -p "$work/php"
cat > "$work/php/fpm.conf" <<CONF
[global]
pid = $work/php/fpm.pid
error_log = $work/php/error.log
daemonize = no
[bench]
user = $(id -un)
group = $(id -gn)
listen = $work/php/fpm.sock
pm = static
pm.max_children = 3
pm.max_requests = 0
CONF
fpm_flags=()
[ "$(id -u)" = 0 ] && fpm_flags=(--allow-to-run-as-root)
taskset -c "$cpus" "$php_fpm" -n -d opcache.enable=1 -y "$work/php/fpm.conf" -F "${fpm_flags[@]}" &
fpm_pid=$!
trap 'kill "$fpm_pid" 2>/dev/null || true; bench_cleanup' EXIT
php_port=$(free_port)
NGINX_PREFIX="taskset -c $cpus" start_nginx "$php_port" "location ~ \.php\$ {
            fastcgi_pass fpm;
            fastcgi_keep_conn on;
            fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name;
            fastcgi_param REQUEST_METHOD \$request_method;
            fastcgi_param QUERY_STRING \$query_string;
        }" 1 "upstream fpm { server unix:$work/php/fpm.sock; keepalive 8; }" php
wait_for_url "http://127.0.0.1:$php_port/rows.php"

curl -s -o "$work/rows.portolan" "http://127.0.0.1:$port/rows.html"
curl -s -o "$work/rows.php.out" "http://127.0.0.1:$php_port/rows.php"
if ! cmp -s "$work/rows.portolan" "$work/rows.php.out"; then
    echo "templates.sh: the two 100-row pages differ:" >&2
    cmp "$work/rows.portolan" "$work/rows.php.out" >&2 || true
    [ -n "${PAGE_KEEP:-}" ] && cp "$work/rows.portolan" "$PAGE_KEEP.rows" &&
        cp "$work/rows.php.out" "$PAGE_KEEP.rows-php"
    exit 1
fi
rows_bytes=$(wc -c < "$work/rows.portolan")

# cpu_ticks PID...: user and system clock ticks of those processes and their threads.
cpu_ticks() {
    local total=0 pid
    for pid in "$@"; do
        [ -r "/proc/$pid/stat" ] || continue
        total=$((total + $(awk '{ print $14 + $15 }' "/proc/$pid/stat")))
    done
    echo "$total"
}
php_pids() { echo "$fpm_pid $(pgrep -P "$fpm_pid" | tr '\n' ' ') $nginx_pid $(pgrep -P "$nginx_pid" | tr '\n' ' ')"; }
tick=$(getconf CLK_TCK)

# round URL PIDS...: "requests/s ms-of-CPU-per-request" for one wrk run.
round() {
    local url=$1
    shift
    local before after out rps requests
    before=$(cpu_ticks "$@")
    out=$(taskset -c "$wrk_cpus" wrk -t2 -c32 -d"${duration}s" "$url")
    after=$(cpu_ticks "$@")
    rps=$(echo "$out" | awk '/Requests\/sec:/ { print $2 }')
    requests=$(echo "$out" | awk '/requests in/ { print $1 }')
    awk -v r="$rps" -v n="$requests" -v t=$((after - before)) -v hz="$tick" \
        'BEGIN { printf "%s %.3f\n", r, (n > 0 ? t * 1000 / hz / n : 0) }'
}

echo
echo "100-row page ($rows_bytes bytes, identical output), servers on CPUs $cpus, wrk on $wrk_cpus; load: $(uptime | sed 's/.*load average: //')"
p_rps=(); p_cpu=(); h_rps=(); h_cpu=()
for r in 1 2 3; do
    if [ "$r" = 1 ] && [ "${PROFILE:-0}" = 1 ] && command -v perf >/dev/null 2>&1; then
        perf record -q -g -F 499 -o "$work/rows.perf" -p "$portolan_pid" -- sleep "$duration" \
            2>/dev/null &
        rows_perf_pid=$!
    fi
    read -r a b <<< "$(round "http://127.0.0.1:$port/rows.html" "$portolan_pid")"
    [ -n "${rows_perf_pid:-}" ] && { wait "$rows_perf_pid" || true; rows_perf_pid=""; }
    p_rps+=("$a"); p_cpu+=("$b")
    read -r a b <<< "$(round "http://127.0.0.1:$php_port/rows.php" $(php_pids))"
    h_rps+=("$a"); h_cpu+=("$b")
    echo "round $r: portolan ${p_rps[-1]}/s ${p_cpu[-1]} ms CPU; php-fpm ${h_rps[-1]}/s ${h_cpu[-1]} ms CPU"
done
pr=$(median "${p_rps[@]}"); pc=$(median "${p_cpu[@]}")
hr=$(median "${h_rps[@]}"); hc=$(median "${h_cpu[@]}")
printf '| %-22s | %10s | %16s |\n' server 'req/s' 'CPU ms/request'
printf '| %-22s | %10s | %16s |\n' Portolan "$pr" "$pc" "PHP 8.2 php-fpm (3)" "$hr" "$hc"
echo "Portolan/PHP: $(ratio "$pr" "$hr") of the requests (target: at least 1.0); CPU per request $(ratio "$pc" "$hc") of PHP's"
if [ -f "$work/rows.perf" ]; then
    echo
    echo "where the server's time goes on the 100-row page (perf, self time):"
    perf report -q -i "$work/rows.perf" --no-children --stdio --sort symbol 2>/dev/null |
        grep -E '^ +[0-9]' | head -25 || true
fi
kill "$fpm_pid" 2>/dev/null || true
wait "$fpm_pid" 2>/dev/null || true
