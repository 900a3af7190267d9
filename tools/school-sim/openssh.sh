#!/bin/sh
# Runs a program (OpenSSH's sshd) in a mount namespace of its own, where the user rdpuser
# exists with the password in STATE/password; the machine's own files stay as they are.
# usage: openssh.sh STATE program [arguments...]
set -e
if [ "$SCHOOL_OPENSSH_INNER" != 1 ]; then
    SCHOOL_OPENSSH_INNER=1 SCHOOL_OPENSSH_OUTER=$(readlink /proc/self/ns/mnt) \
        exec unshare -m --propagation private /bin/sh "$0" "$@"
fi
if [ "$(readlink /proc/self/ns/mnt)" = "$SCHOOL_OPENSSH_OUTER" ]; then
    echo "openssh.sh: not in a mount namespace of its own" >&2
    exit 1
fi
state=$1
shift
mkdir -p /run/sshd
# Files bound there already (by a test's own namespace) may be gone from their folder, and
# nothing can be bound over a file that is gone: unbind them here first.
for file in /etc/passwd /etc/shadow; do
    while mountpoint -q "$file"; do umount "$file"; done
done
dir=$(mktemp -d)
grep -v '^rdpuser:' /etc/passwd >"$dir/passwd"
# An ordinary account's shell: the school's block, not the account, must keep rdpuser from
# running anything.
echo "rdpuser:x:4999:65534:test school:/nonexistent:/bin/sh" >>"$dir/passwd"
grep -v '^rdpuser:' /etc/shadow >"$dir/shadow"
hash=$(head -n 1 "$state/password" | openssl passwd -6 -stdin)
printf 'rdpuser:%s:19000:0:99999:7:::\n' "$hash" >>"$dir/shadow"
chmod 640 "$dir/shadow"
mount --bind "$dir/passwd" /etc/passwd
mount --bind "$dir/shadow" /etc/shadow
# The mounts keep the files; the names can go.
rm -r "$dir"
unset SCHOOL_OPENSSH_INNER SCHOOL_OPENSSH_OUTER
exec "$@"
