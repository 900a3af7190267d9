#!/usr/bin/env bash
# The demo inside its own D-Bus session: test school, keyring, location "Demo school", program.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
demo=${DEMO_DIR:-$PWD/demo-data}
school="$demo/school"
home="$demo/home"
mkdir -p "$school" "$home/MyPlaces"
chmod 700 "$demo"

pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT INT TERM

export XDG_RUNTIME_DIR="$demo/runtime"
mkdir -p "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# A fresh, throwaway keyring for every run.
export XDG_DATA_HOME="$demo/keyring"
rm -rf "$XDG_DATA_HOME"
mkdir -p "$XDG_DATA_HOME"
eval "$(head -c 24 /dev/urandom | base64 | gnome-keyring-daemon --unlock --components=secrets)"

# The test school on loopback; it makes its own random password on first start. Its
# workstations serve real remote desktops (--rdp), so "Overnemen" shows one.
ready="$demo/school-sim.out"
SCHOOL_SSHD="$PWD/$build/tools/school-sim/sshd/school-sshd" \
    tools/school-sim/school-sim --state "$school" --rdp >"$ready" 2>"$demo/school-sim.log" &
pids+=($!)
for _ in $(seq 1 600); do
    grep -q '^ready ' "$ready" 2>/dev/null && break
    kill -0 "${pids[0]}" 2>/dev/null || { cat "$demo/school-sim.log" >&2; exit 1; }
    sleep 0.1
done
grep -q '^ready ' "$ready" || { echo "De demoschool start niet; zie $demo/school-sim.log" >&2; exit 1; }
ssh_port=$(sed -n 's/^ready ssh=127\.0\.0\.1:\([0-9]*\) .*/\1/p' "$ready")

# The location, its password in the demo keyring, and the school's host key as known.
printf '[General]\r\nServerPort=%s\r\n[Servers]\r\nS1=127.0.0.1\r\n[pws]\r\nP1=\r\n' "$ssh_port" \
    >"$home/MyPlaces/Demo school.ini"
grep -q '^LastServer=.' "$home/settings.ini" 2>/dev/null ||
    printf '[General]\r\nLastServer=Demo school\r\n' >"$home/settings.ini"
secret-tool store --label=Werkplekpoort xdg:schema org.qt.keychain \
    user "demo school|127.0.0.1:$ssh_port" server Werkplekpoort type plaintext < <(tr -d '\n' <"$school/password")
ssh-keyscan -t ed25519 -p "$ssh_port" 127.0.0.1 2>/dev/null >"$home/known_hosts"

if [ -z "${DISPLAY:-}" ]; then
    # Xvfb picks a free display number and writes it to the given file descriptor.
    Xvfb -displayfd 3 -screen 0 1024x768x24 3>"$demo/display" >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 1 100); do
        [ -s "$demo/display" ] && break
        sleep 0.1
    done
    display=:$(tr -d '[:space:]' <"$demo/display")
    export DISPLAY=$display
    cat <<MSG
Er is geen beeldscherm op deze machine; de demo draait daarom onder Xvfb op $display.
Bekijk het venster met een schermafdruk, in een tweede terminal:
    DISPLAY=$display import -window root werkplekpoort.png
of kijk live mee met een VNC-viewer na: x11vnc -display $display -localhost
Stoppen: Ctrl+C.
MSG
fi
cat <<MSG
Demoschool draait (ssh 127.0.0.1:$ssh_port). Kies 'Demo school' en klik op Verbinden.
Kies daarna een werkstation, bijvoorbeeld lokaal02 (staat uit, kan aan), en klik op Overnemen:
het werkstation wordt gewekt en zijn bureaublad verschijnt in een FreeRDP-venster.
MSG
WERKPLEKPOORT_HOME="$home" "$build/src/app/werkplekpoort" "$@"
