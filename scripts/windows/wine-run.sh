#!/usr/bin/env bash
# Runs a Windows program under the private Wine of wine-env.sh and returns its exit code.
# CTest uses it as the emulator for the Windows tests.
# Qt (and so QtTest) writes to stdout and stderr only when the process has a console, else to
# the debugger. Wine gives a process a console when its stdin is a terminal: the program runs
# under script(1) for that terminal, with its stdout and stderr still ours.
# Usage: wine-run.sh <program.exe> [argument ...]
set -euo pipefail
source "$(dirname "$0")/wine-env.sh"
exec 3>&1 4>&2
rc=0
script -qec "$(printf '%q ' wine "$@") >&3 2>&4" /dev/null </dev/null >/dev/null || rc=$?
exit "$rc"
