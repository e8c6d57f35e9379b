#!/bin/sh
# Runs a test program in a network of its own: a new network namespace whose
# loopback is up and holds nothing else, so that a test may listen on the
# fixed ports that programs of this computer use (a local model server's)
# without meeting them or other tests. OSTREL_OWN_NETWORK=1 tells the test
# it runs there. Where no namespace can be made, the test is skipped (exit
# 77) with a message saying so; so is it where ip is missing, unless the
# setup is required (OSTREL_REQUIRE_SETUP), which fails it.
if [ "${1:-}" = --inside ]; then
  shift
  ip link set lo up || exit 1
  OSTREL_OWN_NETWORK=1 exec "$@"
fi
# scripts/setup installs iproute2: where the setup is required, as in CI,
# its absence fails the test rather than skipping it unseen.
if ! command -v ip >/dev/null 2>&1; then
  case "${OSTREL_REQUIRE_SETUP:-0}" in
  "" | 0)
    echo "SKIPPED: ip is not installed (the Debian package iproute2 provides it)"
    exit 77
    ;;
  esac
  echo "FAILED: ip is missing, although scripts/setup installs it (the Debian package iproute2; OSTREL_REQUIRE_SETUP)"
  exit 1
fi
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
