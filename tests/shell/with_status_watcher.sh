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
if [ -n "${TAVELUND_NO_WATCHER:-}" ]; then
  exec "$@"
fi
status-notifier-watcher >/dev/null 2>&1 &
watcher=$!
trap 'kill "$watcher" 2>/dev/null || true' EXIT
timeout 10 gdbus wait --session org.kde.StatusNotifierWatcher
"$@"
