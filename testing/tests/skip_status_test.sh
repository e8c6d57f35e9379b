#!/bin/sh
# The skip status of a GoogleTest program of the tree, by the probe's cases:
# each run's cases, with and without OSTREL_REQUIRE_SETUP, and the status
# the program must end with (77: CTest reports it as skipped), and the
# skip of the script that gives a test a network of its own.
probe=$1
failed=0
check() {
  want=$1 required=$2 filter=$3
  OSTREL_REQUIRE_SETUP=$required "$probe" --gtest_filter="$filter" >/dev/null 2>&1
  got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAILED: $filter with OSTREL_REQUIRE_SETUP=$required ended with $got, not $want"
    failed=1
  fi
}
check 77 0 'SkipProbe.SkipsForTheMachine'
check 77 0 'SkipProbe.SkipsUnlessSetUp'
check 77 0 'SkipProbe.SkipsForTheMachine:SkipProbe.SkipsUnlessSetUp'
check 0 0 'SkipProbe.Passes:SkipProbe.SkipsForTheMachine'
check 1 0 'SkipProbe.Fails:SkipProbe.SkipsForTheMachine'
check 0 0 'SkipProbe.Passes'
# Where the setup has run, a skip for what it installs is a failure; a skip
# for what the machine lacks stays a skip.
check 1 1 'SkipProbe.SkipsUnlessSetUp'
check 1 1 'SkipProbe.Passes:SkipProbe.SkipsUnlessSetUp'
check 77 1 'SkipProbe.SkipsForTheMachine'
# bubblewrap is installed by scripts/setup; a kernel that refuses its
# namespaces is the machine's.
check 77 0 'SkipProbe.SkipsWithoutTheSandboxProgram'
check 1 1 'SkipProbe.SkipsWithoutTheSandboxProgram'
check 77 1 'SkipProbe.SkipsWhereTheSandboxIsRefused'
check 0 1 'SkipProbe.RunsWithTheSandbox'
# So is iproute2, which gives a test a network of its own: without ip on
# the PATH the test is skipped, and fails where the setup is required.
no_programs=$(mktemp -d)
for required in 0 1; do
  want=77
  [ "$required" = 1 ] && want=1
  OSTREL_REQUIRE_SETUP=$required PATH=$no_programs /bin/sh "$(dirname "$0")/../own_network.sh" /bin/true >/dev/null 2>&1
  got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAILED: own_network.sh without ip, with OSTREL_REQUIRE_SETUP=$required, ended with $got, not $want"
    failed=1
  fi
done
rmdir "$no_programs"
# A test of what permissions refuse runs as another user than the
# superuser; without setpriv it is skipped, and fails where the setup is
# required.
as_another_user="$(dirname "$0")/../as_another_user.sh"
if [ "$(id -u)" = 0 ]; then
  got=$("$as_another_user" /usr/bin/id -u 2>&1)
  if [ "$got" = 0 ] || ! [ "$got" -eq "$got" ] 2>/dev/null; then
    echo "FAILED: as_another_user.sh ran its program as user $got"
    failed=1
  fi
  no_setpriv=$(mktemp -d)
  for program in id getent mktemp chmod chown mkdir rm env; do ln -s "$(command -v "$program")" "$no_setpriv/$program"; done
  for required in 0 1; do
    want=77
    [ "$required" = 1 ] && want=1
    OSTREL_REQUIRE_SETUP=$required PATH=$no_setpriv /bin/sh "$as_another_user" /bin/true >/dev/null 2>&1
    got=$?
    if [ "$got" -ne "$want" ]; then
      echo "FAILED: as_another_user.sh without setpriv, with OSTREL_REQUIRE_SETUP=$required, ended with $got, not $want"
      failed=1
    fi
  done
  rm -r "$no_setpriv"
fi
exit "$failed"
