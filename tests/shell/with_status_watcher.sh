#!/bin/sh
# Runs a command on a private session bus (the end-to-end tests' own, which
# activates nothing of the system's) on which a StatusNotifierWatcher
# (the part of a panel that status items register with) is present.
# Usage: with_status_watcher.sh COMMAND [ARGS...]
# With TAVELUND_NO_WATCHER=1 the bus has no watcher at all.
set -eu
if [ -z "${TAVELUND_PRIVATE_BUS:-}" ]; then
  conf="$(dirname "$0")/../e2e/session.conf"
  TAVELUND_PRIVATE_BUS=1 NO_AT_BRIDGE=1 exec dbus-run-session --config-file="$conf" -- "$0" "$@"
fi
# The item writes its icon by name into the runtime folder: a fresh one.
XDG_RUNTIME_DIR="$(mktemp -d)"
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
if [ -n "${TAVELUND_NO_WATCHER:-}" ]; then
  "$@"
  exit
fi
status-notifier-watcher >/dev/null 2>&1 &
watcher=$!
trap 'kill "$watcher" 2>/dev/null || true; rm -rf "$XDG_RUNTIME_DIR"' EXIT
timeout 10 gdbus wait --session org.kde.StatusNotifierWatcher
"$@"
