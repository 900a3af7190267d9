#!/usr/bin/env bash
# Builds the Debian package (build-package/werkplekpoort_<version>_<arch>.deb, or in
# $BUILD_DIR) and checks it and its desktop files: lintian, appstreamcli, desktop-file-validate.
# Any lintian error or failed validation fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=${BUILD_DIR:-build-package}
cmake -S . -B "$build" -G Ninja -DWPP_WERROR=ON -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    >/dev/null
cmake --build "$build" --target werkplekpoort wpp_compressed_docs
rm -f "$build"/werkplekpoort_*.deb
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/werkplekpoort_*.deb)

echo "== appstreamcli validate"
appstreamcli validate --no-net packaging/nl.zelvo.werkplekpoort.metainfo.xml
echo "== desktop-file-validate"
desktop-file-validate packaging/nl.zelvo.werkplekpoort.desktop
echo "== lintian $deb"
# lintian warns about running as root; the check itself is the same.
lintian --fail-on error --display-info "$deb" 2> >(grep -v 'running with root privileges' >&2)
echo "Pakket: $deb"
