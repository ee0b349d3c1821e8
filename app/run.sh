#!/usr/bin/env bash
# Runs the program from a build tree on its default configuration.
#
#   bash app/run.sh [BUILD_DIR [PROGRAM ARGUMENTS...]]
#
# On the first run (an empty registry) it imports the example configuration, examples/default.reg
# (app/example_setup.sh), and makes the example's data beside the registry before the program
# starts. A --registry PATH among the program's arguments is used for the set-up too. Without a
# display the program runs offscreen; Ctrl-C stops the server cleanly and ends the program.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
if [ $# -gt 0 ]; then
    shift
fi
program="$build/portolan"

if [ ! -x "$program" ]; then
    echo "run: $program was not built (the windowed program needs Qt 6: make deps-run)" >&2
    exit 1
fi

# The registry the program will use, for the example's set-up as well: the program's own choice
# (--registry, else PORTOLAN_REGISTRY, else the account's default).
registry=""
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
    case "${args[i]}" in
        --registry) registry=${args[i + 1]:-} ;;
        --registry=*) registry=${args[i]#--registry=} ;;
    esac
done
if [ -z "$registry" ]; then
    if [ -n "${PORTOLAN_REGISTRY:-}" ]; then
        registry=$PORTOLAN_REGISTRY
    elif [ "$(id -u)" = 0 ]; then
        registry=/var/lib/portolan/registry.db
    else
        registry=${XDG_STATE_HOME:-$HOME/.local/state}/portolan/registry.db
    fi
fi
mkdir -p "$(dirname "$registry")"

# The example configuration on the first run, and its data source and files on every run.
data=$(bash app/example_setup.sh "$build" "$registry" | tail -n 1)
# The query page's data source: a user data-source file beside the registry, unless the caller
# names another one.
export ODBCINI=${ODBCINI:-$data/odbc.ini}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    export QT_QPA_PLATFORM=offscreen
    echo "run: no display: the program runs offscreen; Ctrl-C stops it"
fi
exec "$program" "$@"
