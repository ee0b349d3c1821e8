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
source bench/common.sh
head -c 4096 /dev/urandom > "$work/www/4k.bin"
head -c 1048576 /dev/urandom > "$work/www/1m.bin"
chmod 644 "$work/www/"*.bin
portolan_port=$(free_port)
nginx_port=$(free_port)

# MODEL=threads serves from accept threads and pooled workers; the default is the
# completion-port model with PORT_THREADS port threads (8).
model=${MODEL:-completion-port}
port_threads=${PORT_THREADS:-8}
use_port=1
[ "$model" = threads ] && use_port=0

write_site_reg "$portolan_port" "$port_threads" "$use_port" '
[HKEY_LOCAL_MACHINE\SOFTWARE\Portolan\Configuration\HTTP\Sites\bench\ContentTypes]
"bin"="application/octet-stream"'
start_portolan "$work/bench.reg"
start_nginx "$nginx_port" ""
wait_for_url "http://127.0.0.1:$portolan_port/4k.bin"
wait_for_url "http://127.0.0.1:$nginx_port/4k.bin"

echo "model: $model"
printf '%-8s %16s %16s %8s\n' file portolan-req/s nginx-req/s ratio
for file in 4k.bin 1m.bin; do
    ours=$(measure "http://127.0.0.1:$portolan_port/$file")
    theirs=$(measure "http://127.0.0.1:$nginx_port/$file")
    printf '%-8s %16s %16s %8s\n' "$file" "$ours" "$theirs" "$(ratio "$ours" "$theirs")"
done
