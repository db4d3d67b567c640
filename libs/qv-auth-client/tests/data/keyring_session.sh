#!/bin/sh
# A private session bus with gnome-keyring's secret service, unlocked, for
# the keyring tests. Usage: keyring_session.sh DIR. Prints the bus address
# (or a line starting with "FAIL" and the reason) and lives until its
# standard input closes.
set -u
dir="$1"
export HOME="$dir" XDG_RUNTIME_DIR="$dir/run" XDG_DATA_HOME="$dir/data" XDG_CONFIG_HOME="$dir/config" \
  XDG_CACHE_HOME="$dir/cache"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
command -v dbus-run-session >/dev/null 2>&1 || { echo "FAIL dbus-run-session is not installed"; exit 0; }
command -v gnome-keyring-daemon >/dev/null 2>&1 || { echo "FAIL gnome-keyring-daemon is not installed"; exit 0; }
exec dbus-run-session -- sh -c '
  if ! printf "%s" qv-test | gnome-keyring-daemon --unlock --components=secrets >"$HOME/daemon.log" 2>&1; then
    echo "FAIL gnome-keyring-daemon did not start: $(tr "\n" " " <"$HOME/daemon.log")"
    exit 0
  fi
  echo "$DBUS_SESSION_BUS_ADDRESS"
  cat >/dev/null' 2>/dev/null
