#!/usr/bin/env bash
# Makes the Windows installer and the portable zip of the program built in build-windows/ (or
# $BUILD_DIR): build-windows/werkplekpoort-<version>-setup.exe (NSIS, per user) and
# werkplekpoort-<version>-portable.zip, whose settings.ini beside the executable keeps the
# data in that folder. Beside the executable: Zelvo.rdp and the DLLs deploy.sh finds. The
# installer is then tried under Wine (check-installer.sh).
# WPP_PACKAGE_EXE packages another executable in the program's place (the build is skipped).
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$wpp_repo"
wpp_need nsis zip
build=$(realpath -m "${BUILD_DIR:-build-windows}")
exe=${WPP_PACKAGE_EXE:-}
if [ -z "$exe" ]; then
    BUILD_DIR=$build bash scripts/windows/build.sh --target werkplekpoort
    exe=$build/src/app/werkplekpoort.exe
fi
[ -f "$build/CMakeCache.txt" ] || { echo "$build is not configured: run scripts/windows/build.sh" >&2; exit 1; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
IFS=. read -r v1 v2 v3 v4 <<<"$version"
version4=$v1.${v2:-0}.${v3:-0}.${v4:-0}
icon=$build/packaging/windows/werkplekpoort.ico

work=$build/package
stage=$work/Werkplekpoort
rm -rf "$work"
mkdir -p "$stage"
cp "$exe" "$stage/werkplekpoort.exe"
cp src/resources/Zelvo.rdp "$stage/"
bash scripts/windows/deploy.sh "$stage/werkplekpoort.exe" "$stage"
# The compiler's and the prefix's DLLs carry their symbols; the package goes without.
find "$stage" \( -name '*.dll' -o -name '*.exe' \) -exec x86_64-w64-mingw32-strip --strip-unneeded {} +

# The uninstaller deletes exactly the staged files, then the folders they leave empty.
files=$work/files.nsh
# shellcheck disable=SC2016 # $INSTDIR is NSIS's
(cd "$stage" && {
    find . -type f | sort | sed 's#^\./##; s#/#\\#g; s#.*#Delete "$INSTDIR\\&"#'
    find . -mindepth 1 -type d | sort -r | sed 's#^\./##; s#/#\\#g; s#.*#RMDir "$INSTDIR\\&"#'
}) >"$files"
size_kb=$(du -sk "$stage" | cut -f1)
setup=$build/werkplekpoort-$version-setup.exe
makensis -V2 -WX -DVERSION="$version" -DVERSION4="$version4" -DSTAGE="$stage" -DFILES="$files" \
    -DICON="$icon" -DSIZE_KB="$size_kb" -DOUTFILE="$setup" packaging/windows/werkplekpoort.nsi

# The portable copy: settings.ini beside the executable makes that folder the data folder;
# the program fills in what it needs.
portable=$work/Werkplekpoort-$version
cp -r "$stage" "$portable"
printf '[General]\r\n' >"$portable/settings.ini"
zip=$build/werkplekpoort-$version-portable.zip
rm -f "$zip"
(cd "$work" && zip -qr -X "$zip" "Werkplekpoort-$version")
bash scripts/windows/check-installer.sh "$setup" "$stage" "$version"
echo "Installatie: $setup"
echo "Draagbaar: $zip"
