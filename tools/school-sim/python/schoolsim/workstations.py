"""Workstation simulator: every workstation of the inventory in one process.

A workstation that is on listens on its address's port 3389 and keeps every
connection open until the peer closes it (with --rdp: serves a real remote desktop
there, see desktop.py), and has registered its address in
DIR/registered/<mac with '-'>. A switched-off workstation that may be woken
boots when a Wake-on-LAN magic packet for its MAC arrives on the UDP port:
after the boot delay it listens on 3389 and then registers.

Usage: python3 -m schoolsim.workstations --state DIR [--wol-port N] [--boot-delay S] [--rdp]
Prints "ready wol=PORT" once the workstations that are on from the start serve.
"""

import argparse
import asyncio
import logging
import os
import signal
import sys

from . import inventory
from .desktop import Desktop
from .inventory import Workstation

RDP_PORT = 3389
MAGIC_SYNC = b"\xff" * 6

log = logging.getLogger("workstations")


def magic_packet_macs(data: bytes) -> set[bytes]:
    """MACs for which `data` holds a magic packet: 6 x 0xFF, then the MAC 16 times."""
    macs = set()
    start = data.find(MAGIC_SYNC)
    while start != -1 and start + 102 <= len(data):
        mac = data[start + 6:start + 12]
        if data[start + 6:start + 102] == mac * 16:
            macs.add(mac)
        start = data.find(MAGIC_SYNC, start + 1)
    return macs


def write_atomically(path: str, text: str) -> None:
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="ascii") as f:
        f.write(text)
    os.replace(temporary, path)


class SimulatedWorkstation:
    def __init__(self, pc: Workstation, state: str, boot_delay: float, rdp: bool = False):
        self.pc = pc
        self.state = state
        self.rdp = rdp
        self.desktop: Desktop | None = None
        self.registration = os.path.join(state, "registered", pc.registration_name)
        self.boot_delay = boot_delay
        self.server: asyncio.Server | None = None
        self.booting: asyncio.Task | None = None
        self.connections: set[asyncio.StreamWriter] = set()

    @property
    def on(self) -> bool:
        return self.server is not None or self.desktop is not None

    async def power_on(self) -> None:
        if self.rdp:
            desktop = Desktop(self.pc, self.state, RDP_PORT)
            await desktop.start()
            self.desktop = desktop
        else:
            self.server = await asyncio.start_server(self._serve, self.pc.address, RDP_PORT)
        write_atomically(self.registration, self.pc.address + "\n")
        log.info("%s (%s) staat aan op %s", self.pc.name, self.pc.mac, self.pc.address)

    def wake(self) -> None:
        if not self.pc.wakeable:
            log.info("%s kan niet worden gewekt; wekpakket genegeerd", self.pc.name)
            return
        if self.on or self.booting is not None:
            log.info("%s staat al aan of start al op", self.pc.name)
            return
        log.info("%s start op over %.1f s", self.pc.name, self.boot_delay)
        self.booting = asyncio.get_running_loop().create_task(self._boot())

    async def _boot(self) -> None:
        try:
            await asyncio.sleep(self.boot_delay)
            await self.power_on()
        except (OSError, ValueError, asyncio.TimeoutError) as e:
            log.error("%s kan niet opstarten: %s", self.pc.name, e)
        finally:
            self.booting = None

    def unregister(self) -> None:
        try:
            os.remove(self.registration)
        except FileNotFoundError:
            pass

    async def power_off(self) -> None:
        if self.booting is not None:
            self.booting.cancel()
        self.unregister()
        if self.desktop is not None:
            await self.desktop.stop()
            self.desktop = None
        if self.server is not None:
            self.server.close()
            for writer in list(self.connections):
                writer.close()
            await self.server.wait_closed()
            self.server = None

    async def _serve(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        self.connections.add(writer)
        log.info("%s: verbinding van %s", self.pc.name, writer.get_extra_info("peername"))
        try:
            while await reader.read(65536):
                pass
        except ConnectionError:
            pass
        finally:
            self.connections.discard(writer)
            writer.close()


class WakeOnLanListener(asyncio.DatagramProtocol):
    def __init__(self, workstations: dict[bytes, SimulatedWorkstation]):
        self.workstations = workstations

    def datagram_received(self, data: bytes, addr) -> None:
        macs = magic_packet_macs(data)
        if not macs:
            log.info("geen wekpakket van %s (%d bytes) genegeerd", addr, len(data))
        for mac in macs:
            pc = self.workstations.get(mac)
            if pc is None:
                log.info("wekpakket voor onbekend MAC-adres %s", mac.hex(":"))
            else:
                pc.wake()


async def run(state: str, wol_port: int, boot_delay: float, rdp: bool = False) -> None:
    os.makedirs(os.path.join(state, "registered"), exist_ok=True)
    workstations = {pc.mac_bytes: SimulatedWorkstation(pc, state, boot_delay, rdp)
                    for pc in inventory.read(state)}
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for signum in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signum, stop.set)
    transport, _ = await loop.create_datagram_endpoint(
        lambda: WakeOnLanListener(workstations), local_addr=("127.0.0.1", wol_port))
    try:
        for pc in workstations.values():
            if pc.pc.initially_on:
                await pc.power_on()
            else:
                pc.unregister()
        print(f"ready wol={transport.get_extra_info('sockname')[1]}", flush=True)
        await stop.wait()
    finally:
        transport.close()
        for pc in workstations.values():
            await pc.power_off()


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="workstations", description=__doc__.split("\n")[0])
    parser.add_argument("--state", required=True)
    parser.add_argument("--wol-port", type=int, default=0)
    parser.add_argument("--boot-delay", type=float, default=5.0)
    parser.add_argument("--rdp", action="store_true",
                        help="a real remote desktop (FreeRDP shadow server) per workstation")
    args = parser.parse_args(argv)
    logging.basicConfig(stream=sys.stderr, level=logging.INFO,
                        format="%(asctime)s %(name)s: %(message)s")
    try:
        asyncio.run(run(args.state, args.wol_port, max(args.boot_delay, 0.0), args.rdp))
    except (inventory.InventoryError, OSError, ValueError, asyncio.TimeoutError) as e:
        log.error("%s", e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
