#!/bin/sh
# Runs a test program against a real Secret Service: a private D-Bus session
# bus with gnome-keyring's secrets component, unlocked with a throwaway
# password, in a throwaway home folder. Without those programs the test is
# skipped (exit 77) with a message saying so, and fails where scripts/setup
# has run (OSTREL_REQUIRE_SETUP=1).
for tool in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    if [ -n "${OSTREL_REQUIRE_SETUP:-}" ] && [ "$OSTREL_REQUIRE_SETUP" != 0 ]; then
      echo "FAILED: $tool is not installed, although scripts/setup installs it (OSTREL_REQUIRE_SETUP)"
      exit 1
    fi
    echo "SKIPPED: $tool is not installed (the Debian packages dbus and gnome-keyring provide it)"
    exit 77
  fi
done
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
dbus-run-session -- sh -c 'printf throwaway | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "$@"' \
  keyring "$@"
