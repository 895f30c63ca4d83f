#!/usr/bin/env bash
# A private PostgreSQL cluster for the tests.
#
#   pg-test-server.sh start DIR [OWNER]
#                                 create and start a cluster whose state is
#                                 kept in DIR (idempotent), for the run of
#                                 the process OWNER (default: the caller)
#   pg-test-server.sh stop DIR    stop it and remove its files (idempotent)
#   pg-test-server.sh env DIR     print export lines for psql (no secret)
#   pg-test-server.sh reclaim     stop the clusters whose run has ended
#
# A cluster does not outlive the run it was started for, however that run
# ends (a killed ctest, Ctrl-C): start leaves a watcher, in a session of
# its own, that stops the cluster once OWNER has ended; and every start
# first stops the clusters of this script whose owner has ended, should a
# watcher have been killed too.  (ctest runs start itself, so the owner
# is the ctest process.  "watch FOLDER" is the watcher, which start runs.)
#
# The cluster itself is made in a private folder under /tmp owned by the
# server's user (under $TARV_PG_CLUSTERS instead when that is set: a test
# that leaves clusters behind on purpose keeps them there, out of reach
# of the starts of other runs, which would stop them, and starts of its
# own reclaim only those).  It listens on 127.0.0.1 only, on a free port, and lets in the
# role tarv_test (which may create roles of its own for the tests) with a
# password that is made anew for every start.  What
# a client needs is written to DIR/server.env (KEY=value lines) and, for
# psql, DIR/pgpass; both are readable by their owner only.  The superuser
# is reached only through a Unix socket in a private folder.
#
# When no server binaries are installed, start writes DIR/unavailable,
# says so on standard error and exits 77, the code that the test runner
# counts as skipped.  Runs the server as the user "postgres" when started
# as root (creating that system user when it is missing).
set -euo pipefail
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")

usage() { echo "usage: $0 start DIR [OWNER] | stop DIR | env DIR | reclaim" >&2; exit 2; }
[ $# -ge 1 ] || usage
action=$1
state=${2:-}
owner=${3:-$PPID}
case "$action" in
  start) [ $# -ge 2 ] && [ $# -le 3 ] || usage ;;
  reclaim) [ $# -eq 1 ] || usage ;;
  *) [ $# -eq 2 ] || usage ;;
esac
if [ "$action" != watch ] && [ "$action" != reclaim ]; then
  mkdir -p "$state"
  state=$(cd "$state" && pwd)
fi

ROLE=tarv_test
DB=tarv_test
clusters=${TARV_PG_CLUSTERS:-/tmp}

find_bin() {
  # TARV_PG_BIN names the only folder to look in.
  if [ -n "${TARV_PG_BIN:-}" ]; then
    [ -x "$TARV_PG_BIN/initdb" ] && [ -x "$TARV_PG_BIN/pg_ctl" ] && [ -x "$TARV_PG_BIN/postgres" ] \
      || return 1
    echo "$TARV_PG_BIN"; return 0
  fi
  local d
  for d in /usr/lib/postgresql/15/bin $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -rV); do
    if [ -x "$d/initdb" ] && [ -x "$d/pg_ctl" ] && [ -x "$d/postgres" ]; then
      echo "$d"; return 0
    fi
  done
  return 1
}

# as_server CMD...: runs CMD as the user that owns the cluster.
as_server() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u "$server_user" -- "$@"
  else
    "$@"
  fi
}

pick_user() {
  server_user=$(id -un)
  if [ "$(id -u)" -eq 0 ]; then
    server_user=postgres
    if ! id "$server_user" >/dev/null 2>&1; then
      useradd --system --no-create-home --shell /usr/sbin/nologin "$server_user"
    fi
  fi
}

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# Reads DIR/state (the facts of a started cluster) when it exists.
load_state() {
  [ -f "$state/state" ] || return 1
  # shellcheck disable=SC1091
  . "$state/state"
  [ -n "${data:-}" ] && [ -n "${bin:-}" ]
}

running() {
  load_state && [ -f "$data/postmaster.pid" ] && as_server "$bin/pg_ctl" -D "$data" status >/dev/null 2>&1
}

# The start time of process $1 (field 22 of /proc/PID/stat), which tells
# it from a later process that got the same number; fails when there is
# no such process.
start_time() {
  local stat rest
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  rest=${stat##*) }
  # shellcheck disable=SC2086
  set -- $rest
  echo "${20}"
}

# alive PID START: the process PID that started at START still runs.
alive() {
  [ -n "$1" ] && [ "$(start_time "$1" 2>/dev/null || true)" = "$2" ]
}

# stop_cluster BIN DATA FOLDER: stops the server of DATA and removes the
# cluster's folder.
stop_cluster() {
  if [ -n "$2" ] && [ -f "$2/postmaster.pid" ]; then
    as_server "$1/pg_ctl" -D "$2" -m fast -w -t 30 stop >/dev/null 2>&1 ||
      as_server "$1/pg_ctl" -D "$2" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$2" "${3:-/nonexistent-tarv}"
}

# reap FOLDER: stops the cluster that FOLDER/cluster describes and, when
# its state folder still names it, removes that folder's files too.
reap() {
  local bin= data= sock= state_dir= owner_pid= owner_start=
  # shellcheck disable=SC1091
  . "$1/cluster" 2>/dev/null || return 0
  stop_cluster "$bin" "$data" "$1"
  if [ -n "$state_dir" ] && [ -f "$state_dir/state" ] &&
     grep -qxF "sock='$1'" "$state_dir/state"; then
    rm -f "$state_dir/state" "$state_dir/server.env" "$state_dir/pgpass"
    rmdir "$state_dir" 2>/dev/null || true
  fi
}

# Stops every cluster of this script whose owner has ended (those of
# other users are not readable and are left alone).
reclaim_orphans() {
  local c
  for c in "$clusters"/tarv-pg.*; do
    [ -f "$c/cluster" ] || continue
    if ! (. "$c/cluster" && alive "$owner_pid" "$owner_start"); then
      echo "pg-test-server: stopping $c, left by a run that has ended" >&2
      reap "$c"
    fi
  done
}

# The watcher of cluster folder $state: waits for the owner to end, then
# stops the cluster.  Ends by itself when the cluster is stopped.
do_watch() {
  pick_user
  local owner_pid= owner_start=
  # shellcheck disable=SC1091
  . "$state/cluster" 2>/dev/null || exit 0
  while [ -f "$state/cluster" ]; do
    if ! alive "$owner_pid" "$owner_start"; then
      reap "$state"
      exit 0
    fi
    sleep 1
  done
}

do_stop() {
  pick_user
  if load_state; then
    stop_cluster "$bin" "$data" "${sock:-}"
  fi
  rm -f "$state/state" "$state/server.env" "$state/pgpass" "$state/unavailable"
  rmdir "$state" 2>/dev/null || true
}

do_start() {
  pick_user
  local owner_start
  owner_start=$(start_time "$owner") || { echo "pg-test-server: no process $owner" >&2; exit 2; }
  reclaim_orphans
  if running; then
    return 0
  fi
  # A cluster left behind by an interrupted run goes first.
  do_stop
  mkdir -p "$state"
  rm -f "$state/unavailable"
  if ! bin=$(find_bin); then
    echo "pg-test-server: no PostgreSQL server binaries installed (initdb, pg_ctl, postgres);" \
         "the tests that need the server are skipped" >&2
    : >"$state/unavailable"
    exit 77
  fi

  umask 077
  # The cluster, its socket and its log live in a private temporary folder
  # of the server's user (DIR may be where that user cannot go).
  sock=$(mktemp -d "$clusters/tarv-pg.XXXXXX")
  data="$sock/data"
  log="$sock/server.log"
  mkdir -p "$data"
  : >"$log"
  if [ "$(id -u)" -eq 0 ]; then
    chown "$server_user" "$data" "$sock" "$log"
  fi
  chmod 0700 "$data" "$sock"
  cat >"$state/state" <<STATE
bin='$bin'
data='$data'
sock='$sock'
log='$log'
STATE
  # What the watcher and a later start need to stop the cluster, kept in
  # its folder; written whole under another name and then renamed, so that
  # a start running at the same time never reads it half written (an
  # owner it cannot find would make the new cluster an orphan to stop).
  cat >"$sock/cluster.new" <<CLUSTER
bin='$bin'
data='$data'
state_dir='$state'
owner_pid='$owner'
owner_start='$owner_start'
CLUSTER
  mv "$sock/cluster.new" "$sock/cluster"
  setsid bash "$self" watch "$sock" </dev/null >/dev/null 2>&1 &

  # 24 letters and digits (a password of the command language holds at
  # most 30 characters).
  local raw password
  raw=$(head -c 512 /dev/urandom | LC_ALL=C tr -dc 'A-Za-z0-9')
  password=${raw:0:24}
  # The superuser's own password is never used: local socket only, trust.
  as_server "$bin/initdb" -D "$data" -U postgres -A trust --auth-host=scram-sha-256 \
    -E UTF8 --locale=C.UTF-8 >>"$log" 2>&1 || {
      echo "pg-test-server: initdb failed, see $log" >&2; exit 1; }
  cat >"$data/pg_hba.conf" <<HBA
local all postgres trust
host  all postgres 127.0.0.1/32 reject
host  all all 127.0.0.1/32 scram-sha-256
HBA

  local port tries=0 started=
  while [ $tries -lt 20 ]; do
    tries=$((tries + 1))
    port=$((20000 + RANDOM % 40000))
    port_in_use "$port" && continue
    if as_server "$bin/pg_ctl" -D "$data" -l "$log" -w -t 60 \
         -o "-c listen_addresses=127.0.0.1 -p $port -c unix_socket_directories=$sock -c fsync=off" \
         start >/dev/null 2>&1; then
      started=1; break
    fi
  done
  if [ -z "$started" ]; then
    echo "pg-test-server: the server did not start, see $log" >&2
    exit 1
  fi
  echo "port='$port'" >>"$state/state"

  # The password reaches the server on standard input, not a command line.
  as_server "$bin/psql" -X -q -v ON_ERROR_STOP=1 -h "$sock" -p "$port" -U postgres -d postgres \
    >/dev/null <<SQL
CREATE ROLE $ROLE LOGIN CREATEROLE PASSWORD '$password';
CREATE DATABASE $DB OWNER $ROLE;
SQL

  cat >"$state/server.env" <<ENV
PGHOST=127.0.0.1
PGPORT=$port
PGUSER=$ROLE
PGPASSWORD=$password
PGDATABASE=$DB
PSQL=$bin/psql
SERVER_LOG=$log
ENV
  echo "127.0.0.1:$port:*:$ROLE:$password" >"$state/pgpass"
  chmod 0600 "$state/server.env" "$state/pgpass"
}

do_env() {
  pick_user
  running || { echo "pg-test-server: not running ($state)" >&2; exit 1; }
  echo "export PGHOST=127.0.0.1 PGPORT=$port PGUSER=$ROLE PGDATABASE=$DB PGPASSFILE='$state/pgpass'"
}

case "$action" in
  start) do_start ;;
  stop) do_stop ;;
  env) do_env ;;
  watch) do_watch ;;
  reclaim) pick_user; reclaim_orphans ;;
  *) usage ;;
esac
