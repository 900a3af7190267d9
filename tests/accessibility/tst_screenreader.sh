#!/usr/bin/env bash
# Runs tst_screenreader.py with the system's Python (which has the AT-SPI bindings) in a
# session bus of its own that starts the accessibility bus on demand and offers nothing else:
# no keyring answers there, so the program asks for the password, as on a desktop without one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bus=$(mktemp -d)
trap 'rm -rf "$bus"' EXIT
mkdir "$bus/services"
ln -s /usr/share/dbus-1/services/org.a11y.Bus.service "$bus/services/"
cat >"$bus/session.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$bus</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$bus/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-run-session --config-file="$bus/session.conf" -- \
    /usr/bin/python3 "$here/tst_screenreader.py" "$@"
