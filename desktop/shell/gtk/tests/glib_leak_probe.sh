#!/bin/sh
# Runs the leak probe (glib_leak_probe.cpp) on SUBJECT through
# run_under_xvfb.sh, as the window tests run their programs, its reports in
# a folder of its own, and passes only when the leak checker reported the
# memory that the probe lost in its LOSER function (at least LEAST leaks,
# by default one) and no other: the window tests' suppressions hide the
# blocks that system library keeps for the process, and no leak that our
# code could make through it.
#
#   glib_leak_probe.sh PROBE SUBJECT LOSER [LEAST]
here=$(cd "$(dirname "$0")" && pwd)
probe=$1 subject=$2 loser=$3 least=${4:-1}
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:log_path=$reports/report" "$here/run_under_xvfb.sh" "$probe" "$subject"
status=$?
[ "$status" = 77 ] && exit 77
if [ "$status" = 0 ]; then
  echo "FAILED: the leak checker reported nothing, although the probe lost memory through $subject in $loser"
  exit 1
fi
cat "$reports"/report.* 2>/dev/null | awk -v loser="$loser" -v subject="$subject" -v least="$least" '
  function close_leak() { if (open && !ours) { foreign++; print "not the probe'\''s:" text } open = 0 }
  /^(Direct|Indirect) leak/ { close_leak(); open = 1; ours = 0; text = ""; leaks++ }
  open && /^$/ { close_leak() }
  open { text = text "\n" $0 }
  open && index($0, " in " loser) { ours = 1 }
  END {
    close_leak()
    if (leaks < least || foreign > 0) {
      printf "FAILED: %d leak(s) reported, %d of them not the probe'\''s (it lost memory in %s)\n", leaks, foreign, loser
      exit 1
    }
    printf "the probe'\''s %d leak(s) were reported, and nothing that %s kept\n", leaks, subject
  }'
