#!/usr/bin/env bash
# Copies beside a Windows executable the DLLs it needs: those it imports, found by walking
# the imports of every file taken, from the prefix's bin/ and the MinGW runtime, and Qt's
# plugins for the Windows platform, the Vista style and TLS through Schannel (each in its
# folder), plus any plugin named (e.g. platforms/qoffscreen.dll). Names found in none of
# those folders are Windows' own DLLs and stay out. Qt's Dutch texts go into translations\:
# the prefix has none, and a .qm file is the same for every system, so Debian's serves.
# Usage: deploy.sh <exe> <destdir> [plugin ...]
set -euo pipefail
source "$(dirname "$0")/common.sh"
[ $# -ge 2 ] || { echo "usage: deploy.sh <exe> <destdir> [plugin ...]" >&2; exit 2; }
exe=$1
dest=$2
shift 2
mkdir -p "$dest"
texts=/usr/share/qt6/translations/qtbase_nl.qm
[ -f "$texts" ] || wpp_need qt6-translations-l10n
mkdir -p "$dest/translations"
cmp -s "$texts" "$dest/translations/qtbase_nl.qm" || cp "$texts" "$dest/translations/"
plugins=(platforms/qwindows.dll styles/qwindowsvistastyle.dll tls/qschannelbackend.dll "$@")
objdump=x86_64-w64-mingw32-objdump
command -v "$objdump" >/dev/null || wpp_need binutils-mingw-w64-x86-64
folders=("$wpp_prefix/bin" /usr/lib/gcc/x86_64-w64-mingw32/12-posix /usr/x86_64-w64-mingw32/lib)

# Windows finds DLLs whatever the case of their names.
declare -A found
for folder in "${folders[@]}"; do
    for f in "$folder"/*.dll; do
        name=$(basename "$f")
        [ -n "${found[${name,,}]:-}" ] || found[${name,,}]=$f
    done
done

declare -A taken
queue=("$exe")
for p in "${plugins[@]}"; do
    [ -f "$wpp_prefix/plugins/$p" ] || { echo "no plugin $p in $wpp_prefix/plugins" >&2; exit 1; }
    mkdir -p "$dest/$(dirname "$p")"
    cmp -s "$wpp_prefix/plugins/$p" "$dest/$p" || cp "$wpp_prefix/plugins/$p" "$dest/$p"
    queue+=("$wpp_prefix/plugins/$p")
done
while ((${#queue[@]})); do
    file=${queue[0]}
    queue=("${queue[@]:1}")
    while read -r name; do
        key=${name,,}
        [ -z "${taken[$key]:-}" ] || continue
        path=${found[$key]:-}
        if [ -z "$path" ]; then
            # Only Windows' own DLLs may be missing; a Qt or lib* DLL must come from the folders.
            if [[ $key == qt6* || $key == lib* ]]; then
                echo "$file imports $name, found in none of: ${folders[*]}" >&2
                exit 1
            fi
            taken[$key]=system
            continue
        fi
        taken[$key]=$path
        cmp -s "$path" "$dest/$(basename "$path")" || cp "$path" "$dest/"
        queue+=("$path")
    done < <("$objdump" -p "$file" | sed -n 's/^\s*DLL Name: //p' | tr -d '\r')
done
