"""OpenSSH's own sshd as the test school's SSH server, with a school's Match block.

The block is used as a school's ICT writes it; only its PermitOpen line gets this
school's workstations in place of the example ones, as the ICT lists its own.
"""

import os
import subprocess

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WITH_RDPUSER = os.path.join(HERE, "openssh.sh")
SSHD = "/usr/sbin/sshd"
DESKTOP_PORT = 3389

# This machine's test settings; a stock server's defaults otherwise, except that password
# logins are off where the block does not turn them on.
BASE_CONFIG = """\
Port {port}
ListenAddress 127.0.0.1
HostKey {key}
PidFile none
UsePAM no
LogLevel VERBOSE
PasswordAuthentication no
KbdInteractiveAuthentication no
X11Forwarding yes
"""


def with_workstations(block: str, addresses: list[str]) -> str:
    """`block` with the desktop entries of its PermitOpen lines replaced by `addresses`."""
    lines = []
    for line in block.splitlines():
        words = line.split()
        if words and words[0].lower() == "permitopen":
            kept = [w for w in words[1:] if not w.endswith(f":{DESKTOP_PORT}")]
            desktops = [f"{address}:{DESKTOP_PORT}" for address in addresses]
            indent = line[:len(line) - len(line.lstrip())]
            line = indent + " ".join([words[0]] + kept + desktops)
        lines.append(line)
    return "\n".join(lines) + "\n"


def host_key(state: str) -> str:
    """The server's host key in the state folder, made on first use."""
    key = os.path.join(state, "ssh_host_ed25519_key")
    if not os.path.exists(key):
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "school-sim",
                        "-f", key], check=True, stdin=subprocess.DEVNULL)
    return key


def knows_penalties() -> bool:
    """OpenSSH 9.8 and later hold back an address after failed logins; tests make them."""
    check = subprocess.run([SSHD, "-t", "-f", "/dev/null", "-o", "PerSourcePenalties=no"],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    return check.returncode == 0


def write_config(state: str, port: int, block: str, addresses: list[str]) -> str:
    """Writes DIR/sshd_config: the base settings, then the block; returns its path."""
    text = BASE_CONFIG.format(port=port, key=host_key(state))
    if knows_penalties():
        text += "PerSourcePenalties no\n"
    text += with_workstations(block, addresses)
    path = os.path.join(state, "sshd_config")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def command(state: str, config: str) -> list[str]:
    """sshd in the foreground, logging to stderr, where rdpuser has DIR/password."""
    return ["/bin/sh", WITH_RDPUSER, state, SSHD, "-D", "-e", "-f", config]
