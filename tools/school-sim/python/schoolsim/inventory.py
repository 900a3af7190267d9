"""The workstation inventory, DIR/inventory.csv.

One workstation per line: mac,name,wakeable,address,user,initially_on
(MAC as aa:bb:cc:dd:ee:ff in lower case, wakeable and initially_on 0 or 1,
address an IPv4 address, user "geen" for nobody). The PHP scripts apply the
same rules; a file that breaks them is refused as a whole.
"""

import dataclasses
import ipaddress
import os
import re

MAC_RE = re.compile(r"[0-9a-f]{2}(?::[0-9a-f]{2}){5}\Z")
NAME_RE = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]{0,62}\Z")
USER_RE = re.compile(r"[A-Za-z0-9][A-Za-z0-9._@\\-]{0,63}\Z")
OCTET = r"(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])"
IPV4_RE = re.compile(rf"{OCTET}(?:\.{OCTET}){{3}}\Z")

DEFAULT_INVENTORY = """\
02:57:50:00:00:01,LOKAAL01,0,127.0.0.11,geen,1
02:57:50:00:00:02,LOKAAL02,1,127.0.0.12,geen,0
02:57:50:00:00:03,LOKAAL03,0,127.0.0.13,geen,0
02:57:50:00:00:04,LOKAAL04,1,127.0.0.14,j.jansen,1
"""


class InventoryError(Exception):
    pass


@dataclasses.dataclass(frozen=True)
class Workstation:
    mac: str
    name: str
    wakeable: bool
    address: str
    user: str
    initially_on: bool

    @property
    def mac_bytes(self) -> bytes:
        return bytes.fromhex(self.mac.replace(":", ""))

    @property
    def registration_name(self) -> str:
        """File name under DIR/registered/."""
        return self.mac.replace(":", "-")


def parse_line(line: str) -> Workstation | None:
    fields = line.split(",")
    if len(fields) != 6:
        return None
    mac, name, wakeable, address, user, initially_on = fields
    if not (MAC_RE.match(mac) and NAME_RE.match(name) and USER_RE.match(user)
            and IPV4_RE.match(address) and wakeable in ("0", "1")
            and initially_on in ("0", "1")):
        return None
    return Workstation(mac, name, wakeable == "1", address, user, initially_on == "1")


def parse(text: str) -> list[Workstation]:
    workstations: list[Workstation] = []
    for number, line in enumerate(text.split("\n"), start=1):
        line = line.rstrip("\r")
        if not line:
            continue
        pc = parse_line(line)
        if pc is None or any(other.mac == pc.mac for other in workstations):
            raise InventoryError(f"inventaris regel {number} is ongeldig: {line!r}")
        if not ipaddress.IPv4Address(pc.address).is_loopback:
            raise InventoryError(
                f"inventaris regel {number}: {pc.address} ligt niet in 127.0.0.0/8")
        workstations.append(pc)
    return workstations


def read(state: str) -> list[Workstation]:
    try:
        with open(os.path.join(state, "inventory.csv"), encoding="ascii") as f:
            return parse(f.read())
    except (OSError, UnicodeDecodeError) as e:
        raise InventoryError(f"inventaris niet leesbaar: {e}") from e
