#!/bin/sh
# Runs the leak probe (onnx_leak_probe.cpp) with the tree's leak
# suppressions (SUPPRESSIONS), its reports in a folder of its own: without a
# lost tensor the leak checker must report nothing (what ONNX Runtime keeps
# for the process is hidden), and with one it must report the tensor's
# 49,380 bytes (a leak of ours whose memory ONNX Runtime allocated is not).
#
#   onnx_leak_probe.sh PROBE SUPPRESSIONS
probe=$1 suppressions=$2
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
run() {
  rm -f "$reports"/report.*
  ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:log_path=$reports/report" LSAN_OPTIONS="suppressions=$suppressions" \
    "$probe" "$@" >/dev/null
}
if ! run; then
  echo "FAILED: with nothing lost, the leak checker reported:"
  cat "$reports"/report.* 2>/dev/null | grep -E '^(Direct|Indirect) leak|SUMMARY'
  exit 1
fi
if run lose; then
  echo "FAILED: the leak checker reported nothing, although the probe lost a tensor"
  exit 1
fi
if ! grep -q '^Indirect leak of 49380 byte(s)' "$reports"/report.* 2>/dev/null; then
  echo "FAILED: the lost tensor's 49380 bytes were not among the leaks reported:"
  cat "$reports"/report.* 2>/dev/null | grep -E '^(Direct|Indirect) leak|SUMMARY'
  exit 1
fi
echo "the lost tensor was reported, and nothing that ONNX Runtime keeps"
