#!/usr/bin/env bash
# Tries the Debian package as a new user would, on a clean Debian 12: a fresh system in a
# scratch folder (debootstrap, as root, needs the Debian mirror), the package installed there
# with apt (its Depends and Recommends), a new user "leraar" who starts the program from its
# menu entry (gtk-launch) on an Xvfb display, and a screenshot of what appears.
#   scripts/package-trial.sh [package.deb] [system folder]
# The system folder is kept for the next run (default /var/tmp/werkplekpoort-trial).
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(realpath "${1:-$(ls build-package/werkplekpoort_*.deb)}")
root=${2:-/var/tmp/werkplekpoort-trial}
shot=${SHOT:-$PWD/build-package/proef.png}

[ -x "$root/usr/bin/apt-get" ] ||
    debootstrap --variant=minbase bookworm "$root" http://deb.debian.org/debian
cp /etc/resolv.conf "$root/etc/resolv.conf"

mounted=()
pids=()
cleanup() {
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}" || true; done
}
trap cleanup EXIT
mkdir -p "$root/tmp/.X11-unix"
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
mount --bind /dev "$root/dev" && mounted+=("$root/dev")
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix" && mounted+=("$root/tmp/.X11-unix")

cp "$deb" "$root/tmp/werkplekpoort.deb"
chroot "$root" env DEBIAN_FRONTEND=noninteractive bash -c \
    'apt-get update -q && apt-get install -y -q --reinstall /tmp/werkplekpoort.deb' >/dev/null
chroot "$root" id leraar >/dev/null 2>&1 || chroot "$root" useradd -m leraar
chroot "$root" bash -c 'rm -rf ~leraar/.config/Zelvo; install -d -o leraar -m 700 /tmp/runtime-leraar'

display_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 1024x768x24 3>"$display_file" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 1 50); do [ -s "$display_file" ] && break; sleep 0.1; done
display=:$(tr -d '[:space:]' <"$display_file")
rm -f "$display_file"

echo "Menu-item: $(grep '^Exec=' "$root/usr/share/applications/nl.zelvo.werkplekpoort.desktop")"
chroot --userspec=leraar:leraar "$root" env -i HOME=/home/leraar USER=leraar LOGNAME=leraar \
    PATH=/usr/bin:/bin DISPLAY="$display" XDG_RUNTIME_DIR=/tmp/runtime-leraar LANG=C.UTF-8 \
    gtk-launch nl.zelvo.werkplekpoort
for _ in $(seq 1 100); do
    pid=$(pgrep -u "$(chroot "$root" id -u leraar)" -x werkplekpoort || true)
    [ -n "$pid" ] && break
    sleep 0.1
done
[ -n "$pid" ] || { echo "Het programma start niet." >&2; exit 1; }
pids+=("$pid")
sleep 3
DISPLAY=$display import -window root "$shot"
echo "Schermafdruk: $shot"
echo "Gegevensmap van leraar:"
ls -l "$root/home/leraar/.config/Zelvo/Werkplekpoort"
