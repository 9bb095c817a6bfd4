#!/bin/bash
# Starts the viewer with the demo controller, a scripted stand-in for a house controller
# (tools/peers/controller/demo_controller.py) on a loopback port: the controller first,
# its TCP port from its LISTENING line and the UDP port answering the launcher's local
# probes from its LAN line; then a mysystems.dat holding only that system (its id
# "127.0.0.1:<port>", the demo password saved, auto-connect on) is written into the demo's
# own data folder build/demo-data, or $KT_DEMO_DATA_HOME (the viewer's XDG_DATA_HOME: the
# user's saved systems stay untouched; runs side by side each need their own), and the viewer is started with KT_LAN_PROBE=127.0.0.1:<udp port>, a loopback KT_RELAY_HOST and
# the other arguments. It opens on its launcher, and the one saved system connects by
# itself as soon as its local route is found. The stand-in prints PAGE once the viewer has built the page it sent; the page
# is drawn settled the viewer's settle delay (500 ms) later. Without a display the pair runs
# under xvfb-run, build/demo.png (or $KT_DEMO_PNG) is taken then, and the viewer, then the
# controller, are stopped. Windowed, the controller is stopped when the viewer exits.
# Ctrl+C (or SIGTERM) stops the viewer, then the controller, each by its pid. A stand-in
# that shows no page within KT_DEMO_WAIT_SECONDS (30) seconds ends the run.
# --no-demo starts the viewer alone.
#
# --login runs the configurator's demo instead: the stand-in in login mode (primer, login
# against the password "demo", version answer), the program started with
# systemid="127.0.0.1:<port>" password="demo", the picture in build/quillet-demo.png.
#
# usage: scripts/demo_run.sh [--login] PROGRAM [--no-demo] [program arguments...]
#        scripts/demo_run.sh --check-arguments [arguments...]   (exit 1 when refused)
set -u
root=$(cd "$(dirname "$0")/.." && pwd)

# The demo connects the viewer to its own stand-in: a connection of the user's cannot join.
check_arguments() {
  local arg demo=1
  for arg in "$@"; do
    [ "$arg" = "--no-demo" ] && demo=0
  done
  [ "$demo" = 1 ] || return 0
  for arg in "$@"; do
    case "$arg" in
      */LOOPBACK*|*/SOCKET:*)
        echo "demo_run.sh: $arg: the demo connects the viewer to its own stand-in; add --no-demo to use your own connection" >&2
        return 1 ;;
    esac
  done
  return 0
}

if [ "${1:-}" = "--check-arguments" ]; then
  shift
  check_arguments "$@"
  exit $?
fi

login=0
if [ "${1:-}" = "--login" ]; then
  login=1
  shift
fi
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
check_arguments "$@" || exit 2
headless=0
if [ -z "${DISPLAY:-}" ]; then
  if [ -z "${KT_DEMO_IN_XVFB:-}" ]; then
    command -v xvfb-run >/dev/null ||
      { echo "demo_run.sh: no display and no xvfb-run (Debian package xvfb)" >&2; exit 1; }
    login_arg=()
    [ "$login" = 1 ] && login_arg=(--login)
    exec env KT_DEMO_IN_XVFB=1 xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash "$0" "${login_arg[@]}" "$viewer" "$@"
  fi
fi
[ -n "${KT_DEMO_IN_XVFB:-}" ] && headless=1
wait_seconds=${KT_DEMO_WAIT_SECONDS:-30}
[[ "$wait_seconds" =~ ^[0-9]{1,4}$ ]] || wait_seconds=30

work=$(mktemp -d)
controller=""
# The demo sends nothing off the machine: the programs' built-in relay host is a loopback
# address (nothing answers there; the demo's one system is found locally), so they never look
# the maker's relay host up by DNS. A loopback address of the caller's is kept.
relay_host=127.0.0.9
[[ "${KT_RELAY_HOST:-}" =~ ^127\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}$ ]] && relay_host=$KT_RELAY_HOST
viewer_pid=""

# Stops one process by its pid: SIGTERM, then SIGKILL after 10 s.
stop_pid() {
  local pid=$1
  [ -n "$pid" ] || return 0
  kill -TERM "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null; return 0; }
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

# The viewer first: stopped while its controller is still there, it ends without the
# box a closed connection shows.
stop_all() {
  stop_pid "$viewer_pid"
  viewer_pid=""
  stop_pid "$controller"
  controller=""
}
on_signal() {
  trap - INT TERM
  stop_all
  rm -rf "$work"
  exit 130
}
trap on_signal INT TERM
trap 'stop_all; rm -rf "$work"' EXIT

# In a session of its own, the controller does not see the terminal's Ctrl+C before the
# viewer has ended.
controller_args=()
[ "$login" = 1 ] && controller_args=(--login --password demo)
# Windowed, the configurator also gets a trace window (the headless picture stays the page's).
[ "$login" = 1 ] && [ "$headless" = 0 ] && controller_args+=(--trace)
setsid /usr/bin/python3 "$root/tools/peers/controller/demo_controller.py" --port 0 \
  --record "$work/record.jsonl" "${controller_args[@]}" >"$work/controller.out" &
controller=$!
port=""
lan=""
for _ in $(seq 1 200); do
  port=$(sed -n 's/^LISTENING 127\.0\.0\.1 \([0-9]*\)$/\1/p' "$work/controller.out" | head -n 1)
  lan=$(sed -n 's/^LAN 127\.0\.0\.1 \([0-9]*\)$/\1/p' "$work/controller.out" | head -n 1)
  [ -n "$port" ] && [ -n "$lan" ] && break
  kill -0 "$controller" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$port" ] || [ -z "$lan" ]; then
  echo "demo_run.sh: the demo controller did not start" >&2
  exit 1
fi

if [ "$login" = 1 ]; then
  window_name="Karv Connect Pro Configurator"
  default_png=$root/build/quillet-demo.png
  KT_RELAY_HOST="$relay_host" "$viewer" "systemid=\"127.0.0.1:$port\"" 'password="demo"' "${args[@]}" &
else
  window_name=PANORIX
  default_png=$root/build/demo.png
  data_home=${KT_DEMO_DATA_HOME:-$root/build/demo-data}
  data_folder="$data_home/Karv Home Systems/Karv Connect Pro"
  mkdir -p "$data_folder" && chmod 700 "$data_home" "$data_folder"
  if ! /usr/bin/python3 "$root/tools/fixtures/mysystems_file.py" write "$data_folder/mysystems.dat" 9 \
      "{\"auto\": 1, \"entries\": [{\"id\": \"127.0.0.1:$port\", \"password\": \"kdemo\", \"flags\": 1}]}"; then
    echo "demo_run.sh: the demo's mysystems.dat could not be written" >&2
    exit 1
  fi
  chmod 600 "$data_folder/mysystems.dat"
  XDG_DATA_HOME="$data_home" KT_LAN_PROBE="127.0.0.1:$lan" KT_RELAY_HOST="$relay_host" "$viewer" "${args[@]}" &
fi
viewer_pid=$!
# The page is shown once the stand-in saw the viewer build it.
shown=0
for _ in $(seq 1 $((wait_seconds * 20))); do
  if grep -q '^PAGE ' "$work/controller.out" 2>/dev/null; then shown=1; break; fi
  kill -0 "$viewer_pid" 2>/dev/null || break
  sleep 0.05
done
status=0
if [ "$shown" = 0 ]; then
  if kill -0 "$viewer_pid" 2>/dev/null; then
    echo "demo_run.sh: no page was shown within $wait_seconds s; stopping the viewer" >&2
    stop_all
    exit 1
  fi
  wait "$viewer_pid"
  status=$?
  viewer_pid=""
  echo "demo_run.sh: the viewer ended (status $status) before the page was shown" >&2
  [ "$status" = 0 ] && status=1
  exit "$status"
fi

if [ "$headless" = 0 ]; then
  wait "$viewer_pid"
  status=$?
  viewer_pid=""
  exit "$status"
fi

png=${KT_DEMO_PNG:-$default_png}
mkdir -p "$(dirname "$png")"
# The viewer's window when xwininfo (x11-utils) finds it, else the whole screen.
window=$(xwininfo -name "$window_name" 2>/dev/null | sed -n 's/^xwininfo: Window id: \(0x[0-9a-f]*\).*/\1/p')
# The viewer draws the settled page its settle delay (500 ms) after the page's batch; on a
# busy machine later: the picture is taken once two in a row agree. A window not drawn yet
# (its first frame still compiling) is one flat colour and agrees with itself too, so it
# does not count.
settled=0
for try in $(seq 1 $((wait_seconds * 2))); do
  sleep 0.6
  import -window "${window:-root}" "$work/shot_$try.png" 2>/dev/null || break
  colours=$(identify -format %k "$work/shot_$try.png" 2>/dev/null)
  [[ "$colours" =~ ^[0-9]+$ ]] && [ "$colours" -gt 2 ] || continue
  if [ -f "$work/shot_$((try - 1)).png" ] &&
     [ "$(compare -metric AE "$work/shot_$((try - 1)).png" "$work/shot_$try.png" null: 2>&1)" = "0" ]; then
    settled=1
    break
  fi
done
if [ "$settled" = 1 ] && cp "$work/shot_$try.png" "$png"; then
  echo "demo_run.sh: the page is in $png"
else
  echo "demo_run.sh: import (Debian package imagemagick) could not take the picture" >&2
  status=1
fi
kill -TERM "$viewer_pid" 2>/dev/null
wait "$viewer_pid"
viewer_status=$?
viewer_pid=""
stop_pid "$controller"
controller=""
[ "$status" = 0 ] && status=$viewer_status
exit "$status"
