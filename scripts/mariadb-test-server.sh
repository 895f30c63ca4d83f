#!/usr/bin/env bash
# Private MariaDB servers for the tests: one plain server, or a Galera
# cluster of three nodes.
#
#   mariadb-test-server.sh start DIR [NODES]  make and start NODES servers
#                                 (1: a plain server, the default; 3: a
#                                 Galera cluster), state kept in DIR
#                                 (idempotent)
#   mariadb-test-server.sh stop DIR          stop them and remove their files
#                                 (idempotent)
#   mariadb-test-server.sh kill DIR N        SIGKILL node N (a crash)
#   mariadb-test-server.sh restart DIR N     start node N again and wait until
#                                 it has rejoined the cluster (synced)
#
# The servers live in a private folder under /tmp (owned by the server's
# user), listen on 127.0.0.1 only, on free ports, and let in the user
# tarv_test (on the databases whose names start with "tarv", and allowed
# to make users of its own for the tests and grant them those rights) with a password made anew for
# every start, and a second user of the same rights
# whose name and password hold ';', '{' and a blank; the tour's user demo
# (password demo) may use the databases whose names start with
# "tarv_tour".  The administrator is reached only
# through each server's Unix socket in that folder.  What a client needs is
# written to DIR/server.env (KEY=value lines), DIR/client.cnf (an option
# file for the mariadb client) and DIR/odbc.ini (one ODBC data source per
# node, tarv_mariadb1 ..., without any password); the first two are
# readable by their owner only.  No password is ever passed on a command
# line or written to a log.
#
# Every start leaves a watchdog behind that stops the servers when the
# process that started them (the test runner) is gone, so a run that is cut
# short leaves nothing running; TARV_TEST_SERVER_OWNER names another
# process to outlive instead (a shell that runs tests by hand).
#
# Without server binaries, start writes DIR/unavailable, says so on
# standard error and exits 77 (counted as skipped by the test runner).  As
# root the servers run as the user "mysql".
set -euo pipefail

usage() { echo "usage: $0 start DIR [1|3] | stop DIR | kill DIR N | restart DIR N" >&2; exit 2; }
[ $# -ge 2 ] || usage
action=$1
state=$2
mkdir -p "$state"
state=$(cd "$state" && pwd)

self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
ROLE=tarv_test
DB=tarv_test
MARIADBD=${TARV_MARIADBD:-/usr/sbin/mariadbd}
INSTALL_DB=${TARV_MARIADB_INSTALL_DB:-/usr/bin/mariadb-install-db}
CLIENT=${TARV_MARIADB_CLIENT:-/usr/bin/mariadb}
GALERA=${TARV_GALERA:-/usr/lib/galera/libgalera_smm.so}

pick_user() {
  server_user=$(id -un)
  [ "$(id -u)" -eq 0 ] && server_user=mysql
  return 0
}

as_server() {
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u "$server_user" -- "$@"
  else
    "$@"
  fi
}

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

# free_ports N: N distinct ports that nothing listens on, below the
# kernel's range of ephemeral ports (which outgoing connections of the
# cluster itself take).
free_ports() {
  local n=$1 got=() p tries=0 low=32768
  read -r low _ </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
  [ "$low" -gt 12000 ] || low=32768
  while [ ${#got[@]} -lt "$n" ] && [ $tries -lt 1000 ]; do
    tries=$((tries + 1))
    p=$((10000 + RANDOM % (low - 10000)))
    port_in_use "$p" && continue
    case " ${got[*]:-} " in *" $p "*) continue ;; esac
    got+=("$p")
  done
  echo "${got[@]}"
}

load_state() {
  [ -f "$state/state" ] || return 1
  # shellcheck disable=SC1091
  . "$state/state"
  [ -n "${base:-}" ] && [ -n "${nodes:-}" ]
}

# The administrator's client on node N (its socket; no password).
admin() {
  local n=$1
  shift
  "$CLIENT" --no-defaults -u root --socket="$base/node$n/mysqld.sock" "$@"
}

node_pid() {
  local f="$base/node$1/mysqld.pid"
  [ -s "$f" ] && cat "$f"
}

node_alive() {
  local pid
  pid=$(node_pid "$1" 2>/dev/null) || return 1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null
}

# Stops the nodes given: their whole process groups (a node runs state
# transfer scripts and rsync of its own) are killed, since their files are
# removed right after.
stop_nodes() {
  local n pid f pids=()
  for n in "$@"; do
    # The process started (a node that is still starting has no pid file
    # of its own yet), and the one the pid file names.
    for f in "$base/node$n/launched.pid" "$base/node$n/mysqld.pid"; do
      [ -s "$f" ] || continue
      pid=$(cat "$f")
      [ -n "$pid" ] || continue
      kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
      pids+=("$pid")
    done
  done
  for pid in "${pids[@]}"; do
    while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
  done
}

# A clean shutdown of node N (its state is kept for the next start).
shutdown_node() {
  local pid i
  pid=$(node_pid "$1" 2>/dev/null) || return 0
  kill -TERM "$pid" 2>/dev/null || return 0
  for i in $(seq 1 600); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null || true
}

do_stop() {
  pick_user
  if load_state; then
    stop_nodes $(seq 1 "$nodes")
    if [ -n "${watchdog:-}" ] && [ "${watchdog}" != "$PPID" ]; then
      kill "$watchdog" 2>/dev/null || true
    fi
    rm -rf "$base"
  fi
  rm -f "$state/state" "$state/server.env" "$state/client.cnf" "$state/odbc.ini" \
    "$state/unavailable"
}

# Picks the ports of every node (SQL, group communication, incremental and
# whole state transfer), writes the nodes' option files and records the
# SQL ports in the state.
choose_ports() {
  local ports n
  read -r -a ports <<<"$(free_ports $((nodes * 4)))"
  for n in $(seq 1 "$nodes"); do
    sql_port[$n]=${ports[$(((n - 1) * 4))]}
    gcomm_port[$n]=${ports[$(((n - 1) * 4 + 1))]}
    ist_port[$n]=${ports[$(((n - 1) * 4 + 2))]}
    sst_port[$n]=${ports[$(((n - 1) * 4 + 3))]}
  done
  for n in $(seq 1 "$nodes"); do write_config "$n"; done
  [ "$(id -u)" -eq 0 ] && chown -R "$server_user" "$base"
  sed -i '/^sql_port\[/d' "$state/state"
  for n in $(seq 1 "$nodes"); do
    echo "sql_port[$n]='${sql_port[$n]}'" >>"$state/state"
  done
}

# Writes node N's option file.  Galera nodes know all three addresses.
write_config() {
  local n=$1 dir="$base/node$n"
  local port=${sql_port[$n]}
  cat >"$dir/my.cnf" <<CNF
[mysqld]
datadir=$dir/data
socket=$dir/mysqld.sock
pid-file=$dir/mysqld.pid
log-error=$dir/error.log
tmpdir=$dir/tmp
port=$port
bind-address=127.0.0.1
skip-name-resolve
performance_schema=OFF
innodb_buffer_pool_size=8M
innodb_log_file_size=8M
innodb_log_buffer_size=1M
innodb_flush_log_at_trx_commit=2
innodb_doublewrite=0
key_buffer_size=1M
aria_pagecache_buffer_size=1M
max_connections=60
thread_cache_size=4
character-set-server=utf8mb4
collation-server=utf8mb4_general_ci
CNF
  if [ "$(id -u)" -eq 0 ]; then echo "user=$server_user" >>"$dir/my.cnf"; fi
  if [ "$nodes" -gt 1 ]; then
    local members="" i
    for i in $(seq 1 "$nodes"); do
      members="$members${members:+,}127.0.0.1:${gcomm_port[$i]}"
    done
    # Failure detection within seconds, so that the others go on writing
    # soon after a node is killed, yet loose enough for a loaded machine.
    cat >>"$dir/my.cnf" <<CNF
binlog_format=ROW
default_storage_engine=InnoDB
innodb_autoinc_lock_mode=2
wsrep_on=ON
wsrep_provider=$GALERA
wsrep_cluster_name=tarv_test
wsrep_cluster_address=gcomm://$members
wsrep_node_name=node$n
wsrep_node_address=127.0.0.1:${gcomm_port[$n]}
wsrep_node_incoming_address=127.0.0.1:$port
wsrep_sst_method=rsync
wsrep_sst_receive_address=127.0.0.1:${sst_port[$n]}
wsrep_sync_wait=1
wsrep_slave_threads=1
wsrep_provider_options="gmcast.listen_addr=tcp://127.0.0.1:${gcomm_port[$n]};ist.recv_addr=127.0.0.1:${ist_port[$n]};gcache.size=8M;evs.keepalive_period=PT1S;evs.inactive_check_period=PT1S;evs.suspect_timeout=PT3S;evs.inactive_timeout=PT8S;evs.install_timeout=PT8S"
CNF
  fi
}

# Starts node N in the background (first: bootstraps a new cluster;
# position: the cluster position its data holds).
launch_node() {
  local n=$1 first=${2:-} position=${3:-}
  local dir="$base/node$n"
  rm -f "$dir/mysqld.pid"
  local extra=()
  [ -n "$first" ] && [ "$nodes" -gt 1 ] && extra=(--wsrep-new-cluster)
  [ -n "$position" ] && extra+=(--wsrep-start-position="$position")
  # setsid: the server is no child of the test runner's process group, so
  # an interrupt reaches the watchdog's stop rather than half the cluster.
  setsid "$MARIADBD" --defaults-file="$dir/my.cnf" "${extra[@]}" \
    </dev/null >>"$dir/error.log" 2>&1 8>&- &
  echo $! >"$dir/launched.pid"
}

# Waits until node N answers on its socket (and, in a cluster, is synced).
wait_node() {
  local n=$1 i out
  for i in $(seq 1 1200); do
    if out=$(admin "$n" -N -B -e "SHOW STATUS LIKE 'wsrep_local_state_comment'" 2>/dev/null); then
      if [ "$nodes" -eq 1 ] || [ "$(echo "$out" | awk '{print $2}')" = "Synced" ]; then
        return 0
      fi
    fi
    if [ $((i % 5)) -eq 0 ] && ! kill -0 "$(cat "$base/node$n/launched.pid")" 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  echo "mariadb-test-server: node $n did not come up; its log:" >&2
  tail -n 30 "$base/node$n/error.log" >&2 || true
  return 1
}

# The watchdog: stops everything once the starting process is gone.
# It watches only the servers of this start (the folder its state names),
# never those of a later start in the same state folder.
start_watchdog() {
  local parent=$1
  setsid bash -c '
    parent=$1; script=$2; state=$3; mine="base='"'"'$4'"'"'"
    ours() { grep -qxF "$mine" "$state/state" 2>/dev/null; }
    while kill -0 "$parent" 2>/dev/null && ours; do sleep 1; done
    ours && bash "$script" stop-if "$state" "$4" >/dev/null 2>&1
    exit 0' watchdog "$parent" "$self" "$state" "$base" </dev/null >/dev/null 2>&1 8>&- &
  echo "watchdog='$!'" >>"$state/state"
}

do_start() {
  nodes=${1:-1}
  case "$nodes" in 1|3) ;; *) usage ;; esac
  pick_user
  if load_state && node_alive 1; then
    return 0
  fi
  do_stop
  mkdir -p "$state"
  if [ ! -x "$MARIADBD" ] || [ ! -x "$INSTALL_DB" ] || [ ! -x "$CLIENT" ] ||
     { [ "$nodes" -gt 1 ] && [ ! -f "$GALERA" ]; }; then
    echo "mariadb-test-server: no MariaDB server (or Galera) installed;" \
         "the tests that need it are skipped" >&2
    : >"$state/unavailable"
    exit 77
  fi
  umask 077
  base=$(mktemp -d /tmp/tarv-maria.XXXXXX)
  # The state names the folder at once, so that a start that fails half way
  # is stopped and removed like any other (by the watchdog too).
  {
    echo "base='$base'"
    echo "nodes='$nodes'"
  } >"$state/state"
  start_watchdog "${TARV_TEST_SERVER_OWNER:-$PPID}"
  trap 'rc=$?; [ $rc -ne 0 ] && do_stop; exit $rc' EXIT
  [ "$(id -u)" -eq 0 ] && chown "$server_user" "$base"
  chmod 0700 "$base"

  declare -g -a sql_port gcomm_port ist_port sst_port
  local n
  for n in $(seq 1 "$nodes"); do mkdir -p "$base/node$n/data" "$base/node$n/tmp"; done
  choose_ports

  # One data folder is made; the other nodes of a cluster receive theirs
  # by state transfer when they join.
  local socket_user try
  socket_user=$(id -un)
  local made=
  for try in 1 2; do
    # The server's temporary files go to the node's own folder, never to
    # the shared /tmp, during the install as when it runs: a server that
    # starts removes every "#sql" file in its temporary folder, so two
    # installs that share one (two fixtures starting at once) remove each
    # other's tables.
    if as_server env TMPDIR="$base/node1/tmp" "$INSTALL_DB" --no-defaults \
         --datadir="$base/node1/data" --tmpdir="$base/node1/tmp" --skip-test-db \
         --auth-root-authentication-method=socket --auth-root-socket-user="$socket_user" \
         >>"$base/node1/error.log" 2>&1; then
      made=1
      break
    fi
    # Once more on an empty folder.
    find "$base/node1/data" -mindepth 1 -delete 2>/dev/null || true
  done
  if [ -z "$made" ]; then
    echo "mariadb-test-server: mariadb-install-db failed:" >&2
    grep -v '^$' "$base/node1/error.log" | head -n 40 >&2
    exit 1
  fi

  # A port found free can be taken by another process before the server
  # binds it: then the server starts again on other ports.
  for try in 1 2 3; do
    launch_node 1 first
    wait_node 1 && break
    grep -q "Address already in use" "$base/node1/error.log" && [ "$try" -lt 3 ] || exit 1
    echo "mariadb-test-server: a port was taken; starting on others" >&2
    stop_nodes 1
    choose_ports
  done

  # 24 letters and digits; the password reaches the server on standard
  # input, never on a command line.
  local raw password
  raw=$(head -c 512 /dev/urandom | LC_ALL=C tr -dc 'A-Za-z0-9')
  password=${raw:0:24}
  # A second user whose name and password hold what a connection string
  # would read as separators, to show that they cannot add attributes.
  local odd_user="tarv;odd {user" odd_password="p; w{${password:0:12}"
  admin 1 <<SQL
CREATE USER '$ROLE'@'127.0.0.1' IDENTIFIED BY '$password';
GRANT ALL PRIVILEGES ON \`tarv%\`.* TO '$ROLE'@'127.0.0.1' WITH GRANT OPTION;
GRANT CREATE USER ON *.* TO '$ROLE'@'127.0.0.1';
CREATE USER '$odd_user'@'127.0.0.1' IDENTIFIED BY '$odd_password';
GRANT ALL PRIVILEGES ON \`tarv%\`.* TO '$odd_user'@'127.0.0.1';
CREATE DATABASE $DB;
CREATE USER 'demo'@'127.0.0.1' IDENTIFIED BY 'demo';
GRANT ALL PRIVILEGES ON \`tarv\_tour%\`.* TO 'demo'@'127.0.0.1';
SQL

  if [ "$nodes" -gt 1 ]; then
    # The other nodes start from copies of the first node's data, taken
    # after a clean shutdown that records the cluster's state: they join
    # at the same position and need no state transfer.  (A node that
    # rejoins after a crash gets one; rsync is the method.)
    shutdown_node 1
    for n in $(seq 2 "$nodes"); do
      rm -rf "$base/node$n/data"
      cp -a "$base/node1/data" "$base/node$n/data"
      rm -f "$base/node$n/data/gvwstate.dat"
      sed -i 's/^safe_to_bootstrap: 1/safe_to_bootstrap: 0/' "$base/node$n/data/grastate.dat"
    done
    launch_node 1 first
    wait_node 1 || exit 1
    # One node joins at a time; a join that fails (the views of a loaded
    # machine can flap) is tried once more.
    for n in $(seq 2 "$nodes"); do
      launch_node "$n"
      if ! wait_node "$n"; then
        stop_nodes "$n"
        echo "mariadb-test-server: node $n joins again" >&2
        launch_node "$n"
        wait_node "$n" || exit 1
      fi
    done
  fi

  {
    echo "HOST=127.0.0.1"
    echo "PORT=${sql_port[1]}"
    for n in $(seq 1 "$nodes"); do echo "PORT$n=${sql_port[$n]}"; done
    echo "NODES=$nodes"
    echo "USER=$ROLE"
    echo "PASSWORD=$password"
    echo "ODD_USER=$odd_user"
    echo "ODD_PASSWORD=$odd_password"
    echo "DATABASE=$DB"
    echo "CLIENT=$CLIENT"
    echo "CLIENT_CNF=$state/client.cnf"
  } >"$state/server.env"
  cat >"$state/client.cnf" <<CNF
[client]
host=127.0.0.1
port=${sql_port[1]}
user=$ROLE
password=$password
CNF
  : >"$state/odbc.ini"
  for n in $(seq 1 "$nodes"); do
    cat >>"$state/odbc.ini" <<INI
[tarv_mariadb$n]
Driver=MariaDB Unicode
Server=127.0.0.1
Port=${sql_port[$n]}
Database=$DB
Charset=utf8mb4
Option=2

INI
  done
  chmod 0600 "$state/server.env" "$state/client.cnf"
}

do_kill() {
  pick_user
  load_state || { echo "mariadb-test-server: not running ($state)" >&2; exit 1; }
  local pid
  pid=$(node_pid "$1") || exit 1
  kill -KILL "$pid"
  while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done
}

do_restart() {
  pick_user
  load_state || { echo "mariadb-test-server: not running ($state)" >&2; exit 1; }
  node_alive "$1" && return 0
  # A killed node's data knows its position only after recovery; with it
  # the node rejoins by an incremental transfer instead of a whole copy.
  local dir="$base/node$1" position
  as_server "$MARIADBD" --defaults-file="$dir/my.cnf" --wsrep-recover \
    --log-error="$dir/recover.log" </dev/null >/dev/null 2>&1 || true
  position=$(sed -n 's/.*WSREP: Recovered position: *//p' "$dir/recover.log" 2>/dev/null | tail -n 1)
  launch_node "$1" "" "$position"
  wait_node "$1"
}

# One action at a time on a state folder (a watchdog's stop waits for a
# start that is still running).
exec 8>"$state/.lock"
flock 8

case "$action" in
  start) do_start "${3:-1}" ;;
  stop) do_stop ;;
  # The watchdog's stop: only while the state still names the servers it
  # watched (a later start in the same folder has its own watchdog).
  stop-if) [ $# -eq 3 ] || usage; if load_state && [ "$base" = "$3" ]; then do_stop; fi ;;
  kill) [ $# -eq 3 ] || usage; do_kill "$3" ;;
  restart) [ $# -eq 3 ] || usage; do_restart "$3" ;;
  *) usage ;;
esac
