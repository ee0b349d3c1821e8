#!/usr/bin/env bash
# Chat live pages at scale: PAGES live pages (default 1000) on one chat service on 127.0.0.1 in
# the completion-port model; after one post, the time until every page has its new part (the
# throttle pause of 2 to 3 s included; target: within 3.5 s), and the server's resident memory
# per live page, 1 s after its first part and 3 s after, when it waits with its stack trimmed
# (target: at most 8 KB).
#
#   bench/chat.sh [BUILD_DIR]      (default: build, which must hold portolan-serve)
#
# Environment: PAGES (default 1000), PORT_THREADS (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
pages=${PAGES:-1000}
port_threads=${PORT_THREADS:-4}
ulimit -n $((pages * 2 + 256)) 2>/dev/null || ulimit -n hard

work=$(mktemp -d)
server=""
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/chat.reg" <<REG
REGEDIT4

[HKEY_LOCAL_MACHINE\SOFTWARE\Portolan\Configuration]
"WorkerThreads"=dword:$(printf '%08x' "$port_threads")

[HKEY_LOCAL_MACHINE\SOFTWARE\Portolan\Configuration\Chat\Services\Bench]
"ServiceName"="Bench"
"Port"=dword:$(printf '%08x' "$port")
"Address"=dword:0100007f
"Enabled"=dword:00000001
"ConnectionLimit"=dword:00000000
"UseCompletionPort"=dword:00000001
"PendingAccepts"=dword:00000040
"MessageLimit"=dword:00000032
"PushDuration"=dword:0000012c
REG
"$build/portolan-reg" --registry "$work/registry.db" import "$work/chat.reg"
"$build/bench/portolan-serve" --registry "$work/registry.db" --event-log "$work/events.log" \
    >"$work/serve.out" 2>&1 &
server=$!
for _ in $(seq 100); do
    grep -q "listening $port" "$work/serve.out" 2>/dev/null && break
    sleep 0.1
done

python3 - "$port" "$pages" "$server" <<'PY'
import selectors, socket, sys, time

port, pages, pid = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
boundary = b"\r\n--ChatPushBoundary\r\n"

def rss_kb():
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])

def drain(conns, wanted, limit):
    """Reads until every connection has seen `wanted` boundaries; the seconds it took."""
    sel = selectors.DefaultSelector()
    for c in conns:
        if c["count"] < wanted:
            sel.register(c["sock"], selectors.EVENT_READ, c)
    start, left = time.monotonic(), sum(1 for c in conns if c["count"] < wanted)
    while left and time.monotonic() - start < limit:
        for key, _ in sel.select(timeout=0.5):
            c = key.data
            data = c["sock"].recv(65536)
            c["buf"] += data
            c["count"] = c["buf"].count(boundary)
            if not data or c["count"] >= wanted:
                sel.unregister(c["sock"])
                left -= 1
    sel.close()
    return time.monotonic() - start, left

rss_before = rss_kb()
conns = []
for i in range(pages):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(f"GET /live?name=r{i}&push=1&count=6 HTTP/1.0\r\n\r\n".encode())
    conns.append({"sock": s, "buf": b"", "count": 0})
# The head's boundary and the first part's.
_, left = drain(conns, 2, 60)
if left:
    sys.exit(f"chat.sh: {left} pages got no first part")
time.sleep(1)
rss_early = rss_kb()
# A waiting page's fiber gives back its idle stack pages once it has waited a second (the port
# thread looks four times a second): the steady state is what a page waiting for its next
# message holds.
time.sleep(2)
rss_live = rss_kb()
post = socket.create_connection(("127.0.0.1", port))
body = b"text=hello+everyone"
post.sendall(b"POST /post?name=poster HTTP/1.0\r\nContent-Length: %d\r\n\r\n%s" % (len(body), body))
seconds, left = drain(conns, 3, 30)
print("| live pages | until every page has the new part | resident memory per live page "
      "(1 s after its part) | (3 s after, waiting) |")
print("|---|---|---|---|")
print(f"| {pages} | {seconds:.2f} s{' (' + str(left) + ' missing)' if left else ''} | "
      f"{(rss_early - rss_before) / pages:.1f} KB | {(rss_live - rss_before) / pages:.1f} KB |")
for c in conns:
    c["sock"].close()
PY
