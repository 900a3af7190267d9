#!/usr/bin/env bash
# Runs tst_screenreader.py in a D-Bus session of its own, where the accessibility bus
# starts on demand; the system's Python, which has the AT-SPI bindings.
set -euo pipefail
exec dbus-run-session -- /usr/bin/python3 "$(dirname "$0")/tst_screenreader.py" "$@"
