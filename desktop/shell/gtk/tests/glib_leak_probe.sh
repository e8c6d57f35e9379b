#!/bin/sh
# Runs the leak probe (glib_leak_probe.cpp) through run_under_xvfb.sh, as the
# window tests run their programs, its reports in a folder of its own, and
# passes only when the leak checker reported the probe's lost memory and no
# other: the window tests' suppressions hide the blocks GLib leaves behind,
# and no leak that our code could free through GLib.
here=$(cd "$(dirname "$0")" && pwd)
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:log_path=$reports/report" "$here/run_under_xvfb.sh" "$1"
status=$?
[ "$status" = 77 ] && exit 77
if [ "$status" = 0 ]; then
  echo "FAILED: the leak checker reported nothing, although the probe lost a copy and a split made by GLib"
  exit 1
fi
cat "$reports"/report.* 2>/dev/null | awk '
  function close_leak() { if (open && !ours) { foreign++; print "not the probe'\''s:" text } open = 0 }
  /^(Direct|Indirect) leak/ { close_leak(); open = 1; ours = 0; text = ""; leaks++ }
  open && /^$/ { close_leak() }
  open { text = text "\n" $0 }
  open && /lose_a_copy_and_a_split/ { ours = 1 }
  END {
    close_leak()
    if (leaks < 2 || foreign > 0) {
      printf "FAILED: %d leak(s) reported, %d of them not the probe'\''s (it lost a copy and a split)\n", leaks, foreign
      exit 1
    }
    printf "the probe'\''s %d leaks were reported, and nothing of GLib'\''s own\n", leaks
  }'
