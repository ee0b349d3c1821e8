#!/usr/bin/env bash
# HTTP throughput: this server against nginx and lighttpd (8 workers each), all on 127.0.0.1,
# measured by wrk in the same run. Every case runs in ROUNDS interleaved rounds (this server,
# nginx, lighttpd, then again), and the table holds each one's median and the ratios to nginx
# and lighttpd, and each one's CPU time per request (from /proc, its worker processes included),
# which load disturbs least. On a shared machine only these same-run figures mean anything.
#
#   bench/http.sh [BUILD_DIR]      (default: build-bench, configured here as a release build)
#
# Cases: 4 KB with 64 and with 512 clients, 1 MB with 64, 4 KB with a new connection per request,
# a 404 for a missing file with a new connection per request (this server ends the connection
# after an error; the peers are asked to close it too, so all three do the same work),
# cold files (COLD_FILES distinct 1 KB files, default 20000, a fresh set every round that each
# server fetches once, each file once, over 64 kept-alive connections, by bench/cold_fetch.c;
# nginx keeps no open-file cache), and 4 KB with the access log on in all three (the servers are
# started again for it).
# Environment: DURATION (wrk seconds, default 10), THREADS (wrk threads, default 4), ROUNDS (3),
# MODEL (completion-port, the default, or threads), PORT_THREADS (8), COLD_FILES (20000), and
# bench/common.sh's SERVER_CPUS, CLIENT_CPUS and WORKERS (pinning on a shared machine).
# Needs wrk, nginx, lighttpd (Debian's packages) and a C compiler.
set -euo pipefail
cd "$(dirname "$0")/.."
bench_tools="wrk nginx"
source bench/common.sh
bench_require lighttpd cc
head -c 4096 /dev/urandom > "$work/www/4k.bin"
head -c 1048576 /dev/urandom > "$work/www/1m.bin"
chmod 644 "$work/www/"*.bin
rounds=${ROUNDS:-3}
cold_files=${COLD_FILES:-20000}
for r in $(seq "$rounds"); do
    mkdir -p "$work/www/cold$r"
    python3 - "$work/www/cold$r" "$cold_files" <<'PY'
import os, sys
directory, count = sys.argv[1], int(sys.argv[2])
body = os.urandom(1024)
for i in range(count):
    with open(os.path.join(directory, f"f{i:05d}.txt"), "wb") as f:
        f.write(body)
PY
done
chmod -R a+rX "$work/www"
cc -O2 -pthread -o "$work/cold_fetch" bench/cold_fetch.c

# MODEL=threads serves from accept threads and pooled workers; the default is the
# completion-port model with PORT_THREADS port threads (8).
model=${MODEL:-completion-port}
port_threads=${PORT_THREADS:-8}
use_port=1
[ "$model" = threads ] && use_port=0

# start_all LOGS: the three servers on fresh ports, with (1) or without (0) access logs.
start_all() {
    portolan_port=$(free_port)
    nginx_port=$(free_port)
    lighttpd_port=$(free_port)
    local log_value="" nginx_log="" lighttpd_log=""
    if [ "$1" = 1 ]; then
        log_value="\"LogFile\"=\"$work/portolan-access.log\""
        nginx_log="access_log $work/nginx/access.log;"
        lighttpd_log="$work/lighttpd/access.log"
    fi
    rm -f "$work/registry.db"
    write_site_reg "$portolan_port" "$port_threads" "$use_port" "$log_value
[HKEY_LOCAL_MACHINE\\SOFTWARE\\Portolan\\Configuration\\HTTP\\Sites\\bench\\ContentTypes]
\"bin\"=\"application/octet-stream\""
    start_portolan "$work/bench.reg"
    start_nginx "$nginx_port" "$nginx_log"
    start_lighttpd "$lighttpd_port" "$lighttpd_log"
    for port in "$portolan_port" "$nginx_port" "$lighttpd_port"; do
        wait_for_url "http://127.0.0.1:$port/4k.bin"
    done
}

# print_row NAME: one table row from the caller's ours, nginx and lighttpd rounds and their CPU
# times per request (ours_cpu, nginx_cpu, lighttpd_cpu; bash lets a function read its caller's
# locals).
print_row() {
    local a b c
    a=$(median "${ours[@]}")
    b=$(median "${nginx[@]}")
    c=$(median "${lighttpd[@]}")
    printf '%-26s %12s %12s %12s %8s %8s %16s\n' "$1" "$a" "$b" "$c" "$(ratio "$a" "$b")" \
        "$(ratio "$a" "$c")" \
        "$(median "${ours_cpu[@]}") / $(median "${nginx_cpu[@]}") / $(median "${lighttpd_cpu[@]}")"
}

# run_case NAME FILE CLIENTS HEADER: the interleaved rounds and one line of the table.
run_case() {
    local ours=() nginx=() lighttpd=() ours_cpu=() nginx_cpu=() lighttpd_cpu=() got
    for _ in $(seq "$rounds"); do
        got=($(measure "http://127.0.0.1:$portolan_port/$2" "$3" "$4" "$portolan_pid"))
        ours+=("${got[0]}")
        ours_cpu+=("${got[1]}")
        got=($(measure "http://127.0.0.1:$nginx_port/$2" "$3" "$4" "$nginx_pid"))
        nginx+=("${got[0]}")
        nginx_cpu+=("${got[1]}")
        got=($(measure "http://127.0.0.1:$lighttpd_port/$2" "$3" "$4" "$lighttpd_pid"))
        lighttpd+=("${got[0]}")
        lighttpd_cpu+=("${got[1]}")
    done
    print_row "$1"
}

# cold_round PORT PID DIRECTORY: one cold fetch of the set, as "rate cpu-µs-per-request".
cold_round() {
    local before after rate
    before=$(cpu_ticks "$2")
    rate=$("${client_pin[@]}" "$work/cold_fetch" "$1" "$3" "$cold_files" "$connections")
    after=$(cpu_ticks "$2")
    echo "$rate $(cpu_us_per $((after - before)) "$cold_files")"
}

# run_cold_case NAME: round r fetches the set cold<r> from each server once, in turn.
run_cold_case() {
    local ours=() nginx=() lighttpd=() ours_cpu=() nginx_cpu=() lighttpd_cpu=() got
    for r in $(seq "$rounds"); do
        got=($(cold_round "$portolan_port" "$portolan_pid" "cold$r"))
        ours+=("${got[0]}")
        ours_cpu+=("${got[1]}")
        got=($(cold_round "$nginx_port" "$nginx_pid" "cold$r"))
        nginx+=("${got[0]}")
        nginx_cpu+=("${got[1]}")
        got=($(cold_round "$lighttpd_port" "$lighttpd_pid" "cold$r"))
        lighttpd+=("${got[0]}")
        lighttpd_cpu+=("${got[1]}")
    done
    print_row "$1"
}

echo "model: $model, $port_threads port threads; medians of $rounds interleaved rounds of ${duration}s"
printf '%-26s %12s %12s %12s %8s %8s %16s\n' case portolan nginx lighttpd /nginx /lighttpd \
    "CPU us/req P/N/L"
start_all 0
run_case "4 KB, 64 clients" 4k.bin 64 Keep-Alive
run_case "4 KB, 512 clients" 4k.bin 512 Keep-Alive
run_case "1 MB, 64 clients" 1m.bin 64 Keep-Alive
run_case "4 KB, new connections" 4k.bin 64 close
run_case "404, new connections" missing.bin 64 close
run_cold_case "1 KB cold files, once each"
stop_servers
start_all 1
run_case "4 KB, access log on" 4k.bin 64 Keep-Alive
