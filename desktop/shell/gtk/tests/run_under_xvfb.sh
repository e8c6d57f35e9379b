#!/bin/sh
# Runs a test program on a private X server. Without xvfb-run the test is
# skipped (exit 77) with a message saying so.
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "SKIPPED: xvfb-run is not installed (the Debian package xvfb provides it)"
  exit 77
fi
export NO_AT_BRIDGE=1
exec xvfb-run -a -s "-screen 0 1280x900x24" "$@"
