#!/usr/bin/env bash
# Template pages against static files: the page of bench/templates_page.txt (about 300 tag calls
# across the condition, variable, macro and string tags, about 8 KB of output) served as a
# template, and its expanded output served by the same server as a static file, both with
# keep-alive and measured by wrk in the same run. Prints requests per second of each, the
# server's CPU time per request and their ratio, then the expansion alone
# (template_expansion_bench: time per tag call).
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
# Then the SQLite page: 100 of 1,000 rows of an SQLite database, as a template through the SQLite
# ODBC driver (bench/sqlite_page.txt) once through the database thread and once with dbdirect
# bound by the page, and in PHP through PDO sqlite (bench/sqlite_page.php); outputs compared
# byte for byte, three interleaved rounds, as above. Needs Debian's libsqliteodbc and
# php8.2-sqlite3.
#
#   bench/templates.sh [BUILD_DIR]      (default: build-bench, configured here as a release build)
#
# Environment: DURATION (wrk seconds, default 10), THREADS (wrk threads, default 4),
# CONNECTIONS (default 64), MODEL (completion-port, the default, or threads), PORT_THREADS (8),
# SERVER_CPUS (0-2) and WRK_CPUS (3-6): the CPUs every server and wrk are held to (taskset),
# PROFILE=1 (records the server with perf while the template page and the first round of each
# PHP comparison are measured and prints the hottest functions), PERF_KEEP=FILE (keeps that recording), PAGE_KEEP=FILE (keeps the page).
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
cpus=${SERVER_CPUS:-0-2}
wrk_cpus=${WRK_CPUS:-3-6}
start_portolan "$work/bench.reg"
taskset -a -p -c "$cpus" "$portolan_pid" >/dev/null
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
echo "server on CPUs $cpus, wrk on $wrk_cpus; load: $(uptime | sed 's/.*load average: //')"
printf '%-12s %14s %18s\n' page req/s 'CPU µs/request'
saved_client_pin=("${client_pin[@]}")
client_pin=(taskset -c "$wrk_cpus")
if [ "${PROFILE:-0}" = 1 ] && command -v perf >/dev/null 2>&1; then
    perf record -q --call-graph dwarf,16384 -F 499 -o "$work/perf.data" -p "$portolan_pid" -- sleep "$duration" 2>/dev/null &
    perf_pid=$!
    read -r template template_cpu <<< "$(measure "http://127.0.0.1:$port/page.html" "$connections" Keep-Alive "$portolan_pid")"
    wait "$perf_pid" || true
    [ -n "${PERF_KEEP:-}" ] && cp "$work/perf.data" "$PERF_KEEP"
else
    read -r template template_cpu <<< "$(measure "http://127.0.0.1:$port/page.html" "$connections" Keep-Alive "$portolan_pid")"
fi
read -r static static_cpu <<< "$(measure "http://127.0.0.1:$port/static.html" "$connections" Keep-Alive "$portolan_pid")"
client_pin=("${saved_client_pin[@]}")
printf '%-12s %14s %18s\n' template "$template" "$template_cpu" static "$static" "$static_cpu"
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
{ printf '%%SCRIPT%%'; cat bench/rows_page.txt; } > "$work/www/rows.html"
cp bench/rows_page.php "$work/www/rows.php"

# The SQLite database (1,000 rows), its data source for the server, and the two template pages.
python3 - "$work/items.db" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL, stock INTEGER NOT NULL)")
db.executemany("INSERT INTO items VALUES (?, ?, ?)",
               [(i, "item <%d> & parts" % i, (i * 7919) % 1000) for i in range(1, 1001)])
db.commit()
PY
printf '[portolan-bench]\nDriver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\nDatabase=%s\n' \
    "$work/items.db" > "$work/odbc.ini"
export ODBCINI="$work/odbc.ini"
{ printf '%%SCRIPT%%'; cat bench/sqlite_page.txt; } > "$work/www/sqlite.html"
{ printf '%%SCRIPT%%%%var(dbdirect,1)'; cat bench/sqlite_page.txt; } > "$work/www/sqlite-direct.html"
cp bench/sqlite_page.php "$work/www/sqlite.php"

port=$(free_port)
write_site_reg "$port" 3 1 "
[HKEY_LOCAL_MACHINE\\SOFTWARE\\Portolan\\Configuration\\HTTP\\Sites\\bench\\ContentTypes]
\"html\"=\"text/html\"

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Portolan\\Configuration\\HTTP\\Sites\\bench\\Variables]
\"bench_dsn\"=\"portolan-bench\""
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
env[BENCH_DB] = $work/items.db
CONF
fpm_flags=()
[ "$(id -u)" = 0 ] && fpm_flags=(--allow-to-run-as-root)
# No php.ini (-n), so the extensions a Debian install loads by default are named here: OPcache
# (on, as php-fpm runs it out of the box) and PDO with its SQLite driver.
php_ini=(-d zend_extension=opcache -d opcache.enable=1 -d extension=pdo -d extension=pdo_sqlite)
taskset -c "$cpus" "$php_fpm" -n "${php_ini[@]}" -y "$work/php/fpm.conf" -F "${fpm_flags[@]}" &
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

# same_pages NAME PORTOLAN_PATH PHP_PATH: fails the script unless both servers answer the same
# bytes (kept as $PAGE_KEEP.NAME and $PAGE_KEEP.NAME-php when they differ); prints the size.
same_pages() {
    curl -s -o "$work/$1.portolan" "http://127.0.0.1:$port/$2"
    curl -s -o "$work/$1.php.out" "http://127.0.0.1:$php_port/$3"
    if ! cmp -s "$work/$1.portolan" "$work/$1.php.out" || [ ! -s "$work/$1.portolan" ]; then
        echo "templates.sh: the two $1 pages differ:" >&2
        cmp "$work/$1.portolan" "$work/$1.php.out" >&2 || true
        if [ -n "${PAGE_KEEP:-}" ]; then
            cp "$work/$1.portolan" "$PAGE_KEEP.$1"
            cp "$work/$1.php.out" "$PAGE_KEEP.$1-php"
        fi
        exit 1
    fi
    wc -c < "$work/$1.portolan"
}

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

# round URL PIDS...: "requests/s ms-of-CPU-per-request" for one wrk run, connections kept alive
# (this server answers HTTP/1.0: it keeps a connection only when the request asks for it).
round() {
    local url=$1
    shift
    local before after out rps requests
    before=$(cpu_ticks "$@")
    out=$(taskset -c "$wrk_cpus" wrk -t2 -c32 -d"${duration}s" -H "Connection: Keep-Alive" "$url")
    after=$(cpu_ticks "$@")
    rps=$(echo "$out" | awk '/Requests\/sec:/ { print $2 }')
    requests=$(echo "$out" | awk '/requests in/ { print $1 }')
    awk -v r="$rps" -v n="$requests" -v t=$((after - before)) -v hz="$tick" \
        'BEGIN { printf "%s %.3f\n", r, (n > 0 ? t * 1000 / hz / n : 0) }'
}

# compare TITLE PORTOLAN_PATH PHP_PATH PEER [PERF_FILE]: three interleaved rounds of each server
# on its page, then the table of medians (requests per second, CPU per request) and the ratios.
# With PERF_FILE (and PROFILE=1) the server is recorded during its first round.
compare() {
    local title=$1 ppath=$2 hpath=$3 peer=$4 perf_file=${5:-} r a b perf_pid=""
    local p_rps=() p_cpu=() h_rps=() h_cpu=()
    echo
    echo "$title, servers on CPUs $cpus, wrk on $wrk_cpus; load: $(uptime | sed 's/.*load average: //')"
    for r in 1 2 3; do
        if [ "$r" = 1 ] && [ -n "$perf_file" ] && [ "${PROFILE:-0}" = 1 ] &&
            command -v perf >/dev/null 2>&1; then
            perf record -q -g -F 499 -o "$perf_file" -p "$portolan_pid" -- sleep "$duration" \
                2>/dev/null &
            perf_pid=$!
        fi
        read -r a b <<< "$(round "http://127.0.0.1:$port/$ppath" "$portolan_pid")"
        [ -n "$perf_pid" ] && { wait "$perf_pid" || true; perf_pid=""; }
        p_rps+=("$a"); p_cpu+=("$b")
        read -r a b <<< "$(round "http://127.0.0.1:$php_port/$hpath" $(php_pids))"
        h_rps+=("$a"); h_cpu+=("$b")
        echo "round $r: portolan ${p_rps[-1]}/s ${p_cpu[-1]} ms CPU; php-fpm ${h_rps[-1]}/s ${h_cpu[-1]} ms CPU"
    done
    local pr pc hr hc
    pr=$(median "${p_rps[@]}"); pc=$(median "${p_cpu[@]}")
    hr=$(median "${h_rps[@]}"); hc=$(median "${h_cpu[@]}")
    printf '| %-22s | %10s | %16s |\n' server 'req/s' 'CPU ms/request'
    printf '| %-22s | %10s | %16s |\n' Portolan "$pr" "$pc" "$peer" "$hr" "$hc"
    echo "Portolan/PHP: $(ratio "$pr" "$hr") of the requests (target: at least 1.0); CPU per request $(ratio "$pc" "$hc") of PHP's"
    if [ -n "$perf_file" ] && [ -f "$perf_file" ]; then
        echo
        echo "where the server's time goes ($ppath, perf, self time):"
        perf report -q -i "$perf_file" --no-children --stdio --sort symbol 2>/dev/null |
            grep -E '^ +[0-9]' | head -25 || true
    fi
}

rows_bytes=$(same_pages rows rows.html rows.php)
sqlite_bytes=$(same_pages sqlite sqlite.html sqlite.php)
same_pages sqlite-direct sqlite-direct.html sqlite.php >/dev/null
compare "100-row page ($rows_bytes bytes, identical output)" rows.html rows.php \
    "PHP 8.2 php-fpm (3)" "$work/rows.perf"
compare "SQLite page, database thread ($sqlite_bytes bytes, identical output)" sqlite.html \
    sqlite.php "PHP 8.2 PDO sqlite" "$work/sqlite.perf"
compare "SQLite page, dbdirect ($sqlite_bytes bytes, identical output)" sqlite-direct.html \
    sqlite.php "PHP 8.2 PDO sqlite" "$work/sqlite-direct.perf"
kill "$fpm_pid" 2>/dev/null || true
wait "$fpm_pid" 2>/dev/null || true
