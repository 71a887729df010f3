#!/bin/sh
# Runs a command with an X display that has OpenGL (Mesa llvmpipe): an
# existing DISPLAY is used as is, otherwise a private Xvfb is started for the
# command and stopped afterwards.
#   tests/run_with_xvfb.sh ctest --test-dir build -L unit --output-on-failure
set -eu
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec "$@"
fi
if command -v xvfb-run >/dev/null 2>&1; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$@"
fi
echo "run_with_xvfb.sh: neither a display nor xvfb-run is available" >&2
exit 1
