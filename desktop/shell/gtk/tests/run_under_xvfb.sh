#!/bin/sh
# Runs a test program on a private X server, with throwaway data, cache and
# configuration folders, so that nothing the web views keep lands in the real
# home folder. Without xvfb-run the test is skipped (exit 77) with a message
# saying so, and fails where scripts/setup has run (OSTREL_REQUIRE_SETUP=1).
if ! command -v xvfb-run >/dev/null 2>&1; then
  if [ -n "${OSTREL_REQUIRE_SETUP:-}" ] && [ "$OSTREL_REQUIRE_SETUP" != 0 ]; then
    echo "FAILED: xvfb-run is not installed, although scripts/setup installs it (OSTREL_REQUIRE_SETUP)"
    exit 1
  fi
  echo "SKIPPED: xvfb-run is not installed (the Debian package xvfb provides it)"
  exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)
folders=$(mktemp -d)
# A web process may still be writing its shader cache as the test ends.
trap 'rm -rf "$folders" 2>/dev/null || { sleep 1; rm -rf "$folders"; }' EXIT
export XDG_DATA_HOME="$folders/data" XDG_CACHE_HOME="$folders/cache" XDG_CONFIG_HOME="$folders/config"
export NO_AT_BRIDGE=1
# The web views are drawn as the program draws them for its owner: where the
# only OpenGL is Mesa's software one, as on a private X server without a GPU,
# the program itself draws its pages without hardware acceleration
# (desktop/shell/gtk/drawing_road.h), since the web process's compositing
# thread crashes inside that rasteriser now and then.
# In sanitizer builds, memory that system libraries keep is not this program's
# leak: the leak checker reads one file of suppressions, so the window's own
# libraries' are put together with those of every test program
# (cmake/lsan_suppressions.txt). GLib and GTK keep no frame pointers, so the
# allocations are unwound in full, for the leak checker to see the calls that
# made GLib's blocks and match its suppressions to them and to nothing else of
# GLib's. That costs a few seconds a test, up to two and a half times the
# time of the shortest, and about a seventh more over all the window tests.
cat "$here/lsan_suppressions.txt" "$here/../../../../cmake/lsan_suppressions.txt" >"$folders/lsan_suppressions.txt"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$folders/lsan_suppressions.txt:fast_unwind_on_malloc=0"
# The undefined-behaviour checker's own, for what the web view's libraries
# run through the program's code.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}suppressions=$here/ubsan_suppressions.txt"
xvfb-run -a -s "-screen 0 1440x900x24" "$@"
