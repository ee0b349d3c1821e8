#!/usr/bin/env bash
# The chat's real-browser test under ctest: serves the example chat (examples/default.reg, set
# up as `make run` sets it up) from a temporary registry on free loopback ports with
# portolan-serve, then runs chat_live_view.mjs against it in Debian's firefox-esr.
#
#   chat_live_view.sh BUILD_DIR
#
# Exits 77 (skipped) with a message when firefox-esr, node or puppeteer-core (make deps) is
# missing; it never downloads a browser. The screenshot stays in BUILD_DIR/chat_live_view.png.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)

firefox=${FIREFOX:-/usr/bin/firefox-esr}
if [ ! -x "$firefox" ]; then
    echo "SKIP: firefox-esr is not installed (make deps installs it)"
    exit 77
fi
if ! command -v node > /dev/null; then
    echo "SKIP: node is not installed (make deps installs it)"
    exit 77
fi
if [ ! -d "$here/node_modules/puppeteer-core" ]; then
    echo "SKIP: puppeteer-core is not installed in tests/browser (make deps installs it)"
    exit 77
fi

work=$(mktemp -d)
server=""
cleanup() {
    if [ -n "$server" ]; then
        kill "$server" 2> /dev/null || true
        wait "$server" 2> /dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# Free loopback ports for the example's chat, site and proxy.
read -r chat_port site_port proxy_port < <(python3 -c '
import socket
s = [socket.socket() for _ in range(3)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')
PORTOLAN_EXAMPLE_PORTS="$site_port $chat_port $proxy_port" \
    bash "$root/app/example_setup.sh" "$build" "$work/registry.db" > /dev/null
"$build/bench/portolan-serve" --registry "$work/registry.db" --event-log "$work/events.log" \
    > "$work/serve.out" 2>&1 &
server=$!
for _ in $(seq 100); do
    grep -q "listening $chat_port" "$work/serve.out" 2> /dev/null && break
    sleep 0.1
done
if ! grep -q "listening $chat_port" "$work/serve.out"; then
    echo "the server did not start:"
    cat "$work/serve.out"
    exit 1
fi
export HOME="$work"  # the browser's profile and caches stay in the temporary directory
FIREFOX="$firefox" node "$here/chat_live_view.mjs" "http://127.0.0.1:$chat_port" \
    "$build/chat_live_view.png"
