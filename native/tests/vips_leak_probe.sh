#!/bin/sh
# Runs the leak probe (vips_leak_probe.cpp) on SUBJECT with the tree's leak
# suppressions (SUPPRESSIONS), unwound in full as the tests that use that
# library are, its reports in a folder of its own: without a loss the leak
# checker must report nothing (what the library keeps or loses on its own is
# hidden), and with one it must report a leak whose stack passes through
# the probe's LOSER function (a leak of ours made through the library is
# not hidden).
#
#   vips_leak_probe.sh PROBE SUPPRESSIONS SUBJECT LOSER
probe=$1 suppressions=$2 subject=$3 loser=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
run() {
  rm -f "$work"/report.*
  ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:log_path=$work/report" \
    LSAN_OPTIONS="suppressions=$suppressions:fast_unwind_on_malloc=0" \
    "$probe" "$subject" "$work/out.heic" "$@" >/dev/null
}
leaks() { cat "$work"/report.* 2>/dev/null | grep -E '^Direct leak|SUMMARY' | head -20; }
if ! run; then
  echo "FAILED: with nothing lost, the probe ended badly or the leak checker reported:"
  leaks
  exit 1
fi
if run lose; then
  echo "FAILED: the leak checker reported nothing, although the probe lost memory in $loser"
  exit 1
fi
if ! grep -q "in .*$loser" "$work"/report.* 2>/dev/null; then
  echo "FAILED: no leak reported came from $loser:"
  leaks
  exit 1
fi
echo "the probe's loss in $loser was reported, and nothing that the library kept ($subject)"
