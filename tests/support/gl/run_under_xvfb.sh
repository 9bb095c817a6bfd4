#!/bin/sh
# Runs a GL test binary on the X11 path under a private Xvfb server. A missing tool fails the
# run with the Debian package to install, never skips it. Xvfb picks its own free display
# (-displayfd), so parallel runs never race for one number as xvfb-run -a can. -noreset:
# by default the server resets when its last client leaves, and a client that connects
# during the reset (a test's next window, an xdotool call) is refused.
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "the Xvfb run needs \`Xvfb\`: apt-get install xvfb" >&2
  exit 1
fi
dir=$(mktemp -d) || exit 1
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$dir/display" 2>"$dir/xvfb.log" &
server=$!
tries=0
while [ ! -s "$dir/display" ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 300 ] || ! kill -0 "$server" 2>/dev/null; then
    echo "Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    kill "$server" 2>/dev/null
    rm -rf "$dir"
    exit 1
  fi
  sleep 0.1
done
DISPLAY=:$(head -n 1 "$dir/display")
export DISPLAY
"$@"
status=$?
kill "$server" 2>/dev/null
wait "$server" 2>/dev/null
rm -rf "$dir"
exit "$status"
