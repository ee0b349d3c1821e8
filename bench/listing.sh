#!/usr/bin/env bash
# Directory listings: a 500-entry directory listed by this server's built-in listing page, by
# nginx's autoindex and by lighttpd's directory listing (8 workers each), all on 127.0.0.1 with
# keep-alive, measured by wrk in the same run in ROUNDS interleaved rounds. Prints each one's
# median requests per second, the ratios, and the CPU time each server spent per request.
#
#   bench/listing.sh [BUILD_DIR]      (default: build-bench, configured here as a release build)
#
# Environment: DURATION (wrk seconds, default 10), THREADS (4), CONNECTIONS (64),
# PORT_THREADS (8), ROUNDS (3), SERVER_CPUS (the CPUs every server runs on, a taskset list,
# default 2-4; empty: not pinned), WRK_CPUS (wrk's, default 5-8). Needs wrk, nginx, lighttpd,
# taskset and curl (Debian's packages).
set -euo pipefail
cd "$(dirname "$0")/.."
bench_tools="wrk nginx lighttpd taskset"
source bench/common.sh
server_cpus=${SERVER_CPUS-2-4}
wrk_cpus=${WRK_CPUS:-5-8}
mkdir -p "$work/www/dir"
for i in $(seq -w 1 500); do
    head -c $((10#$i * 7)) /dev/zero > "$work/www/dir/entry-$i.txt"
done
chmod -R a+rX "$work/www"
portolan_port=$(free_port)
nginx_port=$(free_port)
lighttpd_port=$(free_port)
port_threads=${PORT_THREADS:-8}
rounds=${ROUNDS:-3}

# The servers start from this shell and keep its CPUs (lighttpd's and nginx's workers too);
# wrk runs on others.
if [ -n "$server_cpus" ]; then
    taskset -p -c "$server_cpus" $$ >/dev/null
    wrk() { taskset -c "$wrk_cpus" "$(type -P wrk)" "$@"; }
fi
write_site_reg "$portolan_port" "$port_threads" 1 '"DirectoryListing"=dword:00000001'
start_portolan "$work/bench.reg"
start_nginx "$nginx_port" "autoindex on;"
cat > "$work/lighttpd/listing.conf" <<CONF
server.modules = ( "mod_dirlisting", "mod_staticfile" )
server.document-root = "$work/www"
server.bind = "127.0.0.1"
server.port = $lighttpd_port
server.max-worker = 8
server.max-keep-alive-requests = 100000000
server.errorlog = "$work/lighttpd/error.log"
server.pid-file = "$work/lighttpd/lighttpd.pid"
dir-listing.activate = "enable"
CONF
run_lighttpd "$work/lighttpd/listing.conf"
for port in "$portolan_port" "$nginx_port" "$lighttpd_port"; do
    wait_for_url "http://127.0.0.1:$port/dir/"
done

ours=() nginx=() lighttpd=() ours_cpu=() nginx_cpu=() lighttpd_cpu=()
for _ in $(seq "$rounds"); do
    got=($(measure "http://127.0.0.1:$portolan_port/dir/" "$connections" Keep-Alive "$portolan_pid"))
    ours+=("${got[0]}")
    ours_cpu+=("${got[1]}")
    got=($(measure "http://127.0.0.1:$nginx_port/dir/" "$connections" Keep-Alive "$nginx_pid"))
    nginx+=("${got[0]}")
    nginx_cpu+=("${got[1]}")
    got=($(measure "http://127.0.0.1:$lighttpd_port/dir/" "$connections" Keep-Alive "$lighttpd_pid"))
    lighttpd+=("${got[0]}")
    lighttpd_cpu+=("${got[1]}")
done
a=$(median "${ours[@]}")
b=$(median "${nginx[@]}")
c=$(median "${lighttpd[@]}")
printf '%-20s %10s %10s %10s %7s %9s %20s\n' case portolan nginx lighttpd /nginx /lighttpd \
    "CPU us/req P/N/L"
printf '%-20s %10s %10s %10s %7s %9s %20s\n' "500-entry listing" "$a" "$b" "$c" \
    "$(ratio "$a" "$b")" "$(ratio "$a" "$c")" \
    "$(median "${ours_cpu[@]}") / $(median "${nginx_cpu[@]}") / $(median "${lighttpd_cpu[@]}")"
