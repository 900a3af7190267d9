#!/usr/bin/env bash
# Runs a Windows test program under Wine beside the test school (tools/school-sim), which runs
# natively on the same loopback. The program finds the school's SSH port, web port and the
# password of rdpuser in WPP_SCHOOL_SSH_PORT, WPP_SCHOOL_WEB_PORT and WPP_SCHOOL_PASSWORD.
# The school's SSH server is a Linux program: $SCHOOL_SSHD, else the one in build/ beside the
# sources (cmake --build build --target school-sshd). Without it the test is skipped (exit 77).
# --rdp: the workstations serve real remote desktops (FreeRDP's shadow server, natively on the
# same loopback) at addresses of their own; WPP_SCHOOL_RDP=1 tells the program that they do.
# Usage: run-with-school.sh [--rdp] <program.exe> [argument ...]
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
sshd=${SCHOOL_SSHD:-$repo/build/tools/school-sim/sshd/school-sshd}
if [ ! -x "$sshd" ]; then
    echo "SKIP: no Linux build of the school's SSH server at $sshd" >&2
    exit 77
fi
rdp=()
first=71
if [ "${1:-}" = --rdp ]; then
    shift
    if ! command -v freerdp-shadow-cli3 >/dev/null && ! command -v freerdp-shadow-cli >/dev/null; then
        echo "SKIP: no FreeRDP shadow server for the school's remote desktops" >&2
        exit 77
    fi
    rdp=(--rdp --boot-delay 2)
    first=191
    export WPP_SCHOOL_RDP=1
fi
scratch=$(mktemp -d)
school=
stop_school() {
    if [ -n "$school" ]; then
        kill "$school" 2>/dev/null || true
        wait "$school" 2>/dev/null || true
    fi
    rm -rf "$scratch"
}
trap stop_school EXIT

# A state folder of its own: the password in its file (not on a command line) and workstation
# addresses that no other school on this machine uses.
state=$scratch/school
mkdir -m 700 "$state"
password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
(umask 077 && printf '%s\n' "$password" >"$state/password")
cat >"$state/inventory.csv" <<CSV
02:57:50:00:00:01,LOKAAL01,0,127.0.0.$first,geen,1
02:57:50:00:00:02,LOKAAL02,1,127.0.0.$((first + 1)),geen,0
02:57:50:00:00:03,LOKAAL03,0,127.0.0.$((first + 2)),geen,0
02:57:50:00:00:04,LOKAAL04,1,127.0.0.$((first + 3)),j.jansen,1
CSV
"$repo/tools/school-sim/school-sim" --state "$state" --sshd "$sshd" "${rdp[@]}" >"$scratch/ready" &
school=$!
ready=
# With remote desktops, those of the workstations that are on boot before the school is ready.
for _ in $(seq 900); do
    ready=$(grep -m1 '^ready ' "$scratch/ready" || true)
    [ -n "$ready" ] && break
    kill -0 "$school" 2>/dev/null || break
    sleep 0.1
done
if [[ ! $ready =~ ssh=127\.0\.0\.1:([0-9]+)\ web=127\.0\.0\.1:([0-9]+) ]]; then
    echo "The test school did not start" >&2
    exit 1
fi
export WPP_SCHOOL_SSH_PORT=${BASH_REMATCH[1]} WPP_SCHOOL_WEB_PORT=${BASH_REMATCH[2]}
export WPP_SCHOOL_PASSWORD=$password WPP_SCHOOL_STATE=$state
# The school's host key as a known_hosts line carries it ("ssh-ed25519 AAAA...").
WPP_SCHOOL_HOST_KEY=$(ssh-keygen -y -f "$state/ssh_host_ed25519_key" 2>/dev/null | cut -d' ' -f1-2 || true)
export WPP_SCHOOL_HOST_KEY
rc=0
bash "$repo/scripts/windows/wine-run.sh" "$@" || rc=$?
exit "$rc"
