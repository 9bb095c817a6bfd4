#!/bin/sh
# Runs a GL test binary on the X11 path under a private Xvfb server. A missing tool fails the
# run with the Debian package to install, never skips it.
for need in xvfb-run:xvfb Xvfb:xvfb xauth:xauth; do
  program=${need%%:*}
  if ! command -v "$program" >/dev/null 2>&1; then
    echo "the Xvfb run needs \`$program\`: apt-get install ${need#*:}" >&2
    exit 1
  fi
done
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
