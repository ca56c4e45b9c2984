#!/usr/bin/env bash
# Checks scripts/mariadb-private end to end: a server starts in a fresh folder,
# keeps windows-1251 text byte for byte, runs in strict mode, answers on the
# socket and on the loopback port it reports, ignores a second start, keeps its
# data across a restart, and is gone (process, port, socket) after stop.
# Server options given to start reach the server and win over the defaults;
# anything that is not a server option is refused before a server starts.
#
# Each case runs in its own temporary folder on its own port, so several copies
# of this test may run at once. Whatever fails, the servers are stopped and the
# folders removed on exit.
#
# usage: mariadb_private_test.sh [path/to/mariadb-private]
set -euo pipefail

script=${1:-$(cd -- "$(dirname -- "$0")/.." && pwd)/mariadb-private}
[[ -x $script ]] || { echo "FAIL: $script is not executable" >&2; exit 1; }
client=$(command -v mariadb) || { echo "FAIL: the mariadb client is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/mariadb_private_test.XXXXXX")
started_dirs=()
case_name=setup

cleanup() {
  local dir pid
  for dir in "${started_dirs[@]}"; do
    pid=$(cat "$dir/mariadbd.pid" 2>/dev/null || true)
    if ! "$script" stop "$dir" >/dev/null 2>&1 && [[ -n $pid ]]; then
      kill -KILL "$pid" 2>/dev/null || true
    fi
    # A server started with a long DIR keeps its socket in a folder of its own.
    if [[ -f $dir/sockdir ]]; then
      rm -rf -- "$(cat "$dir/sockdir")"
    fi
  done
  rm -rf -- "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() {
  echo "FAIL [$case_name]: $*" >&2
  exit 1
}

# True while the process exists and has not finished (a zombie has).
alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ ${stat:0:1} != Z ]]
}

# True when something listens on the loopback TCP port.
listening() {
  local hex
  hex=$(printf '%04X' "$1")
  # State 0A is LISTEN.
  awk -v p=":$hex" 'NR > 1 && substr($2, length($2) - 4) == p && $4 == "0A" { found = 1 }
                    END { exit !found }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

expect_eq() {
  local what=$1 want=$2 got=$3
  [[ $got == "$want" ]] || fail "$what: want '$want', got '$got'"
}

# Runs SQL through the script; -N -B gives bare values, one row per line.
sql() {
  local dir=$1
  shift
  "$script" sql "$dir" -N -B "$@"
}

# Windows-1251 bytes covering the first and last Cyrillic letters, the two
# letters outside the main block and the number sign: "АяЁё№Привет".
readonly CP1251_TEXT=$'\xc0\xff\xa8\xb8\xb9\xcf\xf0\xe8\xe2\xe5\xf2'
readonly CP1251_HEX=C0FFA8B8B9CFF0E8E2E5F2
readonly CP1251_CHARS=11
readonly UTF8_HEX=D090D18FD081D191E28496D09FD180D0B8D0B2D0B5D182

# Starts the server in $dir (with the server options after it) and checks
# what start reports.
check_start() {
  local dir=$1 out
  shift
  out=$("$script" start "$dir" "$@") || fail "start failed"
  started_dirs+=("$dir")
  [[ -f $dir/env ]] || fail "start wrote no $dir/env"
  expect_eq "start output equals $dir/env" "$(cat "$dir/env")" "$out"

  unset KYV_DB_SOCKET KYV_DB_PORT KYV_DB_HOST KYV_DB_USER KYV_DB_PASSWORD
  # shellcheck disable=SC1091
  source "$dir/env"
  expect_eq KYV_DB_HOST 127.0.0.1 "${KYV_DB_HOST-unset}"
  expect_eq KYV_DB_USER root "${KYV_DB_USER-unset}"
  expect_eq KYV_DB_PASSWORD "" "${KYV_DB_PASSWORD-unset}"
  if ! [[ ${KYV_DB_PORT-} =~ ^[0-9]+$ ]] || (( KYV_DB_PORT < 1 || KYV_DB_PORT > 65535 )); then
    fail "KYV_DB_PORT is not a port: '${KYV_DB_PORT-unset}'"
  fi
  [[ -S ${KYV_DB_SOCKET-} ]] || fail "KYV_DB_SOCKET '${KYV_DB_SOCKET-unset}' is not a socket"
  (( $(printf '%s' "$KYV_DB_SOCKET" | LC_ALL=C wc -c) <= 107 )) ||
    fail "socket path $KYV_DB_SOCKET does not fit in sockaddr_un"

  pid=$(cat "$dir/mariadbd.pid") || fail "no $dir/mariadbd.pid"
  alive "$pid" || fail "mariadbd pid $pid from the pid file does not run"
  tr '\0' '\n' <"/proc/$pid/cmdline" | grep -qxF -- "--datadir=$dir/data" ||
    fail "pid $pid is not the server of $dir/data"
  listening "$KYV_DB_PORT" || fail "nothing listens on port $KYV_DB_PORT"
}

# Stops the server and checks the process, the port and the socket are gone.
check_stop() {
  local dir=$1 old_pid=$pid old_port=$KYV_DB_PORT old_socket=$KYV_DB_SOCKET
  "$script" stop "$dir" || fail "stop failed"
  ! alive "$old_pid" || fail "mariadbd pid $old_pid still runs after stop"
  ! listening "$old_port" || fail "port $old_port still listens after stop"
  ! (exec 3<>"/dev/tcp/127.0.0.1/$old_port") 2>/dev/null || fail "port $old_port still accepts"
  [[ ! -e $old_socket ]] || fail "socket $old_socket remains after stop"
  [[ ! -e $dir/env ]] || fail "$dir/env remains after stop"
}

run_case() {
  local dir=$1 socket_in_dir=$2 got out2
  mkdir -p -- "$dir"
  dir=$(cd -- "$dir" && pwd -P)

  check_start "$dir"
  if [[ $socket_in_dir == yes ]]; then
    expect_eq "socket path" "$dir/sock" "$KYV_DB_SOCKET"
  else
    [[ $KYV_DB_SOCKET == /tmp/* && $KYV_DB_SOCKET != "$dir"/* ]] ||
      fail "socket $KYV_DB_SOCKET should be in a short folder under /tmp"
  fi
  local first_socket_dir
  first_socket_dir=$(dirname -- "$KYV_DB_SOCKET")

  # A windows-1251 column filled through a cp1251 connection.
  sql "$dir" -e "CREATE DATABASE kyvtest;
                 CREATE TABLE kyvtest.t (id INT PRIMARY KEY,
                   name VARCHAR(16) CHARACTER SET cp1251 NOT NULL DEFAULT '')" ||
    fail "CREATE DATABASE/TABLE failed"
  printf "INSERT INTO t (id, name) VALUES (1, '%s');\n" "$CP1251_TEXT" >"$work/insert.sql"
  sql "$dir" --default-character-set=cp1251 kyvtest <"$work/insert.sql" || fail "INSERT failed"

  got=$(sql "$dir" kyvtest -e "SELECT HEX(name), CHAR_LENGTH(name),
                                      HEX(CONVERT(name USING utf8mb4)) FROM t WHERE id = 1") ||
    fail "SELECT HEX failed"
  expect_eq "stored bytes, length, UTF-8 form" \
    "$CP1251_HEX"$'\t'"$CP1251_CHARS"$'\t'"$UTF8_HEX" "$got"

  sql "$dir" --default-character-set=cp1251 --raw kyvtest -e "SELECT name FROM t WHERE id = 1" \
    >"$work/read.out" || fail "SELECT failed"
  printf '%s\n' "$CP1251_TEXT" >"$work/read.want"
  cmp -s "$work/read.want" "$work/read.out" ||
    fail "cp1251 bytes read back differ: $(od -An -tx1 "$work/read.out")"

  # Strict mode: the setting is on and a value one past the column's size is
  # refused, not cut.
  got=$(sql "$dir" -e "SELECT @@GLOBAL.sql_mode") || fail "SELECT @@sql_mode failed"
  [[ ,$got, == *,STRICT_TRANS_TABLES,* ]] || fail "sql_mode '$got' lacks STRICT_TRANS_TABLES"
  if sql "$dir" kyvtest -e "INSERT INTO t (id, name) VALUES (2, REPEAT('x', 17))" 2>"$work/strict.err"; then
    fail "a 17-character value went into VARCHAR(16)"
  fi
  grep -q "Data too long" "$work/strict.err" || fail "unexpected error: $(cat "$work/strict.err")"

  # The port and user in env work over TCP without a password.
  got=$("$client" --no-defaults --protocol=TCP -h "$KYV_DB_HOST" -P "$KYV_DB_PORT" \
          -u "$KYV_DB_USER" -N -B -e "SELECT @@port, COUNT(*) FROM kyvtest.t") ||
    fail "TCP connection to $KYV_DB_HOST:$KYV_DB_PORT failed"
  expect_eq "port and rows over TCP" "$KYV_DB_PORT"$'\t'1 "$got"

  # A second start leaves the running server alone and reports the same env.
  local first_pid=$pid
  out2=$("$script" start "$dir") || fail "second start failed"
  expect_eq "second start output" "$(cat "$dir/env")" "$out2"
  expect_eq "pid after second start" "$first_pid" "$(cat "$dir/mariadbd.pid")"

  check_stop "$dir"
  if [[ $socket_in_dir == no ]]; then
    [[ ! -e $first_socket_dir ]] || fail "socket folder $first_socket_dir remains after stop"
  fi
  "$script" stop "$dir" || fail "stop with nothing running did not exit 0"
  if "$script" sql "$dir" -e "SELECT 1" >/dev/null 2>"$work/sql.err"; then
    fail "sql succeeded with no server running"
  fi
  [[ -s $work/sql.err ]] || fail "sql failed without a message"

  # A restart reuses the data folder.
  check_start "$dir"
  got=$(sql "$dir" kyvtest -e "SELECT HEX(name) FROM t WHERE id = 1") ||
    fail "SELECT after restart failed"
  expect_eq "row after restart" "$CP1251_HEX" "$got"
  check_stop "$dir"
}

# case name | folder | socket inside the folder
cases=(
  "short folder|$work/short|yes"
  "folder too long for a socket path|$work/$(printf 'long-folder-name-%.0s' {1..7})end|no"
)
for row in "${cases[@]}"; do
  IFS='|' read -r case_name case_dir case_socket_in_dir <<<"$row"
  echo "case: $case_name"
  run_case "$case_dir" "$case_socket_in_dir"
done
case_name='server options'
echo "case: $case_name"
dir=$work/options
mkdir -p -- "$dir"
for bad in "max-connections=77" "-m" "--" "--x;touch $work/ran" "--datadir /"; do
  if "$script" start "$dir" "$bad" >/dev/null 2>"$work/bad.err"; then
    started_dirs+=("$dir")
    fail "start took '$bad'"
  fi
  grep -q "not a server option" "$work/bad.err" || fail "refusal of '$bad' said: $(cat "$work/bad.err")"
done
[[ ! -e $dir/data && ! -e $work/ran ]] || fail "a refused start did something"
dir=$(cd -- "$dir" && pwd -P)
# 32M is not the default pool (64M), so the option must have won.
check_start "$dir" --max-connections=77 --innodb-buffer-pool-size=32M
got=$(sql "$dir" -e "SELECT @@max_connections, @@innodb_buffer_pool_size") || fail "SELECT of the options failed"
expect_eq "options in effect" "77"$'\t'"33554432" "$got"
"$script" start "$dir" --max-connections=5 >/dev/null 2>"$work/again.err" || fail "second start with options failed"
grep -q "not applied" "$work/again.err" || fail "second start did not say its options were not applied"
expect_eq "max_connections after second start" 77 "$(sql "$dir" -e "SELECT @@max_connections")"
check_stop "$dir"

case_name='all cases'
echo "PASS"
