#!/usr/bin/env bash
# Builds everything and runs Werkplekpoort against the built-in demo school on this machine.
# Arguments are passed to the program (for example -d for debug messages).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
# A D-Bus session of its own, so the demo keyring never touches the user's own.
exec dbus-run-session -- bash scripts/demo-session.sh "$@"
