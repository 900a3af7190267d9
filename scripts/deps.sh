#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, and any packages
# named as arguments. Idempotent. FreeRDP comes in whichever versions the distribution
# offers: FreeRDP 3's client where it exists, FreeRDP 2's where it exists (Debian 12 has
# only 2, Debian 13 only 3), and one shadow server for the test school, 3's when offered.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config clang-format ccache
    qt6-base-dev qt6-base-dev-tools qt6-translations-l10n libgl-dev
    libssh-dev libssl-dev qtkeychain-qt6-dev libfontconfig-dev
    php-cli
    openssh-client openssh-server curl
    fonts-dejavu-core x11-utils adwaita-icon-theme
    xvfb xauth x11-apps imagemagick
    dbus dbus-x11 gnome-keyring libsecret-tools
    iproute2 util-linux python3
    openssl xdg-utils
    at-spi2-core gir1.2-atspi-2.0 python3-gi
    dpkg-dev lintian appstream desktop-file-utils
    "$@"
)

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
offered() { [ -n "$(apt-cache show --no-all-versions "$1" 2>/dev/null)" ]; }

# A fresh system may have no package lists yet; then nothing is offered until they are read.
if ! offered cmake && [ "$(id -u)" -eq 0 ]; then
    apt-get update -q
fi
for p in freerdp3-x11 freerdp2-x11; do
    if installed "$p" || offered "$p"; then packages+=("$p"); fi
done
# The icon theme's full-colour message-box icons: in adwaita-icon-theme up to Debian 12,
# in a package of their own after it.
if installed adwaita-icon-theme-legacy || offered adwaita-icon-theme-legacy; then
    packages+=(adwaita-icon-theme-legacy)
fi
for p in freerdp3-shadow-x11 freerdp2-shadow-x11; do
    if installed "$p" || offered "$p"; then
        packages+=("$p")
        break
    fi
done

missing=()
for p in "${packages[@]}"; do
    installed "$p" || missing+=("$p")
done
if ((${#missing[@]})); then
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages (run as root to install): ${missing[*]}" >&2
        exit 1
    fi
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
