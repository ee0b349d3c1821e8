#!/usr/bin/env bash
# Runs the program from a build tree on its default configuration.
# On the first run (an empty registry) it imports examples/default.reg, with the path of the
# example site filled in, before the program starts.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
root=$(pwd)
reg_tool="$build/portolan-reg"
program="$build/portolan"

if [ ! -x "$program" ]; then
    echo "run: $program was not built (the windowed program needs Qt 6: make deps)" >&2
    exit 1
fi

if [ -z "$("$reg_tool" export 'HKEY_LOCAL_MACHINE\SOFTWARE\Portolan' 2>/dev/null | grep -v '^REGEDIT4' | grep -v '^$' || true)" ]; then
    tmp=$(mktemp)
    trap 'rm -f "$tmp"' EXIT
    sed "s|@WWW_ROOT@|$root/examples/www|g" examples/default.reg > "$tmp"
    "$reg_tool" import "$tmp"
    echo "run: imported the default configuration (site on http://127.0.0.1:8080/)"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    export QT_QPA_PLATFORM=offscreen
fi
exec "$program" "$@"
