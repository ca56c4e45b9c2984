#!/bin/sh
# Runs a test program on the current X display with a real window manager
# (openbox) and another program's window (xlogo at the right edge), then
# stops both. Used under xvfb-run.
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
# Wait for the window manager to announce itself (a loaded machine can take
# many seconds); the tests mean nothing without it.
i=0
while ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window; do
  if [ $i -ge 600 ]; then
    echo "openbox_run.sh: the window manager did not start" >&2
    kill $wm 2>/dev/null
    exit 1
  fi
  sleep 0.1
  i=$((i + 1))
done
xlogo -geometry 320x360-0+120 >/dev/null &
logo=$!
# Wait until the other program's window is there (a loaded machine can take
# seconds to start it).
i=0
while [ $i -lt 300 ] && ! xwininfo -name xlogo >/dev/null 2>&1; do
  sleep 0.1
  i=$((i + 1))
done
"$@"
rc=$?
kill $logo $wm 2>/dev/null
wait 2>/dev/null
exit $rc
