#!/usr/bin/env bash
# Builds the Windows (x86_64, MinGW-w64) prefix from Debian 12's own source packages:
# OpenSSL 3.0, libssh 0.10 against it, and Qt 6.4.2 qtbase (Core, Gui, Widgets, Network, Test;
# TLS through Schannel; no tablet events: Debian's source leaves out the Wintab header). Debian's
# host Qt 6.4.2 supplies moc, rcc and uic. Ends with the STAMP that names what went in.
# Usage: build-prefix.sh [PREFIX]   (default /opt/wpp-win; about 1 to 1.5 hours on two cores)
set -euo pipefail
prefix=${1:-/opt/wpp-win}
repo=$(cd "$(dirname "$0")/../.." && pwd)
jobs=${WPP_JOBS:-2}
work=$(mktemp -d /var/tmp/wpp-win-build.XXXXXX)
trap 'rm -rf "$work"' EXIT
export DEBIAN_FRONTEND=noninteractive
if ! grep -rqs '^Types: deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
        >/etc/apt/sources.list.d/debian-src.sources
fi
apt-get update -q
apt-get install -y -q --no-install-recommends g++-mingw-w64-x86-64-posix cmake ninja-build perl make \
    qt6-base-dev qt6-base-dev-tools dpkg-dev xz-utils
cd "$work"
# The security pool's sources are not served here: ask for the release's own.
apt-get source -q --download-only qt6-base/bookworm openssl/bookworm libssh/bookworm
# The toolchain file names /opt/wpp-win; another prefix gets its own copy.
sed "s#/opt/wpp-win#$prefix#" "$repo/cmake/mingw-w64.cmake" >"$work/mingw.cmake"
toolchain=$work/mingw.cmake

tar xzf openssl_*.orig.tar.gz
(cd openssl-3.* && ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- --prefix="$prefix" \
    --libdir=lib shared no-tests && make -j"$jobs" && make install_sw)

tar xJf libssh_*.orig.tar.xz
cmake -S libssh-0.* -B libssh-build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DWITH_GSSAPI=OFF -DWITH_EXAMPLES=OFF -DUNIT_TESTING=OFF -DWITH_ZLIB=OFF \
    -DOPENSSL_ROOT_DIR="$prefix"
cmake --build libssh-build -j"$jobs" && cmake --install libssh-build

# Debian's tarball lacks the Wintab header (no tablet events); with OpenGL only switched off
# the windows plugin still compiles its dynamic-GL code, hence the three OpenGL settings.
tar xJf qt6-base_*.orig.tar.xz
cmake -S qtbase-everywhere-src-6.4.2 -B qt-build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DINPUT_opengl=no -DFEATURE_opengl_dynamic=OFF -DFEATURE_dynamicgl=OFF \
    -DFEATURE_openssl=OFF \
    -DFEATURE_printsupport=OFF -DFEATURE_schannel=ON -DFEATURE_tabletevent=OFF
cmake --build qt-build -j"$jobs" && cmake --install qt-build

# Same lines as the shared prefix's STAMP, with the versions this build took.
source_version() { find . -maxdepth 1 -name "$1_*.dsc" | sed "s#^\./$1_##; s/\.dsc\$//"; }
upstream() { sed 's/^[0-9]*://; s/[-+~].*$//' <<<"$1"; }
host_qt=$(dpkg-query -W -f '${Version}' qt6-base-dev-tools)
cat >"$prefix/STAMP" <<STAMP
prefix $prefix (x86_64-w64-mingw32, posix threads)
qtbase 6.4.2 (Debian source qt6-base $(source_version qt6-base); upstream sources, Debian's patches not applied)
qt-features no OpenGL, no tablet events, no SQL, no D-Bus, no print support; TLS through Schannel
openssl $(upstream "$(source_version openssl)") (Debian's orig tarball)
libssh $(upstream "$(source_version libssh)") (Debian source libssh $(source_version libssh), upstream sources) against that OpenSSL
compiler x86_64-w64-mingw32-g++-posix $(x86_64-w64-mingw32-g++-posix -dumpversion | sed 's/-posix$//') (Debian 12)
host-tools Debian 12's qt6-base-dev-tools $(upstream "$host_qt") (QT_HOST_PATH=/usr)
STAMP
echo "prefix ready: $prefix"
