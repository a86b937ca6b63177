#!/bin/sh
# Runs a command against a throwaway PostgreSQL cluster: initdb into a new
# temporary folder, a server that listens on a Unix socket in that folder
# only, the connection string in KIV_PG, and the cluster stopped and removed
# when the command ends, whether it passes, fails or is interrupted. A server
# that cannot start fails the run (no test is skipped for want of it).
#
#   sh tests/pg/with_server.sh ./build/tests/pg_tests
#
# initdb and postgres refuse to run as root: as root, the cluster belongs to
# the user "nobody".
set -eu
bin="${PG_BIN:-}"
if [ -z "$bin" ]; then
    for d in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -t/ -k5 -n -r); do
        if [ -x "$d/initdb" ]; then bin="$d"; break; fi
    done
fi
if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
    echo "with_server: no PostgreSQL server binaries (initdb) under /usr/lib/postgresql: install postgresql (tools/setup.sh)" >&2
    exit 1
fi
dir=$(mktemp -d /tmp/kiv-pg-XXXXXX)
chmod 755 "$dir"
mkdir "$dir/data" "$dir/socket"
as=""
if [ "$(id -u)" -eq 0 ]; then
    chown nobody "$dir/data" "$dir/socket"
    as="runuser -u nobody --"
fi
stop() {
    status=$?
    trap - EXIT INT TERM
    $as "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
    rm -rf "$dir"
    exit $status
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
if ! $as "$bin/initdb" -D "$dir/data" -A trust -U kiv -E UTF8 --locale=C --no-sync >"$dir/initdb.log" 2>&1; then
    cat "$dir/initdb.log" >&2
    echo "with_server: initdb failed" >&2
    exit 1
fi
if ! $as "$bin/pg_ctl" -D "$dir/data" -w -t 60 -l "$dir/data/server.log" \
        -o "-c listen_addresses='' -c unix_socket_directories='$dir/socket' -c fsync=off -c full_page_writes=off" \
        start >/dev/null; then
    cat "$dir/data/server.log" >&2 || true
    echo "with_server: the server did not start" >&2
    exit 1
fi
KIV_PG="host=$dir/socket dbname=postgres user=kiv"
export KIV_PG
"$@"
