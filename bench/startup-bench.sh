#!/bin/sh
# Startup time and memory of the program next to the smallest Qt Widgets window, both started
# the same way on their own Xvfb display (no window manager), and watched from outside by
# startup-probe: time from the start of the process to its first top-level window mapped,
# resident memory (VmRSS) after it settled, and time to the first frame drawn into that
# window. All run under one session bus of the script's own. Rounds take the programs in
# turn after one warm-up start each; the medians are compared. The program runs from
# a copy in a fresh folder, so it finds a writable executable folder and uses it as its data
# folder. Two more yardsticks run in the same rounds: the minimal window with a text field, and
# that window linked to the program's libraries. Before the last line:
# "first_frame: minimal_ms=A werkplekpoort_ms=B frame_ratio=C", then
# "field_window: startup_ratio=D frame_ratio=E" and "field_libs_window: ..." (each divided by the
# minimal window), and "against_field_libs: frame_ratio=F paired_frame_ratio=G" (the program's
# first frame divided by that of the field window with the program's libraries: the medians, and
# the median of the rounds' own ratios). Last line: "startup_ratio=X rss_extra_mb=Y".
#
# Usage: bench/startup-bench.sh [build folder] [rounds]   (defaults: build-bench, 15)
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-$source_dir/build-bench}
rounds=${2:-15}
settle_ms=2000
bash "$source_dir/scripts/deps.sh" libxcb-damage0-dev
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DWPP_BENCH=ON >/dev/null
cmake --build "$build_dir" --target werkplekpoort minimal-window field-window field-libs-window \
    startup-probe -j2 >/dev/null

work=$(mktemp -d)
xvfb_pid=
bus_pid=
cleanup() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    [ -n "$bus_pid" ] && kill "$bus_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
mkdir "$work/app" "$work/runtime"
chmod 700 "$work/runtime"
cp "$build_dir/src/app/werkplekpoort" "$work/app/"

# A display of our own; Xvfb writes its number once it accepts clients.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 2; }

# A session bus, as a desktop has: without one, Qt's accessibility bridge would start one
# through dbus-launch, in one program earlier than in the other.
bus=$(dbus-daemon --session --fork --nosyslog --print-address=1 --print-pid=1 2>/dev/null)
bus_pid=$(echo "$bus" | sed -n 2p)
export DBUS_SESSION_BUS_ADDRESS="$(echo "$bus" | sed -n 1p)"
[ -n "$bus_pid" ] || { echo "no session bus" >&2; exit 2; }

export DISPLAY=":$(cat "$work/display")" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime"
export HOME="$work" XDG_CONFIG_HOME="$work/config"
unset QT_SCALE_FACTOR

probe() {
    "$build_dir/bench/startup-probe" "$settle_ms" "$1"
}

# The yardsticks (see field-window.cpp) and the program, by the names the summary uses.
programs="minimal:$build_dir/bench/minimal-window field:$build_dir/bench/field-window
field_libs:$build_dir/bench/field-libs-window werkplekpoort:$work/app/werkplekpoort"
for entry in $programs; do
    probe "${entry#*:}" >/dev/null
done
for i in $(seq "$rounds"); do
    for entry in $programs; do
        echo "${entry%%:*} $(probe "${entry#*:}")"
    done
done | tee "$work/rounds"

awk '
    function median(values, n,   i, j, t) {
        for (i = 2; i <= n; i++)
            for (j = i; j > 1 && values[j - 1] > values[j]; j--) {
                t = values[j]; values[j] = values[j - 1]; values[j - 1] = t
            }
        return n % 2 ? values[(n + 1) / 2] : (values[n / 2] + values[n / 2 + 1]) / 2
    }
    function medianOf(name, field,   i, v) {
        for (i = 1; i <= count[name]; i++)
            v[i] = value[name, i, field]
        return median(v, count[name])
    }
    {
        n = ++count[$1]
        for (f = 2; f <= 4; f++) {
            split($f, pair, "=")
            value[$1, n, f] = pair[2]
        }
    }
    END {
        tm = medianOf("minimal", 2); tw = medianOf("werkplekpoort", 2)
        rm = medianOf("minimal", 3); rw = medianOf("werkplekpoort", 3)
        fm = medianOf("minimal", 4); fw = medianOf("werkplekpoort", 4)
        printf "minimal_ms=%.1f werkplekpoort_ms=%.1f minimal_rss_mb=%.1f werkplekpoort_rss_mb=%.1f\n", tm, tw, rm / 1024, rw / 1024
        printf "first_frame: minimal_ms=%.1f werkplekpoort_ms=%.1f frame_ratio=%.2f\n", fm, fw, fw / fm
        printf "field_window: startup_ratio=%.2f frame_ratio=%.2f\n", medianOf("field", 2) / tm, medianOf("field", 4) / fm
        printf "field_libs_window: startup_ratio=%.2f frame_ratio=%.2f\n", medianOf("field_libs", 2) / tm, medianOf("field_libs", 4) / fm
        # The program against the field window with its libraries, also round by round: the
        # two start seconds apart, so a slow spell of the machine weighs on both.
        n = count["werkplekpoort"] < count["field_libs"] ? count["werkplekpoort"] : count["field_libs"]
        for (i = 1; i <= n; i++)
            paired[i] = value["werkplekpoort", i, 4] / value["field_libs", i, 4]
        printf "against_field_libs: frame_ratio=%.2f paired_frame_ratio=%.2f\n", fw / medianOf("field_libs", 4), median(paired, n)
        printf "startup_ratio=%.2f rss_extra_mb=%.1f\n", tw / tm, (rw - rm) / 1024
    }' "$work/rounds"
