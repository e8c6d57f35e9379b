#!/bin/sh
# Runs a test program as a user other than the superuser, for the tests of
# what permissions refuse (they bind everyone but the superuser): as itself
# where it is no superuser, and otherwise as nobody (uid and gid 65534, no
# other groups) through setpriv, with a home and a temporary folder of that
# user's own. Where the machine has no such user or no setpriv, the test is
# skipped (exit 77) saying so, and fails where the setup is required
# (OSTREL_REQUIRE_SETUP), since it would then run nowhere.
#
#   as_another_user.sh PROGRAM ARGUMENT...
if [ "$(id -u)" != 0 ]; then
  exec "$@"
fi
user=65534
cannot() {
  case "${OSTREL_REQUIRE_SETUP:-0}" in
  "" | 0)
    echo "SKIPPED: $1, so this test of what permissions refuse cannot run as another user than the superuser"
    exit 77
    ;;
  esac
  echo "FAILED: $1, so this test of what permissions refuse runs nowhere (OSTREL_REQUIRE_SETUP)"
  exit 1
}
command -v setpriv >/dev/null 2>&1 || cannot "setpriv is not installed (the Debian package util-linux provides it)"
getent passwd "$user" >/dev/null 2>&1 || cannot "this machine has no user $user"
own=$(mktemp -d) || exit 1
trap 'rm -rf "$own"' EXIT
chmod 755 "$own"
mkdir "$own/home" "$own/tmp"
chown "$user:$user" "$own/home" "$own/tmp"
setpriv --reuid="$user" --regid="$user" --clear-groups -- /usr/bin/env HOME="$own/home" TMPDIR="$own/tmp" "$@"
