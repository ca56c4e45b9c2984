#!/usr/bin/env bash
# The run command brings a demo network up: a demo user logs in against it,
# a second run reuses what the first made, and a stop ends everything.
# Arguments: the source folder, the folder holding kyvd and kyvadmin.
set -euo pipefail
src=$1
bin=$2
work=$(mktemp -d /tmp/kyvrun.XXXXXX)
run_pid=
cleanup() {
  if [ -n "$run_pid" ] && kill -0 "$run_pid" 2>/dev/null; then
    kill -TERM "$run_pid" 2>/dev/null || true
    wait "$run_pid" 2>/dev/null || true
  fi
  "$src/scripts/mariadb-private" stop "$work/var/db" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(( 20000 + RANDOM % 20000 ))
start() {
  KYV_BIN_DIR=$bin KYV_VAR_DIR=$work/var KYV_PORT=$port bash "$src/scripts/run" > "$work/out" 2>&1 &
  run_pid=$!
  for _ in $(seq 1 600); do
    grep -q "ready" "$work/out" && return 0
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the run command did not come up:"; cat "$work/out"; return 1
}
stop() {
  kill -TERM "$run_pid"
  wait "$run_pid" || true
  run_pid=
}

start
port=$(sed -n 's/^port = //p' "$work/var/kyv.conf")
read -r uid secret < "$work/var/demo-users"
echo "$secret" > "$work/pass"
"$bin/kyvadmin" --send "127.0.0.1:$port" --as "$uid" --password-file "$work/pass"
# A wrong password is refused.
echo "00000000000000000000000000000000" > "$work/wrong"
if "$bin/kyvadmin" --send "127.0.0.1:$port" --as "$uid" --password-file "$work/wrong" 2>/dev/null; then
  echo "a wrong password logged in"; exit 1
fi
first=$(cat "$work/var/demo-users")
stop

# Again: the same accounts, and the demo user still logs in.
start
[ "$(cat "$work/var/demo-users")" = "$first" ] || { echo "the demo users were made again"; exit 1; }
"$bin/kyvadmin" --send "127.0.0.1:$port" --as "$uid" --password-file "$work/pass"
stop
if pgrep -f "datadir=$work/var/db/data" >/dev/null; then
  echo "the database still runs after the stop"; exit 1
fi
echo "run command: 1 passed, 0 failed"
