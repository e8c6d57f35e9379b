#!/bin/sh
# Runs a leak probe (a program built only in the AddressSanitizer tree) with
# the tree's leak suppressions (SUPPRESSIONS), its reports in a folder of its
# own: run with ARGS, the leak checker must report nothing (what the library
# keeps or loses on its own is hidden); run with ARGS and "lose", it must
# report a leak whose report has a line matching MARK, an extended regular
# expression (a leak of ours made through the library is not hidden).
# UNWIND is "full" for libraries that keep no frame pointers, whose stacks
# reach the names in the suppressions only when unwound in full, else "fast".
#
#   leak_probe.sh PROBE SUPPRESSIONS UNWIND MARK [ARGS...]
probe=$1 suppressions=$2 unwind=$3 mark=$4
shift 4
options="suppressions=$suppressions"
[ "$unwind" = full ] && options="$options:fast_unwind_on_malloc=0"
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
run() {
  rm -f "$reports"/report.*
  ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:log_path=$reports/report" LSAN_OPTIONS="$options" \
    "$probe" "$@" >/dev/null
}
leaks() { cat "$reports"/report.* 2>/dev/null | grep -E '^(Direct|Indirect) leak|SUMMARY' | head -20; }
if ! run "$@"; then
  echo "FAILED: with nothing lost, the probe ended badly or the leak checker reported:"
  leaks
  exit 1
fi
if run "$@" lose; then
  echo "FAILED: the leak checker reported nothing, although the probe lost memory ($mark)"
  exit 1
fi
if ! grep -Eq "$mark" "$reports"/report.* 2>/dev/null; then
  echo "FAILED: no leak reported matched $mark:"
  leaks
  exit 1
fi
echo "the probe's loss was reported ($mark), and nothing that the library kept"
