#!/bin/sh
# Runs a test program in a network of its own: a new network namespace whose
# loopback is up and holds nothing else, so that a test may listen on the
# fixed ports that programs of this computer use (a local model server's)
# without meeting them or other tests. OSTREL_OWN_NETWORK=1 tells the test
# it runs there. Where no namespace can be made, the test is skipped (exit
# 77) with a message saying so.
if [ "${1:-}" = --inside ]; then
  shift
  ip link set lo up || exit 1
  OSTREL_OWN_NETWORK=1 exec "$@"
fi
command -v ip >/dev/null 2>&1 || { echo "SKIPPED: ip is not installed (the Debian package iproute2 provides it)"; exit 77; }
if [ "$(id -u)" = 0 ]; then
  namespace="unshare --net"
else
  namespace="unshare --map-current-user --net"
fi
if ! $namespace true 2>/dev/null; then
  echo "SKIPPED: no network namespace can be made here ($namespace)"
  exit 77
fi
exec $namespace "$0" --inside "$@"
