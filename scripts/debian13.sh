#!/usr/bin/env bash
# Runs a command from the repository folder inside a Debian 13 root, as root: the root is
# made with mmdebstrap from Debian's registry on first use, kept in $WPP_ROOT_CACHE
# (/var/cache/werkplekpoort) and made anew when older than a week. /proc, /dev, /sys, a
# private /tmp and the repository (at /src/werkplekpoort) are bound in a mount namespace of
# the command's own, so they are unbound when it ends, however it ends.
#   bash scripts/debian13.sh bash scripts/test.sh --here-only
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ] || (($# == 0)); then
    echo "usage (as root): bash scripts/debian13.sh <command> [argument ...]" >&2
    exit 2
fi
cache=${WPP_ROOT_CACHE:-/var/cache/werkplekpoort}
root=$cache/debian13
mirror=http://deb.debian.org/debian

# A root counts as made only once its stamp is there; an older one is replaced.
if [ ! -f "$root.stamp" ] || [ -n "$(find "$root.stamp" -mtime +7)" ]; then
    command -v mmdebstrap >/dev/null || bash scripts/deps.sh mmdebstrap
    echo "Debian 13 root: making $root"
    rm -rf "$root.new" "$root.stamp"
    mkdir -p "$cache"
    mmdebstrap --quiet --variant=apt --include=ca-certificates \
        trixie "$root.new" "deb $mirror trixie main" "deb $mirror trixie-updates main" \
        "deb http://deb.debian.org/debian-security trixie-security main"
    rm -rf "$root"
    mv "$root.new" "$root"
    date -u +%FT%TZ >"$root.stamp"
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export WPP_ROOT=$root WPP_REPO=$PWD WPP_TMP=$scratch
unshare --mount --propagation private -- bash -c '
    set -euo pipefail
    mkdir -p "$WPP_ROOT/src/werkplekpoort"
    # The root is a mount point of its own, so tests inside may make mount namespaces too.
    mount --bind "$WPP_ROOT" "$WPP_ROOT"
    mount -t proc proc "$WPP_ROOT/proc"
    mount --rbind /dev "$WPP_ROOT/dev"
    mount --rbind /sys "$WPP_ROOT/sys"
    mount --bind "$WPP_TMP" "$WPP_ROOT/tmp"
    chmod 1777 "$WPP_ROOT/tmp"
    mount --bind "$WPP_REPO" "$WPP_ROOT/src/werkplekpoort"
    cp -L /etc/resolv.conf "$WPP_ROOT/etc/resolv.conf"
    exec chroot "$WPP_ROOT" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 BUILD_DIR=build-debian13 \
        bash -c "cd /src/werkplekpoort && exec \"\$@\"" debian13 "$@"
' debian13 "$@"
