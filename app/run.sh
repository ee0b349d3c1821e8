#!/usr/bin/env bash
# Runs the program from a build tree on its default configuration.
#
#   bash app/run.sh [BUILD_DIR [PROGRAM ARGUMENTS...]]
#
# On the first run (an empty registry) it imports examples/default.reg, with the absolute path
# of the example site (examples/www) filled in, before the program starts. A --registry PATH
# among the program's arguments is used for the import too. Without a display the program runs
# offscreen; Ctrl-C stops the server cleanly and ends the program.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if [ $# -gt 0 ]; then
    shift
fi
root=$(pwd)
reg_tool="$build/portolan-reg"
program="$build/portolan"

if [ ! -x "$program" ]; then
    echo "run: $program was not built (the windowed program needs Qt 6: make deps)" >&2
    exit 1
fi

# The registry the program will use, for portolan-reg as well.
reg_args=()
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
    case "${args[i]}" in
        --registry) reg_args=(--registry "${args[i + 1]:-}") ;;
        --registry=*) reg_args=("${args[i]}") ;;
    esac
done

existing=$("$reg_tool" "${reg_args[@]}" export 'HKEY_LOCAL_MACHINE\SOFTWARE\Portolan' 2>/dev/null |
    grep -v '^REGEDIT4' | grep -v '^$' || true)
if [ -z "$existing" ]; then
    tmp=$(mktemp)
    # The path as a REGEDIT4 string (backslash and quote escaped), then escaped for sed.
    www=$(printf '%s' "$root/examples/www" | sed -e 's/[\\"]/\\&/g' -e 's/[\\&|]/\\&/g')
    sed "s|@WWW_ROOT@|$www|g" examples/default.reg > "$tmp"
    status=0
    "$reg_tool" "${reg_args[@]}" import "$tmp" || status=$?
    rm -f "$tmp"
    if [ "$status" -ne 0 ]; then
        echo "run: the default configuration could not be imported" >&2
        exit "$status"
    fi
    echo "run: imported the default configuration (site on http://127.0.0.1:8080/, chat on http://127.0.0.1:8000/enter)"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    export QT_QPA_PLATFORM=offscreen
    echo "run: no display: the program runs offscreen; Ctrl-C stops it"
fi
exec "$program" "$@"
