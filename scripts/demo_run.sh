#!/bin/bash
# Starts the viewer with the demo controller, a scripted stand-in for a house controller
# (tools/peers/controller/demo_controller.py) on a loopback port: the controller first,
# its port from its LISTENING line, then the viewer with /LOOPBACK:<port> and the other
# arguments; the controller is stopped when the viewer exits. --no-demo starts the viewer
# alone. Without a display the pair runs under xvfb-run, build/demo.png (or $KT_DEMO_PNG)
# is taken once the page has settled, and the viewer, then the controller, are stopped.
#
# usage: scripts/demo_run.sh VIEWER [--no-demo] [viewer arguments...]
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
viewer=$1
shift
demo=1
args=()
for arg in "$@"; do
  if [ "$arg" = "--no-demo" ]; then demo=0; else args+=("$arg"); fi
done
if [ "$demo" = 0 ]; then
  exec "$viewer" "${args[@]}"
fi
headless=0
if [ -z "${DISPLAY:-}" ]; then
  if [ -z "${KT_DEMO_IN_XVFB:-}" ]; then
    command -v xvfb-run >/dev/null ||
      { echo "demo_run.sh: no display and no xvfb-run (Debian package xvfb)" >&2; exit 1; }
    exec env KT_DEMO_IN_XVFB=1 xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" "$viewer" "$@"
  fi
fi
[ -n "${KT_DEMO_IN_XVFB:-}" ] && headless=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$root/tools/peers/controller/demo_controller.py" --port 0 \
  --record "$work/record.jsonl" >"$work/controller.out" &
controller=$!
port=""
for _ in $(seq 1 200); do
  port=$(sed -n 's/^LISTENING 127\.0\.0\.1 \([0-9]*\)$/\1/p' "$work/controller.out" | head -n 1)
  [ -n "$port" ] && break
  kill -0 "$controller" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$port" ]; then
  echo "demo_run.sh: the demo controller did not start" >&2
  kill -TERM "$controller" 2>/dev/null
  wait "$controller" 2>/dev/null
  exit 1
fi

if [ "$headless" = 0 ]; then
  "$viewer" "/LOOPBACK:$port" "${args[@]}"
  status=$?
  kill -TERM "$controller" 2>/dev/null
  wait "$controller" 2>/dev/null
  exit "$status"
fi

"$viewer" "/LOOPBACK:$port" "${args[@]}" &
viewer_pid=$!
# Settled: the page went out after the client information, and a few frames have passed.
settled=0
for _ in $(seq 1 200); do
  if grep -q '"code": 20000' "$work/record.jsonl" 2>/dev/null; then settled=1; break; fi
  kill -0 "$viewer_pid" 2>/dev/null || break
  sleep 0.05
done
status=0
if [ "$settled" = 1 ]; then
  sleep "${KT_DEMO_SETTLE_SECONDS:-3}"
  png=${KT_DEMO_PNG:-$root/build/demo.png}
  mkdir -p "$(dirname "$png")"
  # The viewer's window when xwininfo (x11-utils) finds it, else the whole screen.
  window=$(xwininfo -name PANORIX 2>/dev/null | sed -n 's/^xwininfo: Window id: \(0x[0-9a-f]*\).*/\1/p')
  if import -window "${window:-root}" "$png"; then
    echo "demo_run.sh: the page is in $png"
  else
    echo "demo_run.sh: import (Debian package imagemagick) could not take the picture" >&2
    status=1
  fi
else
  echo "demo_run.sh: the viewer never introduced itself to the demo controller" >&2
  status=1
fi
kill -TERM "$viewer_pid" 2>/dev/null
wait "$viewer_pid"
viewer_status=$?
kill -TERM "$controller" 2>/dev/null
wait "$controller" 2>/dev/null
[ "$status" = 0 ] && status=$viewer_status
exit "$status"
