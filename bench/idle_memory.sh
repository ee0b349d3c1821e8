#!/usr/bin/env bash
# Memory per idle keep-alive connection: CONNECTIONS clients (default 10000) each make one
# kept-alive request for a small file and then stay connected without a word; the server's
# resident memory (VmRSS from /proc) is read before they connect and once they are all idle, and
# the difference per connection is printed; then they all close, and 5 s later the resident
# memory is read again: before the burst, at its peak and after it. Targets in the
# completion-port model: at most 3 KB per idle connection, and after the close within 20 % of
# the memory before.
#
#   bench/idle_memory.sh [BUILD_DIR]      (default: build-bench, configured as a release build)
#
# Environment: CONNECTIONS (10000), MODEL (completion-port, the default, or threads),
# PORT_THREADS (8), ROUNDS (1: each round opens the connections again and prints its line),
# WITH_NGINX (1: nginx, 8 workers, measured the same way, its workers' memory summed).
set -euo pipefail
cd "$(dirname "$0")/.."
n=${CONNECTIONS:-10000}
# Every client socket and every server socket is a descriptor of this shell's children.
ulimit -n $((n * 2 + 1024)) 2>/dev/null || ulimit -n "$(ulimit -Hn)"
if [ "${WITH_NGINX:-0}" = 1 ]; then
    bench_tools=nginx
fi
source bench/common.sh
printf 'idle\n' > "$work/www/small.txt"
chmod 644 "$work/www/small.txt"
model=${MODEL:-completion-port}
port_threads=${PORT_THREADS:-8}
rounds=${ROUNDS:-1}
use_port=1
[ "$model" = threads ] && use_port=0

portolan_port=$(free_port)
write_site_reg "$portolan_port" "$port_threads" "$use_port" '"KeepAliveTimeout"=dword:00000e10
"Timeout"=dword:00000e10'
start_portolan "$work/bench.reg"
wait_for_url "http://127.0.0.1:$portolan_port/small.txt"
pids="$portolan_pid"
if [ "${WITH_NGINX:-0}" = 1 ]; then
    nginx_port=$(free_port)
    start_nginx "$nginx_port" ""
    wait_for_url "http://127.0.0.1:$nginx_port/small.txt"
fi

# idle_clients PORT PIDS: opens the connections, prints KB per idle connection for PIDS.
idle_clients() {
    python3 - "$1" "$n" "$2" <<'PY'
import os, selectors, socket, sys, time

port, count, pids = int(sys.argv[1]), int(sys.argv[2]), [int(p) for p in sys.argv[3].split(",")]

def rss_kb():
    """The resident memory of the server: its process, or nginx's master and workers."""
    total = 0
    for pid in pids:
        children = [pid]
        try:
            with open(f"/proc/{pid}/task/{pid}/children") as f:
                children += [int(c) for c in f.read().split()]
        except OSError:
            pass
        for p in children:
            with open(f"/proc/{p}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
    return total

request = b"GET /small.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n"

def answered(data):
    head, sep, body = data.partition(b"\r\n\r\n")
    if not sep:
        return False
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            return len(body) >= int(line.split(b":")[1])
    return False

# Warm the server with one round of connections that close again, so that what it keeps
# whatever the number of connections (pools, caches, thread stacks) is in the baseline.
def open_batch(socks, size):
    sel = selectors.DefaultSelector()
    batch = []
    for _ in range(size):
        s = socket.create_connection(("127.0.0.1", port))
        s.setblocking(False)
        s.send(request)
        batch.append(s)
        sel.register(s, selectors.EVENT_READ, [s, b""])
    left = len(batch)
    deadline = time.monotonic() + 60
    while left and time.monotonic() < deadline:
        for key, _ in sel.select(timeout=1):
            entry = key.data
            chunk = entry[0].recv(65536)
            entry[1] += chunk
            if not chunk or answered(entry[1]):
                sel.unregister(entry[0])
                left -= 1
                if not chunk:
                    sys.exit("a connection was closed before its answer")
    sel.close()
    if left:
        sys.exit(f"{left} connections had no answer")
    socks.extend(batch)

warm = []
for _ in range(4):
    open_batch(warm, 200)
for s in warm:
    s.close()
time.sleep(1.5)
before = rss_kb()
socks = []
while len(socks) < count:
    open_batch(socks, min(200, count - len(socks)))
time.sleep(3)  # the last answers leave, the fibers park and give back their idle stack pages
after = rss_kb()
for s in socks:
    s.close()
time.sleep(5)  # the fibers beyond the pool's reserve end, the freed heap is given back
closed = rss_kb()
print(f"{count} idle connections: {before} KB before, {after} KB at the peak, "
      f"{(after - before) / count:.2f} KB per connection; {closed} KB 5 s after they closed "
      f"({(closed - before) * 100 / before:+.0f} %)")
PY
}

echo "model: $model, $port_threads port threads"
for _ in $(seq "$rounds"); do
    printf 'portolan: '
    idle_clients "$portolan_port" "$portolan_pid"
    sleep 1
    if [ "${WITH_NGINX:-0}" = 1 ]; then
        printf 'nginx:    '
        idle_clients "$nginx_port" "$nginx_pid"
        sleep 1
    fi
done
