"""The workstation simulator: magic packets, booting, registration, port 3389."""

import os
import socket
import unittest

from schooltest import control, make_state, port_open, wait_until

from schoolsim import inventory
from schoolsim.workstations import magic_packet_macs

INVENTORY = """\
02:00:5e:10:00:31,PC31,0,127.0.0.31,geen,1
02:00:5e:10:00:32,PC32,1,127.0.0.32,geen,0
02:00:5e:10:00:33,PC33,0,127.0.0.33,geen,0
02:00:5e:10:00:34,PC34,1,127.0.0.34,m.mulder,1
02:00:5e:10:00:35,PC35,1,127.0.0.35,geen,0
"""

MAC32 = bytes.fromhex("02005e100032")
MAC33 = bytes.fromhex("02005e100033")
MAC35 = bytes.fromhex("02005e100035")


def magic(mac: bytes) -> bytes:
    return b"\xff" * 6 + mac * 16


class MagicPacketTest(unittest.TestCase):
    def test_recognised_packets(self):
        cases = [
            ("plain", magic(MAC32), {MAC32}),
            ("with SecureOn password", magic(MAC32) + b"\x01\x02\x03\x04\x05\x06", {MAC32}),
            ("after other bytes", b"\x00\xff\xff" + magic(MAC32), {MAC32}),
            ("two packets", magic(MAC32) + magic(MAC33), {MAC32, MAC33}),
            ("15 repeats", b"\xff" * 6 + MAC32 * 15, set()),
            ("one repeat differs", b"\xff" * 6 + MAC32 * 15 + MAC33, set()),
            ("no sync bytes", b"\xff" * 5 + MAC32 * 16, set()),
            ("empty", b"", set()),
        ]
        for what, data, expected in cases:
            with self.subTest(what):
                self.assertEqual(magic_packet_macs(data), expected)


class InventoryTest(unittest.TestCase):
    def test_bad_lines_are_refused(self):
        good = "02:00:5e:10:00:31,PC31,0,127.0.0.31,geen,1"
        self.assertEqual(len(inventory.parse(good + "\r\n\n" + good.replace("31", "32"))), 2)
        for line in ["02:00:5E:10:00:31,PC31,0,127.0.0.31,geen,1",
                     "02:00:5e:10:00:31,PC 31,0,127.0.0.31,geen,1",
                     "02:00:5e:10:00:31,PC31,2,127.0.0.31,geen,1",
                     "02:00:5e:10:00:31,PC31,0,127.0.0.256,geen,1",
                     "02:00:5e:10:00:31,PC31,0,10.0.0.31,geen,1",
                     "02:00:5e:10:00:31,PC31,0,127.0.0.31,,1",
                     "02:00:5e:10:00:31,PC31,0,127.0.0.31,geen",
                     "02:00:5e:10:00:31,PC31,0,127.0.0.31,geen,1,x",
                     good + "\n" + good]:
            with self.subTest(line=line):
                with self.assertRaises(inventory.InventoryError):
                    inventory.parse(line)


class SimulatorTest(unittest.TestCase):
    def setUp(self):
        self.folder = make_state(INVENTORY)
        self.state = self.folder.name
        self.school = control.School(self.state)
        self.wol_port = self.school.start_workstations(boot_delay=0.5)
        self.addCleanup(self.folder.cleanup)
        self.addCleanup(self.school.stop)

    def registration(self, pc: int) -> str | None:
        path = os.path.join(self.state, "registered", f"02-00-5e-10-00-{pc}")
        try:
            with open(path, encoding="ascii") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def send(self, data: bytes) -> None:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(data, ("127.0.0.1", self.wol_port))

    def test_workstations_on_from_the_start_are_registered_and_answer(self):
        self.assertEqual(self.registration(31), "127.0.0.31\n")
        self.assertEqual(self.registration(34), "127.0.0.34\n")
        self.assertIsNone(self.registration(32))
        self.assertTrue(port_open("127.0.0.34", 3389))
        self.assertFalse(port_open("127.0.0.32", 3389))

    def test_connections_stay_open(self):
        with socket.create_connection(("127.0.0.31", 3389), timeout=5) as connection:
            connection.sendall(b"\x03\x00\x00\x13" + b"x" * 100)
            connection.settimeout(1)
            with self.assertRaises(socket.timeout):
                connection.recv(1)  # b"" would mean the workstation hung up

    def test_magic_packet_boots_a_wakeable_workstation(self):
        self.send(magic(MAC33))  # cannot be woken
        self.send(b"\xff" * 6 + MAC35 * 15)  # incomplete
        self.send(b"\xff" * 6 + MAC35 * 15 + MAC32)  # mixed
        self.send(magic(MAC32))
        wait_until(lambda: self.registration(32) == "127.0.0.32\n", "PC32 registers")
        self.assertTrue(port_open("127.0.0.32", 3389))
        # The packets sent before PC32's would have booted their workstations by now.
        self.assertIsNone(self.registration(33))
        self.assertIsNone(self.registration(35))
        self.assertFalse(port_open("127.0.0.33", 3389))
        self.assertFalse(port_open("127.0.0.35", 3389))
        self.send(magic(MAC32))  # already on: nothing changes
        self.assertTrue(port_open("127.0.0.32", 3389))

    def test_stopping_unregisters_and_closes(self):
        self.school.stop()
        self.assertEqual(os.listdir(os.path.join(self.state, "registered")), [])
        self.assertFalse(port_open("127.0.0.31", 3389))

    def test_busy_address_fails_the_start(self):
        with socket.socket() as busy:
            busy.bind(("127.0.0.36", 3389))
            busy.listen()
            folder = make_state("02:00:5e:10:00:36,PC36,0,127.0.0.36,geen,1\n")
            self.addCleanup(folder.cleanup)
            school = control.School(folder.name)
            self.addCleanup(school.stop)
            with self.assertRaises(control.StartError):
                school.start_workstations(boot_delay=0.5)


if __name__ == "__main__":
    unittest.main()
