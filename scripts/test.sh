#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. The keyring tests get their own
# D-Bus session with an unlocked gnome-keyring, so the user's own keyring is never touched.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
bash scripts/build.sh
build=${BUILD_DIR:-build}
export QT_QPA_PLATFORM=offscreen
exec dbus-run-session -- bash -c '
    set -euo pipefail
    export XDG_RUNTIME_DIR=$(mktemp -d)
    export HOME=$(mktemp -d)
    eval "$(printf "test\n" | gnome-keyring-daemon --unlock --components=secrets)"
    eval "$(gnome-keyring-daemon --start --components=secrets)"
    export WPP_KEYRING=1
    ctest --test-dir "'"$build"'" --output-on-failure -j2
'
