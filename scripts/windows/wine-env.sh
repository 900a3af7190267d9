# Sourced: a private Wine for running the Windows build. Sets WINEPREFIX (a 64-bit prefix in
# $WPP_WINEPREFIX, default ~/.cache/werkplekpoort/wine), quiets Wine and skips its Mono and
# Gecko installers, starts a private Xvfb when there is no DISPLAY, and creates the prefix on
# first use. When it started Xvfb, wpp_wine_stop (run at exit) ends this prefix's Wine
# processes, which are tied to that display, and the Xvfb.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
wpp_need wine wine64 xvfb xauth
export WINEPREFIX=${WPP_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/werkplekpoort/wine}
export WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wpp_xvfb=

wpp_wine_stop() {
    if [ -n "$wpp_xvfb" ]; then
        wineserver -k 2>/dev/null || true
        kill "$wpp_xvfb" 2>/dev/null || true
        wait "$wpp_xvfb" 2>/dev/null || true
        wpp_xvfb=
    fi
}
trap wpp_wine_stop EXIT

if [ -z "${DISPLAY:-}" ]; then
    displayfile=$(mktemp)
    Xvfb -displayfd 1 -nolisten tcp -screen 0 1280x1024x24 >"$displayfile" 2>/dev/null &
    wpp_xvfb=$!
    for _ in $(seq 50); do
        [ -s "$displayfile" ] && break
        sleep 0.1
    done
    [ -s "$displayfile" ] || { echo "Xvfb did not start" >&2; exit 1; }
    DISPLAY=:$(head -n1 "$displayfile")
    export DISPLAY
    rm -f "$displayfile"
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    start=$SECONDS
    wineboot --init >/dev/null 2>&1
    wineserver -w
    echo "Wine prefix $WINEPREFIX made in $((SECONDS - start)) s" >&2
fi
