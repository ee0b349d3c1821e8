#!/usr/bin/env bash
# Sets up the example configuration on a registry, as `make run` does on its first run.
#
#   bash app/example_setup.sh BUILD_DIR REGISTRY_PATH
#
# When the registry holds no configuration yet, imports examples/default.reg with its
# placeholders filled in: @WWW_ROOT@ (examples/www), @DATA_DIR@ (the data directory, "example"
# beside the registry) and the ports. PORTOLAN_EXAMPLE_PORTS="SITE CHAT PROXY" names the ports
# (default "8080 8000 8081"); the tests pass free ones. Then, whether it imported or not, makes
# what the example site needs in the data directory when it is missing: the query page's
# SQLite database (examples/data/harbours.sql) and odbc.ini, the user data-source file naming
# it as "portolan-example" (the program finds it through ODBCINI), and the proxy's cache
# directory. Prints the data directory's path as its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
registry=$2
root=$(pwd)
read -r site_port chat_port proxy_port <<< "${PORTOLAN_EXAMPLE_PORTS:-8080 8000 8081}"
data=$(dirname "$registry")/example
sqlite_driver=/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so

mkdir -p "$data/proxy-cache"
# CGI programs run as an unprivileged account when the server runs as root; the guest book is
# written by the server itself.
chmod 755 "$data"

existing=$("$build/portolan-reg" --registry "$registry" export 'HKEY_LOCAL_MACHINE\SOFTWARE\Portolan' \
    2> /dev/null | grep -v '^REGEDIT4' | grep -v '^$' || true)
if [ -z "$existing" ]; then
    # A path as a REGEDIT4 string (backslash and quote escaped), then escaped for sed.
    quote() { printf '%s' "$1" | sed -e 's/[\\"]/\\&/g' -e 's/[\\&|]/\\&/g'; }
    tmp=$(mktemp)
    sed -e "s|@WWW_ROOT@|$(quote "$root/examples/www")|g" \
        -e "s|@DATA_DIR@|$(quote "$data")|g" \
        -e "s|@SITE_PORT@|$(printf '%08x' "$site_port")|g" \
        -e "s|@CHAT_PORT@|$(printf '%08x' "$chat_port")|g" \
        -e "s|@PROXY_PORT@|$(printf '%08x' "$proxy_port")|g" \
        examples/default.reg > "$tmp"
    status=0
    "$build/portolan-reg" --registry "$registry" import "$tmp" || status=$?
    rm -f "$tmp"
    if [ "$status" -ne 0 ]; then
        echo "example: the default configuration could not be imported" >&2
        exit "$status"
    fi
    echo "example: imported the default configuration (site on http://127.0.0.1:$site_port/," \
        "chat on http://127.0.0.1:$chat_port/enter, proxy on 127.0.0.1:$proxy_port)" >&2
fi

if [ ! -f "$data/example.db" ]; then
    if command -v sqlite3 > /dev/null; then
        sqlite3 "$data/example.db" < examples/data/harbours.sql
    else
        echo "example: no sqlite3 command (make deps-run installs it): the query page has no data" >&2
    fi
fi
if [ ! -f "$data/odbc.ini" ]; then
    printf '[portolan-example]\nDriver=%s\nDatabase=%s\n' "$sqlite_driver" "$data/example.db" \
        > "$data/odbc.ini"
fi
echo "$data"
