#!/usr/bin/env bash
# A private PostgreSQL primary with a streaming standby, for the failover
# tests.
#
#   pg-test-cluster.sh start DIR            make and start both (idempotent)
#   pg-test-cluster.sh stop DIR             stop both at once, remove their files
#   pg-test-cluster.sh stop-primary DIR     stop the primary hard (immediate)
#   pg-test-cluster.sh restart-primary DIR  restart the primary (fast)
#   pg-test-cluster.sh promote DIR          make the standby the primary
#
# Both servers live in one private folder under /tmp owned by the server's
# user, listen on 127.0.0.1 only, each on a free port, and let in the role
# tarv_test (which may also stream WAL) with a password made anew for every
# start.  The standby is made with pg_basebackup and streams from the
# primary; the primary commits synchronously to it (remote_apply, set on
# the primary's command line, so the standby does not inherit it), so that
# every commit the primary confirmed is on the standby and visible there.
# What a client needs goes to DIR/cluster.env (mode 0600).  The clusters
# are small and unsynced (fsync off): they are made for a few seconds of
# tests.  Exits 77 when no server binaries are installed.  Runs the servers
# as the user "postgres" when started as root.
set -euo pipefail

usage() { echo "usage: $0 start|stop|stop-primary|restart-primary|promote DIR" >&2; exit 2; }
[ $# -eq 2 ] || usage
action=$1
state=$2
if [ "$action" = stop ] && [ ! -d "$state" ]; then exit 0; fi
mkdir -p "$state"
state=$(cd "$state" && pwd)
# One action at a time on a folder: a stop that comes while a start is
# still going (its test was killed) waits for it, and then stops what it
# made.
exec 9>>"$state/lock"
flock 9
ROLE=tarv_test
DB=tarv_test

find_bin() {
  local d
  for d in ${TARV_PG_BIN:-} /usr/lib/postgresql/15/bin $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -rV); do
    if [ -x "$d/initdb" ] && [ -x "$d/pg_ctl" ] && [ -x "$d/pg_basebackup" ]; then
      echo "$d"; return 0
    fi
  done
  return 1
}

server_user=$(id -un)
if [ "$(id -u)" -eq 0 ]; then
  server_user=postgres
  id "$server_user" >/dev/null 2>&1 ||
    useradd --system --no-create-home --shell /usr/sbin/nologin "$server_user"
fi
# Runs a command as the servers' user, without the lock (fd 9), which a
# server would otherwise hold for as long as it runs.
as_server() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u "$server_user" -- "$@" 9>&-; else "$@" 9>&-; fi
}

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() {
  local p
  for _ in $(seq 40); do
    p=$((20000 + RANDOM % 40000))
    port_in_use "$p" || { echo "$p"; return 0; }
  done
  return 1
}

load_state() {
  [ -f "$state/state" ] || return 1
  # shellcheck disable=SC1091
  . "$state/state"
}

# pg_ctl on one of the two data folders, with that server's options.
ctl() {
  local which=$1; shift
  local data port
  if [ "$which" = primary ]; then
    data=$top/primary port=$primary_port
  else
    data=$top/standby port=$standby_port
  fi
  as_server "$bin/pg_ctl" -D "$data" -l "$top/$which.log" -w -t 60 \
    -o "-p $port -c listen_addresses=127.0.0.1 -c unix_socket_directories=$top -c fsync=off" \
    "$@" >/dev/null
}

save_state() {
  cat >"$state/state" <<STATE
bin='$bin'
top='$top'
primary_port='$primary_port'
standby_port='$standby_port'
STATE
}

# Starts one server on a port that is free, trying again on another when
# a server of someone else took it in between.
start_on_free_port() {
  local which=$1 tries=0
  while :; do
    tries=$((tries + 1))
    if [ "$which" = primary ]; then primary_port=$(free_port); else standby_port=$(free_port); fi
    [ "$primary_port" != "$standby_port" ] || continue
    save_state
    ctl "$which" start 2>>"$top/$which.start" && return 0
    [ $tries -lt 10 ] || { echo "pg-test-cluster: the $which did not start, see $top/$which.log" >&2; exit 1; }
  done
}

do_stop() {
  if load_state; then
    for d in "$top/standby" "$top/primary"; do
      if [ -f "$d/postmaster.pid" ]; then
        as_server "$bin/pg_ctl" -D "$d" -m immediate -w stop >/dev/null 2>&1 || true
      fi
    done
    rm -rf "$top"
  fi
  rm -f "$state/state" "$state/cluster.env" "$state/lock"
  rmdir "$state" 2>/dev/null || true
}

do_start() {
  if load_state && [ -f "$top/primary/postmaster.pid" ]; then return 0; fi
  do_stop
  mkdir -p "$state"
  exec 9>>"$state/lock"
  flock 9
  # A start that fails half way leaves nothing running and nothing behind.
  trap do_stop EXIT
  bin=$(find_bin) || { echo "pg-test-cluster: no PostgreSQL server binaries" >&2; exit 77; }
  umask 077
  top=$(mktemp -d /tmp/tarv-pgc.XXXXXX)
  [ "$(id -u)" -eq 0 ] && chown "$server_user" "$top"
  chmod 0700 "$top"
  primary_port=
  standby_port=
  save_state
  local raw password
  raw=$(head -c 512 /dev/urandom | LC_ALL=C tr -dc 'A-Za-z0-9')
  password=${raw:0:24}
  as_server "$bin/initdb" -D "$top/primary" -U postgres -A trust --auth-host=scram-sha-256 \
    -E UTF8 --locale=C.UTF-8 -N >"$top/initdb.log" 2>&1 ||
    { echo "pg-test-cluster: initdb failed, see $top/initdb.log" >&2; exit 1; }
  cat >"$top/primary/pg_hba.conf" <<HBA
local all postgres trust
host  all postgres 127.0.0.1/32 reject
host  all all 127.0.0.1/32 scram-sha-256
host  replication $ROLE 127.0.0.1/32 scram-sha-256
HBA
  cat >>"$top/primary/postgresql.conf" <<CONF
shared_buffers = 16MB
max_wal_senders = 4
wal_keep_size = 64MB
wal_retrieve_retry_interval = 200ms
CONF
  start_on_free_port primary
  as_server "$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$top" -p "$primary_port" -U postgres \
    -d postgres >/dev/null <<SQL
CREATE ROLE $ROLE LOGIN REPLICATION CREATEROLE PASSWORD '$password';
CREATE DATABASE $DB OWNER $ROLE;
SQL
  # The password reaches pg_basebackup through a file of its own.
  local pass="$top/pgpass"
  echo "127.0.0.1:$primary_port:*:$ROLE:$password" >"$pass"
  [ "$(id -u)" -eq 0 ] && chown "$server_user" "$pass"
  chmod 0600 "$pass"
  as_server env PGPASSFILE="$pass" "$bin/pg_basebackup" -D "$top/standby" -X stream -R -c fast \
    -d "host=127.0.0.1 port=$primary_port user=$ROLE application_name=tarv_standby" \
    >"$top/basebackup.log" 2>&1 ||
    { echo "pg-test-cluster: pg_basebackup failed, see $top/basebackup.log" >&2; exit 1; }
  start_on_free_port standby
  # Until the standby streams, a synchronous commit on the primary waits.
  local tries=0
  until [ "$(as_server "$bin/psql" -X -A -t -h "$top" -p "$primary_port" -U postgres -d postgres \
      -c "SELECT count(*) FROM pg_stat_replication WHERE state = 'streaming'")" = 1 ]; do
    tries=$((tries + 1))
    [ $tries -lt 300 ] || { echo "pg-test-cluster: the standby does not stream" >&2; exit 1; }
    sleep 0.1
  done
  # Only now, so that neither the setup nor the standby's copy has it.
  as_server "$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$top" -p "$primary_port" -U postgres \
    -d postgres >/dev/null <<SQL
ALTER SYSTEM SET synchronous_standby_names = 'tarv_standby';
ALTER SYSTEM SET synchronous_commit = 'remote_apply';
SELECT pg_reload_conf();
SQL
  cat >"$state/cluster.env" <<ENV
PGHOST=127.0.0.1
PRIMARY_PORT=$primary_port
STANDBY_PORT=$standby_port
PGUSER=$ROLE
PGPASSWORD=$password
PGDATABASE=$DB
ENV
  chmod 0600 "$state/cluster.env"
  trap - EXIT
}

case "$action" in
  start) do_start ;;
  stop) do_stop ;;
  stop-primary)
    load_state && as_server "$bin/pg_ctl" -D "$top/primary" -m immediate -w stop >/dev/null ;;
  restart-primary) load_state && ctl primary -m fast restart ;;
  promote) load_state && as_server "$bin/pg_ctl" -D "$top/standby" -w promote >/dev/null ;;
  *) usage ;;
esac
