#!/usr/bin/env bash
# Puts the Windows build prefix (Qt, OpenSSL, libssh for MinGW-w64) in place at /opt/wpp-win
# and installs the cross compiler and the host Qt tools. The prefix comes from the shared
# tarball when its STAMP is the one below, otherwise it is built from Debian's sources by
# build-prefix.sh. Does nothing when /opt/wpp-win already holds a matching STAMP.
# WPP_WIN_TARBALL names another tarball (default ../shared/windows-toolchain/ beside the
# repository).
set -euo pipefail
source "$(dirname "$0")/common.sh"

expected_stamp="prefix /opt/wpp-win (x86_64-w64-mingw32, posix threads)
qtbase 6.4.2 (Debian source qt6-base 6.4.2+dfsg-10; upstream sources, Debian's patches not applied)
qt-features no OpenGL, no tablet events, no SQL, no D-Bus, no print support; TLS through Schannel
openssl 3.0.22 (Debian's orig tarball)
libssh 0.10.6 (Debian source libssh 0.10.6-0+deb12u2, upstream sources) against that OpenSSL
compiler x86_64-w64-mingw32-g++-posix 12 (Debian 12)
host-tools Debian 12's qt6-base-dev-tools 6.4.2 (QT_HOST_PATH=/usr)"
tarball=${WPP_WIN_TARBALL:-$wpp_repo/../shared/windows-toolchain/wpp-win-prefix.tar.xz}

wpp_need g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 qt6-base-dev-tools cmake ninja-build \
    xz-utils

# A prefix built here from the release's sources may differ from the tarball in Debian
# revisions and OpenSSL's patch level (3.0.x keeps its ABI); everything else must be equal.
stamp_key() { sed -E 's/ \([^)]*\)//g; s/^(openssl 3\.0)\.[0-9]+/\1/'; }
matches() {
    [ -f "$1" ] && { [ "$(cat "$1")" = "$expected_stamp" ] ||
        [ "$(stamp_key <"$1")" = "$(stamp_key <<<"$expected_stamp")" ]; }
}

if matches "$wpp_prefix/STAMP"; then
    echo "prefix ready: $wpp_prefix"
    exit 0
fi

if [ -f "$tarball" ] &&
    [ "$(tar -xJOf "$tarball" wpp-win/STAMP 2>/dev/null)" = "$expected_stamp" ]; then
    echo "unpacking $tarball"
    # Unpacked beside the prefix and moved in whole: a broken unpack never leaves a STAMP.
    parent=$(dirname "$wpp_prefix")
    mkdir -p "$parent"
    fresh=$(mktemp -d "$parent/.wpp-win.XXXXXX")
    trap 'rm -rf "$fresh"' EXIT
    tar -xJf "$tarball" -C "$fresh"
    rm -rf "$wpp_prefix"
    mv "$fresh/wpp-win" "$wpp_prefix"
else
    echo "no tarball with the expected STAMP at $tarball: building the prefix from Debian's sources"
    rm -rf "$wpp_prefix"
    bash "$wpp_repo/scripts/windows/build-prefix.sh" "$wpp_prefix"
fi

if ! matches "$wpp_prefix/STAMP"; then
    echo "the prefix's STAMP is not the expected one:" >&2
    diff <(echo "$expected_stamp") "$wpp_prefix/STAMP" >&2 || true
    exit 1
fi
echo "prefix ready: $wpp_prefix"
