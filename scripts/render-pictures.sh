#!/usr/bin/env bash
# Renders the pictures drawn as SVG into the files that are committed beside them: the
# banners' @2x versions for sharp screens, the window icon's @2x version and the desktop
# icon at every usual size of the hicolor theme. Run it after changing an SVG.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v rsvg-convert >/dev/null || { echo "rsvg-convert ontbreekt (librsvg2-bin)" >&2; exit 1; }

# The program's pictures are kept as netpbm files (PPM, and PAM for those with transparency),
# which it reads without an image decoder.
for tool in pngtopnm pngtopam; do
    command -v "$tool" >/dev/null || { echo "$tool ontbreekt (netpbm)" >&2; exit 1; }
done
for banner in banner banner-green; do
    rsvg-convert -w 846 -h 142 "src/resources/svg/$banner.svg" | pngtopnm -mix >"src/resources/$banner@2x.ppm"
done

icon=packaging/icons/nl.zelvo.werkplekpoort.svg
rsvg-convert -w 128 -h 128 "$icon" | pngtopam -alphapam >src/resources/icon@2x.pam
for size in 16 22 24 32 48 64 128 256 512; do
    mkdir -p "packaging/icons/${size}x${size}"
    rsvg-convert -w "$size" -h "$size" "$icon" -o "packaging/icons/${size}x${size}/nl.zelvo.werkplekpoort.png"
done
