#!/bin/sh
# Runs a program in a network and mount namespace of its own: loopback up, every port free,
# and a user rdpuser with the password in WPP_TEST_PASSWORD for OpenSSH's sshd, seen only
# inside that namespace.
# usage: netns.sh program [arguments...]
set -e
if [ "$WPP_NETNS_INNER" != 1 ]; then
    WPP_NETNS_INNER=1 exec unshare -n -m --propagation private /bin/sh "$0" "$@"
fi
# Never change the machine's own files.
if [ "$(readlink /proc/self/ns/mnt)" = "$(readlink /proc/1/ns/mnt)" ]; then
    echo "netns.sh: not in a private mount namespace" >&2
    exit 127
fi
ip link set lo up
mkdir -p /run/sshd
dir=$(mktemp -d)
grep -v '^rdpuser:' /etc/passwd > "$dir/passwd"
# sshd refuses a user whose shell is missing; a minimal system may have no nologin.
shell=/usr/sbin/nologin
[ -x "$shell" ] || shell=/bin/false
echo "rdpuser:x:4999:65534:test:/nonexistent:$shell" >> "$dir/passwd"
grep -v '^rdpuser:' /etc/shadow > "$dir/shadow"
hash=$(printf '%s' "$WPP_TEST_PASSWORD" | openssl passwd -6 -stdin)
printf 'rdpuser:%s:19000:0:99999:7:::\n' "$hash" >> "$dir/shadow"
chmod 640 "$dir/shadow"
mount --bind "$dir/passwd" /etc/passwd
mount --bind "$dir/shadow" /etc/shadow
# The mounts keep the files; the names can go.
rm -r "$dir"
exec "$@"
