#!/usr/bin/env bash
# The run command brings a demo network up: a demo user logs in against it,
# the login service answers the demo logins, the client started by the
# printed command goes online with its saved login, a second run reuses what
# the first made, and a stop ends everything.
# Arguments: the source folder, the folder holding kyvd and kyvadmin, the
# folder holding kyvcenter, kyv_login_standin and kyv_save_login.
set -euo pipefail
src=$1
bin=$2
cbin=$3
work=$(mktemp -d /tmp/kyvrun.XXXXXX)
run_pid=
client_pid=
cleanup() {
  if [ -n "$client_pid" ] && kill -0 "$client_pid" 2>/dev/null; then
    kill -TERM "$client_pid" 2>/dev/null || true
    wait "$client_pid" 2>/dev/null || true
  fi
  if [ -n "$run_pid" ] && kill -0 "$run_pid" 2>/dev/null; then
    kill -TERM "$run_pid" 2>/dev/null || true
    wait "$run_pid" 2>/dev/null || true
  fi
  "$src/scripts/mariadb-private" stop "$work/var/db" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# The server takes a port and the login service the next one: above the
# kernel's ephemeral range (no outgoing connection lands there) where the
# other tests, which take theirs below it, never bind.
read -r _ high < /proc/sys/net/ipv4/ip_local_port_range
if [ "$high" -lt 64000 ]; then
  port=$(( high + 1 + RANDOM % (65000 - high) ))
else
  port=$(( 20000 + RANDOM % 10000 ))
fi
start() {
  env -u DISPLAY KYV_BIN_DIR="$bin" KYV_CLIENT_BIN_DIR="$cbin" KYV_VAR_DIR="$work/var" KYV_PORT=$port \
    bash "$src/scripts/run" > "$work/out" 2>&1 &
  run_pid=$!
  for _ in $(seq 1 600); do
    grep -q "ready" "$work/out" && return 0
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the run command did not come up:"; cat "$work/out"
  tail -20 "$work/var/log/kyv.log" 2>/dev/null || true
  return 1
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

# The login service answers a demo login with the user's id and refuses a
# wrong password.
read -r login password luid _ < <(grep ' 1002 ' "$work/var/demo-logins")
grep -q "logs in as \"$login\" with the password \"$password\"" "$work/out" || { echo "the demo login was not printed"; exit 1; }
ask() {
  python3 -c 'import sys, urllib.request; print(urllib.request.urlopen(sys.argv[1], timeout=10).read().decode())' "$1"
}
hexpw=$(printf '%s' "$password" | od -An -tx1 | tr -d ' \n' | tr 'a-f' 'A-F')
reply=$(ask "http://127.0.0.1:$((port + 1))/auth?login=$login&pwd=$hexpw")
grep -qi "<status>OK</status>" <<< "$reply" && grep -q "<kyvid>$luid</kyvid>" <<< "$reply" \
  || { echo "the login service did not accept the demo login: $reply"; exit 1; }
reply=$(ask "http://127.0.0.1:$((port + 1))/auth?login=$login&pwd=00")
grep -qi "<status>WRONG_PWD</status>" <<< "$reply" || { echo "a wrong password was not refused: $reply"; exit 1; }

# Without a display the run prints the command that starts demo user 1001's
# client; run headless, that client goes online with its saved login.
command=$(grep -A1 "start the client as demo user 1001 with:" "$work/out" | tail -1)
[ -n "$command" ] || { echo "the client's command was not printed"; cat "$work/out"; exit 1; }
QT_QPA_PLATFORM=offscreen KYV_AUDIO_DRIVER=null eval "exec $command" > "$work/client.out" 2>&1 &
client_pid=$!
online=
for _ in $(seq 1 300); do
  online=$("$src/scripts/mariadb-private" sql "$work/var/db" kyv -N -e \
    "SELECT is_online FROM user_online WHERE user_id = 1001" 2>/dev/null || true)
  [ -n "$online" ] && [ "$online" != 0 ] && break
  kill -0 "$client_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$online" ] || [ "$online" = 0 ]; then
  echo "the demo client did not go online"; cat "$work/client.out"; exit 1
fi
# Its contact list came from the seeded server copy: the other demo users.
profile=$work/var/client/1001/data/kyv-center/1001/profile.dat
for _ in $(seq 1 100); do
  grep -q "^1002=" "$profile" 2>/dev/null && break
  sleep 0.1
done
grep -q "^1002=" "$profile" && grep -q "^1003=" "$profile" && ! grep -q "^1001=" "$profile" \
  || { echo "the demo contact list did not arrive: $(cat "$profile" 2>/dev/null)"; exit 1; }
# The other demo users' cards came from the server's catalogue: the client
# read the catalogue group (the demo directory, written as the web side
# writes it) and stored the cards in its catalogue database.
clientlog=$work/var/client/1001/data/kyv-center/KYV-Center.log
catalogue=$work/var/client/1001/data/kyv-center/KYVCatalog.mdb
for _ in $(seq 1 300); do
  iconv -f cp1251 -t utf-8 "$clientlog" 2>/dev/null | grep -q "Обработано [1-9][0-9]* сообщений" && break
  sleep 0.1
done
iconv -f cp1251 -t utf-8 "$clientlog" | grep -q "Обработано [1-9][0-9]* сообщений" \
  && cat "$catalogue"* | grep -aq "Петров Пётр Ильич" && cat "$catalogue"* | grep -aq "Кузнецов Олег Викторович" \
  || { echo "the demo users' cards did not arrive"; iconv -f cp1251 -t utf-8 "$clientlog" | tail -20; exit 1; }
if grep -rq "$hexpw\|pwd=" "$work/var/log"; then
  echo "a password reached a log"; exit 1
fi
kill -TERM "$client_pid"
wait "$client_pid" || { echo "the client did not end cleanly"; cat "$work/client.out"; exit 1; }
client_pid=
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
