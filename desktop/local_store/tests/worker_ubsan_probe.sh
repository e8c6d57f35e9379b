#!/bin/sh
# Runs the worker probe (worker_ubsan_probe.cpp), whose two stand-in workers
# meet undefined behaviour with no environment and their standard error
# discarded, and passes only when each left its report in the sweep's
# reports folder (REPORTS), where scripts/asan counts it. The probe's own
# reports are taken out of that folder again: the sweep must not count what
# the probe meant.
#
#   worker_ubsan_probe.sh PROBE REPORTS
probe=$1 reports=$2
mark=$(mktemp)
trap 'rm -f "$mark"' EXIT
"$probe"
status=$?
if [ "$status" != 0 ]; then
  echo "FAILED: the probe ended with $status: a stand-in worker answered"
  exit 1
fi
found=$(find "$reports" -maxdepth 1 -name 'report.worker_ubsan_probe.*' -newer "$mark" 2>/dev/null)
ours=0
for report in $found; do
  grep -q 'worker_ubsan_probe.cpp:[0-9]*:[0-9]*: runtime error: signed integer overflow' "$report" && ours=$((ours + 1))
  rm -f "$report"
done
if [ "$ours" != 2 ]; then
  echo "FAILED: $ours report(s) of the workers' undefined behaviour in $reports, not 2 (one a start)"
  exit 1
fi
echo "each worker's undefined behaviour was reported in $reports"
