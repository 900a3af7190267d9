#!/usr/bin/env bash
# Tries an installer made by package.sh in a Wine prefix of its own: installs it silently,
# checks the installed files against the staged ones, the Start menu entry and the entry in
# the list of apps, uninstalls silently and checks that the program is gone and that the
# teacher's data folder (%APPDATA%\Zelvo\Werkplekpoort) is still there.
# Usage: check-installer.sh <setup.exe> <stage folder> <version>
set -euo pipefail
setup=$1 stage=$2 version=$3
export WPP_WINEPREFIX=${WPP_PACKAGE_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/werkplekpoort/wine-package}
source "$(dirname "$0")/wine-env.sh"
fail() { echo "installer: $*" >&2; exit 1; }
unix() { winepath -u "$(wine cmd /c echo "%$1%" | tr -d '\r')" 2>/dev/null; }
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Werkplekpoort'
target=$(unix LOCALAPPDATA)/Programs/Werkplekpoort
data=$(unix APPDATA)/Zelvo/Werkplekpoort
link=$(unix APPDATA)/Microsoft/Windows/Start\ Menu/Programs/Werkplekpoort.lnk

# A previous run's leftovers would hide what this installer does.
rm -rf "$target" "$link"
wine reg delete "$key" /f >/dev/null 2>&1 || true
mkdir -p "$data"
printf '[General]\r\nLastServer=school\r\n' >"$data/settings.ini"

wine "$setup" /S
wineserver -w
[ -d "$target" ] || fail "nothing installed in $target"
diff <(cd "$stage" && find . -type f | sort) \
    <(cd "$target" && find . -type f ! -name uninstall.exe ! -name werkplekpoort.ico | sort) ||
    fail "the installed files differ from the staged ones"
for f in uninstall.exe werkplekpoort.ico; do
    [ -f "$target/$f" ] || fail "no $f installed"
done
[ -f "$link" ] || fail "no Start menu entry"
entry=$(wine reg query "$key" | tr -d '\r')
win_target=$(winepath -w "$target" 2>/dev/null | tr -d '\r')
for want in "DisplayName REG_SZ Werkplekpoort" "DisplayVersion REG_SZ $version" \
    "Publisher REG_SZ Zelvo" "DisplayIcon REG_SZ $win_target\\werkplekpoort.ico" \
    "UninstallString REG_SZ \"$win_target\\uninstall.exe\"" "NoModify REG_DWORD 0x1" \
    "NoRepair REG_DWORD 0x1" "EstimatedSize REG_DWORD"; do
    grep -qiF "$want" <<<"$(tr -s ' \t' ' ' <<<"$entry")" || fail "the apps entry lacks: $want"
done

# The uninstaller copies itself away and returns at once; wineserver -w waits for the copy.
wine "$target/uninstall.exe" /S
wineserver -w
[ ! -e "$target" ] || fail "the uninstaller left $(find "$target" | head -5)"
[ ! -e "$link" ] || fail "the uninstaller left the Start menu entry"
! wine reg query "$key" >/dev/null 2>&1 || fail "the uninstaller left the apps entry"
grep -q 'LastServer=school' "$data/settings.ini" || fail "the uninstaller removed the data folder"
rm -rf "$data"
echo "installer: install, apps entry, uninstall and kept data checked under Wine"
