# Shared steps of the wrk benchmarks: building portolan-serve, free loopback ports, starting this
# server, nginx and (start_lighttpd) lighttpd on a work directory, waiting for them, measuring
# (once, or the median of interleaved rounds), and cleaning up.
# Source it after `set -euo pipefail` and `cd` to the source tree; it sets source_dir, build,
# work, duration, threads and connections, and traps EXIT to stop the servers. Set before
# sourcing it: bench_tools, the programs the script needs besides curl (wrk for measure, the
# peers it starts; all are looked for before anything is built), and bench_benchmarks=ON to
# configure a new build tree with the Google Benchmark programs too.
# Pinning (for a shared machine): SERVER_CPUS (a taskset CPU list) runs every server on those
# CPUs, CLIENT_CPUS runs wrk and the other load clients on those; WORKERS sets nginx's and
# lighttpd's worker counts where a script takes the default (8).

source_dir=$(pwd)
build=${1:-build-bench}
duration=${DURATION:-10}
threads=${THREADS:-4}
connections=${CONNECTIONS:-64}
workers=${WORKERS:-8}
server_pin=()
client_pin=()
[ -n "${SERVER_CPUS:-}" ] && server_pin=(taskset -c "$SERVER_CPUS")
[ -n "${CLIENT_CPUS:-}" ] && client_pin=(taskset -c "$CLIENT_CPUS")

bench_require() {
    for tool in "$@"; do
        command -v "$tool" >/dev/null 2>&1 || [ -x "/usr/sbin/$tool" ] || {
            echo "$(basename "$0"): $tool is missing" >&2
            exit 1
        }
    done
}
bench_require curl ${bench_tools:-}
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
lighttpd_bin=$(command -v lighttpd || echo /usr/sbin/lighttpd)

# The server library, the registry tool and portolan-serve, as a release build.
if [ -f "$build/CMakeLists.txt" ]; then
    echo "$(basename "$0"): $build is a source tree; give a build directory (build-bench if none)" >&2
    exit 1
fi
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPORTOLAN_UI=OFF \
        -DPORTOLAN_TESTS=OFF -DPORTOLAN_BENCH="${bench_benchmarks:-OFF}" >/dev/null
fi
cmake --build "$build" --target portolan-serve portolan-reg >/dev/null

work=$(mktemp -d /tmp/portolan-bench-XXXXXX)
chmod 755 "$work"
mkdir -p "$work/www" "$work/nginx" "$work/lighttpd"
chmod 755 "$work/www"

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

portolan_pid=""
nginx_pid=""
lighttpd_pid=""
# A server's wait answers 143 for the stop signal; stop_servers ignores that, so the cleanup
# reaches every server and the work directory under set -e.
bench_cleanup() {
    stop_servers
    rm -rf "$work"
}
trap bench_cleanup EXIT

# write_site_reg PORT PORT_THREADS USE_COMPLETION_PORT [EXTRA_LINES]: the configuration of one
# HTTP site on 127.0.0.1:PORT serving $work/www, in $work/bench.reg. EXTRA_LINES (registry text)
# follow the site's key.
write_site_reg() {
    cat > "$work/bench.reg" <<REG
REGEDIT4

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Portolan\\Configuration]
"WorkerThreads"=dword:$(printf '%08x' "$2")

[HKEY_LOCAL_MACHINE\\SOFTWARE\\Portolan\\Configuration\\HTTP\\Sites\\bench]
"UseCompletionPort"=dword:$(printf '%08x' "$3")
"Port"=dword:$(printf '%08x' "$1")
"Address"=dword:0100007f
"ConnectionLimit"=dword:00000000
"Timeout"=dword:0000001e
"KeepAliveTimeout"=dword:0000001e
"DocumentRoot"="$work/www"
"SiteName"="bench"
${4:-}
REG
}

# start_portolan REGFILE: imports the configuration into a fresh registry and serves it.
start_portolan() {
    "$build/portolan-reg" --registry "$work/registry.db" import "$1"
    "${server_pin[@]}" "$build/bench/portolan-serve" --registry "$work/registry.db" --event-log "$work/events.log" \
        > "$work/serve.out" &
    portolan_pid=$!
}

# start_nginx PORT SERVER_BLOCK_LINES [WORKERS [HTTP_LINES [CONF_NAME]]]: WORKERS workers ($workers
# unless given), no access log, keep-alive, serving $work/www; HTTP_LINES go into the http block (an
# upstream, say); CONF_NAME names the configuration and pid files (nginx unless given).
start_nginx() {
    local user_line="" name=${5:-nginx}
    [ "$(id -u)" = 0 ] && user_line="user root root;"
    cat > "$work/nginx/$name.conf" <<CONF
$user_line
worker_processes ${3:-$workers};
pid $work/nginx/$name.pid;
error_log $work/nginx/$name-error.log;
events { worker_connections 4096; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_timeout 30;
    keepalive_requests 100000000;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    ${4:-}
    server {
        listen 127.0.0.1:$1;
        root $work/www;
        $2
    }
}
CONF
    ${NGINX_PREFIX:-} "${server_pin[@]}" "$nginx_bin" -p "$work/nginx" -c "$work/nginx/$name.conf" -g 'daemon off;' &
    nginx_pid=$!
}

# stop_servers: ends every server started so far (to start them again with other settings).
stop_servers() {
    for pid in "$portolan_pid" "$nginx_pid" "$lighttpd_pid"; do
        if [ -n "$pid" ]; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
    portolan_pid=""
    nginx_pid=""
    lighttpd_pid=""
    return 0
}

# start_lighttpd PORT [ACCESS_LOG]: $workers workers, keep-alive, serving $work/www; with ACCESS_LOG
# (a file name) its access log is on.
start_lighttpd() {
    local modules='"mod_staticfile"'
    local log_line=""
    if [ -n "${2:-}" ]; then
        modules='"mod_staticfile", "mod_accesslog"'
        log_line="accesslog.filename = \"$2\""
    fi
    cat > "$work/lighttpd/lighttpd.conf" <<CONF
server.modules = ( $modules )
server.document-root = "$work/www"
server.bind = "127.0.0.1"
server.port = $1
server.max-worker = $workers
server.max-fds = 16384
server.max-connections = 8192
server.max-keep-alive-requests = 100000000
server.max-keep-alive-idle = 30
server.errorlog = "$work/lighttpd/error.log"
server.pid-file = "$work/lighttpd/lighttpd.pid"
$log_line
CONF
    run_lighttpd "$work/lighttpd/lighttpd.conf"
}

# run_lighttpd CONF: lighttpd on a configuration of the script's own.
run_lighttpd() {
    # Its own session: with workers, lighttpd passes a stop signal to its whole process group.
    setsid "${server_pin[@]}" "$lighttpd_bin" -D -f "$1" &
    lighttpd_pid=$!
}

# wait_for_url URL [BYTES]: until it answers (with a body of BYTES bytes, when given), or fails
# the script after 10 s.
wait_for_url() {
    for _ in $(seq 100); do
        if [ -n "${2:-}" ]; then
            [ "$(curl -s "$1" | wc -c)" = "$2" ] && return 0
        else
            curl -s -o /dev/null "$1" && return 0
        fi
        sleep 0.1
    done
    echo "$(basename "$0"): nothing answers at $1" >&2
    exit 1
}

# measure URL [CONNECTIONS [CONNECTION_HEADER [PID]]]: wrk's requests per second, with
# keep-alive unless the header says "close" (a new connection per request). With PID, a second
# word follows: the CPU time the server PID (with its worker processes) spent per request, in µs.
# wrk runs on CLIENT_CPUS when set (client_pin; a script may set client_pin itself).
measure() {
    local before after out
    [ -n "${4:-}" ] && before=$(cpu_ticks "$4")
    out=$("${client_pin[@]}" wrk -t"$threads" -c"${2:-$connections}" -d"${duration}s" \
        -H "Connection: ${3:-Keep-Alive}" "$1")
    if [ -z "${4:-}" ]; then
        echo "$out" | awk '/Requests\/sec:/ { print $2 }'
        return 0
    fi
    after=$(cpu_ticks "$4")
    echo "$out" | awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" '
        / requests in / { n = $1 }
        /Requests\/sec:/ { r = $2 }
        END { printf "%s %.0f\n", r, (n > 0 ? t * 1e6 / hz / n : 0) }'
}

# cpu_ticks PID: the clock ticks of CPU time (user and system) PID and its child processes
# (nginx's and lighttpd's workers) have used so far.
cpu_ticks() {
    local total=0 pid ticks
    for pid in "$1" $(pgrep -P "$1" || true); do
        ticks=$(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null || echo 0)
        total=$((total + ticks))
    done
    echo "$total"
}

# cpu_us_per TICKS REQUESTS: µs of CPU time per request.
cpu_us_per() {
    awk -v t="$1" -v n="$2" -v hz="$(getconf CLK_TCK)" \
        'BEGIN { printf "%.0f", (n > 0 ? t * 1e6 / hz / n : 0) }'
}

# median VALUES...: the middle one (the lower middle of an even count).
median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'
}
