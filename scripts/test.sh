#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: on this machine, then the Windows build
# under Wine (scripts/windows/test.sh), and then, as root on another system than Debian 13, the
# same suite inside a Debian 13 root (scripts/debian13.sh).
# The keyring tests get their own D-Bus session with an unlocked gnome-keyring, so the user's
# own keyring is never touched.
# --here-only: this machine's suite alone.
# --quick: this machine's unit tests alone (ctest -L unit): no servers, done in seconds.
# --sanitize: this machine's suite alone, in build-sanitize/, built with AddressSanitizer and
# UndefinedBehaviorSanitizer; any report fails its test.
set -euo pipefail
cd "$(dirname "$0")/.."
here_only=0 sanitize=0 selection=()
for arg in "$@"; do
    case $arg in
    --here-only) here_only=1 ;;
    --quick) here_only=1 selection=(-L unit) ;;
    --sanitize) here_only=1 sanitize=1 ;;
    *)
        echo "usage: bash scripts/test.sh [--here-only | --quick | --sanitize]" >&2
        exit 2
        ;;
    esac
done
started=$SECONDS
. /etc/os-release
system="$NAME $VERSION_ID"

bash scripts/deps.sh
if ((sanitize)); then
    export BUILD_DIR=${BUILD_DIR:-build-sanitize}
    bash scripts/build.sh -DWPP_SANITIZE=ON
    export ASAN_OPTIONS=detect_stack_use_after_return=1:abort_on_error=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
else
    bash scripts/build.sh
fi
export WPP_TEST_BUILD=${BUILD_DIR:-build}
export QT_QPA_PLATFORM=offscreen
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export WPP_SCRATCH=$scratch
tests_started=$SECONDS
dbus-run-session -- bash -c '
    set -euo pipefail
    export XDG_RUNTIME_DIR=$WPP_SCRATCH/runtime HOME=$WPP_SCRATCH/home
    mkdir -m 700 "$XDG_RUNTIME_DIR" "$HOME"
    eval "$(printf "test\n" | gnome-keyring-daemon --unlock --components=secrets)"
    eval "$(gnome-keyring-daemon --start --components=secrets)"
    export WPP_KEYRING=1
    ctest --test-dir "$WPP_TEST_BUILD" --output-on-failure -j2 "$@"
' bash "${selection[@]}"
if ((${#selection[@]})); then
    echo "== $system: unit tests passed in $((SECONDS - tests_started)) s" \
        "($((SECONDS - started)) s with the build)"
else
    echo "== $system: all tests passed in $((SECONDS - started)) s"
fi

# The Windows build under Wine, where its cross-build prefix is or can be unpacked; the prefix
# is built with Debian 12's Qt, whose host tools the cross-build uses.
if ! ((here_only)); then
    if [ "${VERSION_CODENAME:-}" != bookworm ]; then
        echo "== Windows (Wine): not run (the cross-build needs Debian 12's Qt tools)"
    elif [ -f /opt/wpp-win/STAMP ] || [ -f ../shared/windows-toolchain/wpp-win-prefix.tar.xz ]; then
        started=$SECONDS
        bash scripts/windows/test.sh
        echo "== Windows (Wine): all tests passed in $((SECONDS - started)) s"
    else
        echo "== Windows (Wine): not run (no prefix at /opt/wpp-win, no shared toolchain tarball)"
    fi
fi

if ((here_only)) || [ "${VERSION_CODENAME:-}" = trixie ]; then
    exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "== Debian 13: not run (it needs root; --here-only runs this machine's suite alone)"
    exit 0
fi
started=$SECONDS
bash scripts/debian13.sh bash scripts/test.sh --here-only
echo "== Debian 13 root: suite with its set-up in $((SECONDS - started)) s"
