#!/usr/bin/env bash
# Directory listings: a 500-entry directory listed by this server's built-in listing page and by
# nginx's autoindex (8 workers), both on 127.0.0.1 with keep-alive, measured by wrk in the same
# run. Prints requests per second of each and their ratio.
#
#   bench/listing.sh [BUILD_DIR]      (default: build-bench, configured here as a release build)
#
# Environment: DURATION (wrk seconds, default 10), THREADS (4), CONNECTIONS (64),
# PORT_THREADS (8). Needs wrk, nginx and curl (Debian's packages).
set -euo pipefail
cd "$(dirname "$0")/.."
bench_tools="wrk nginx"
source bench/common.sh
mkdir -p "$work/www/dir"
for i in $(seq -w 1 500); do
    head -c $((10#$i * 7)) /dev/zero > "$work/www/dir/entry-$i.txt"
done
chmod -R a+rX "$work/www"
portolan_port=$(free_port)
nginx_port=$(free_port)
port_threads=${PORT_THREADS:-8}

write_site_reg "$portolan_port" "$port_threads" 1 '"DirectoryListing"=dword:00000001'
start_portolan "$work/bench.reg"
start_nginx "$nginx_port" "autoindex on;"
wait_for_url "http://127.0.0.1:$portolan_port/dir/"
wait_for_url "http://127.0.0.1:$nginx_port/dir/"

ours=$(measure "http://127.0.0.1:$portolan_port/dir/")
theirs=$(measure "http://127.0.0.1:$nginx_port/dir/")
printf '%-22s %16s %16s %8s\n' case portolan-req/s nginx-req/s ratio
printf '%-22s %16s %16s %8s\n' "500-entry listing" "$ours" "$theirs" "$(ratio "$ours" "$theirs")"
