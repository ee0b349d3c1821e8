#!/usr/bin/env bash
# CGI throughput: this server against lighttpd with mod_cgi (its default single process), both
# on 127.0.0.1 without access logs, running the same trivial compiled CGI program (a 100-byte
# body) for every request; wrk with "Connection: close". As root both run the program as
# nobody. Prints requests per second of each and their ratio.
#
#   bench/cgi.sh [BUILD_DIR]       (default: build-bench, configured here as a release build)
#
# Environment: DURATION (wrk seconds, default 10), THREADS (wrk threads, default 4),
# CONNECTIONS (default 64), MODEL (completion-port, the default, or threads), PORT_THREADS (8).
# Needs wrk, lighttpd and a C compiler (Debian's packages).
set -euo pipefail
cd "$(dirname "$0")/.."
bench_tools="wrk lighttpd cc"
source bench/common.sh

# ---- the program and the two configurations ------------------------------------------------------
cc -O2 -o "$work/www/hello.cgi" "$source_dir/bench/cgi_hello.c"
chmod 755 "$work/www/hello.cgi"
portolan_port=$(free_port)
lighttpd_port=$(free_port)

model=${MODEL:-completion-port}
port_threads=${PORT_THREADS:-8}
use_port=1
[ "$model" = threads ] && use_port=0

write_site_reg "$portolan_port" "$port_threads" "$use_port" "
[HKEY_LOCAL_MACHINE\\SOFTWARE\\Portolan\\Configuration\\HTTP\\Sites\\bench\\Records\\cgi]
\"Runner\"=dword:00000000
\"RunAlways\"=dword:00000001"

user_lines=""
if [ "$(id -u)" = 0 ]; then
    user_lines="server.username = \"nobody\"
server.groupname = \"$(id -gn nobody)\""
fi
cat > "$work/lighttpd/cgi.conf" <<CONF
server.document-root = "$work/www"
server.bind = "127.0.0.1"
server.port = $lighttpd_port
server.pid-file = "$work/lighttpd/lighttpd.pid"
server.errorlog = "$work/lighttpd/error.log"
server.modules = ( "mod_cgi" )
cgi.assign = ( ".cgi" => "" )
$user_lines
CONF
chmod 777 "$work/lighttpd"

start_portolan "$work/bench.reg"
run_lighttpd "$work/lighttpd/cgi.conf"
for port in "$portolan_port" "$lighttpd_port"; do
    wait_for_url "http://127.0.0.1:$port/hello.cgi" 100
done

echo "model: $model"
printf '%-10s %16s %16s %8s\n' program portolan-req/s lighttpd-req/s ratio
ours=$(measure "http://127.0.0.1:$portolan_port/hello.cgi" "$connections" close)
theirs=$(measure "http://127.0.0.1:$lighttpd_port/hello.cgi" "$connections" close)
printf '%-10s %16s %16s %8s\n' hello.cgi "$ours" "$theirs" "$(ratio "$ours" "$theirs")"
