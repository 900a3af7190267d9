"""The workstation scripts under php -S, against an inventory and a state folder."""

import os
import socket
import threading
import time
import unittest

from schooltest import CountingListener, control, get, make_state, write

INVENTORY = """\
02:00:5e:10:00:21,PC21,0,127.0.0.21,geen,1
02:00:5e:10:00:22,PC22,1,127.0.0.22,geen,0
02:00:5e:10:00:23,PC23,0,127.0.0.23,geen,0
02:00:5e:10:00:24,PC24,1,127.0.0.24,k.klaas,1
"""

SWITCHES = ["test-answer", "test-delay", "list-answer", "list-delay", "list-no-end", "list-crlf",
            "wakeup-answer", "iptest-answer", "porttest-answer"]


def magic_packet(mac: str) -> bytes:
    return b"\xff" * 6 + bytes.fromhex(mac.replace(":", "")) * 16


class ScriptsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = make_state(INVENTORY)
        cls.state = cls.folder.name
        cls.wol = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        cls.wol.bind(("127.0.0.1", 0))
        cls.wol.settimeout(5)
        cls.school = control.School(cls.state)
        cls.port = cls.school.start_web(cls.wol.getsockname()[1])
        # PC21 answers on its desktop port; PC23 does not.
        cls.listener = CountingListener("127.0.0.21", 3389)

    @classmethod
    def tearDownClass(cls):
        cls.listener.close()
        cls.school.stop()
        cls.wol.close()
        cls.folder.cleanup()

    def setUp(self):
        for folder in (self.state, os.path.join(self.state, "test")):
            for name in SWITCHES:
                path = os.path.join(folder, name)
                if os.path.exists(path):
                    os.remove(path)
        registered = os.path.join(self.state, "registered")
        for name in os.listdir(registered):
            os.remove(os.path.join(registered, name))
        self.register("02:00:5e:10:00:21", "127.0.0.21")
        self.register("02:00:5e:10:00:24", "127.0.0.24")

    def register(self, mac, address):
        write(os.path.join(self.state, "registered", mac.replace(":", "-")), address + "\n")

    def switch(self, name, content=""):
        write(os.path.join(self.state, name), content)

    def answer(self, path):
        status, body, _ = get(self.port, path)
        return status, body.decode("ascii")

    def assertAnswer(self, path, expected):
        self.assertEqual(self.answer(path), (200, expected))

    def assertError(self, path, status=400):
        got, body = self.answer(path)
        self.assertEqual(got, status, body)
        self.assertTrue(body.startswith("fout: "), body)

    # --- test.php

    def test_test_answers_ok_when_everything_is_present(self):
        self.assertAnswer("/rdp/test.php", "ok")
        self.assertAnswer("/rdp/test/test.php", "ok")

    def test_test_answer_switch(self):
        for content in ["off,Onderhoud", "msg,Let op", "err", "", "off"]:
            with self.subTest(content=content):
                self.switch("test-answer", content)
                self.assertAnswer("/rdp/test.php", content)

    def test_test_set_reads_its_own_switches(self):
        write(os.path.join(self.state, "test", "test-answer"), "msg,Testomgeving")
        self.assertAnswer("/rdp/test/test.php", "msg,Testomgeving")
        self.assertAnswer("/rdp/test.php", "ok")
        _, _, headers = get(self.port, "/rdp/test/test.php")
        self.assertEqual(headers["X-School-Scripts"], "test")
        _, _, headers = get(self.port, "/rdp/test.php")
        self.assertEqual(headers["X-School-Scripts"], "live")

    def test_test_reports_missing_and_broken_inventory(self):
        inventory = os.path.join(self.state, "inventory.csv")
        os.rename(inventory, inventory + ".away")
        try:
            self.assertError("/rdp/test.php", 500)
            self.assertError("/rdp/wppclist.php", 500)
            write(inventory, INVENTORY + "02:00:5e:10:00:25,PC 25,0,127.0.0.25,geen,0\n")
            status, body = self.answer("/rdp/test.php")
            self.assertEqual((status, body), (500, "fout: inventaris regel 5 is ongeldig"))
            write(inventory, INVENTORY + INVENTORY.splitlines()[0] + "\n")
            self.assertError("/rdp/test.php", 500)
        finally:
            os.replace(inventory + ".away", inventory)
        self.assertAnswer("/rdp/test.php", "ok")

    def test_delay_does_not_block_other_requests(self):
        self.switch("test-delay", "3")
        slow = {}
        thread = threading.Thread(target=lambda: slow.update(answer=self.answer("/rdp/test.php")))
        thread.start()
        # A php worker that accepts two connections at once serves them in turn: let the
        # slow request reach its worker first.
        time.sleep(0.5)
        self.assertAnswer("/rdp/wppcporttest.php?ip=127.0.0.21", "ok")
        self.assertTrue(thread.is_alive(), "the delayed answer came before the quick one")
        thread.join(10)
        self.assertEqual(slow["answer"], (200, "ok"))

    def test_every_script_can_be_delayed(self):
        cases = [("test", "/rdp/test.php", "ok"),
                 ("list", "/rdp/wppclist.php", None),
                 ("wakeup", "/rdp/wppcwakeup.php?mac=02:00:5e:10:00:22", "ok"),
                 ("iptest", "/rdp/wppciptest.php?mac=02:00:5e:10:00:21&name=pc21", "127.0.0.21"),
                 ("porttest", "/rdp/wppcporttest.php?ip=127.0.0.21", "ok")]
        for script, path, expected in cases:
            with self.subTest(script=script):
                self.switch(script + "-delay", "1.2")
                started = time.monotonic()
                status, body = self.answer(path)
                self.assertGreaterEqual(time.monotonic() - started, 1.2)
                self.assertEqual(status, 200)
                if expected is not None:
                    self.assertEqual(body, expected)
                os.remove(os.path.join(self.state, script + "-delay"))
        self.wol.recv(1024)

    # --- wppclist.php

    def test_list_follows_inventory_and_registrations(self):
        expected = ("02:00:5e:10:00:21,PC21,geen,2\n"
                    "02:00:5e:10:00:22,PC22,geen,1\n"
                    "02:00:5e:10:00:23,PC23,geen,0\n"
                    "02:00:5e:10:00:24,PC24,k.klaas,3\n"
                    "#")
        self.assertAnswer("/rdp/wppclist.php", expected)
        self.register("02:00:5e:10:00:22", "127.0.0.22")
        os.remove(os.path.join(self.state, "registered", "02-00-5e-10-00-24"))
        self.assertAnswer("/rdp/wppclist.php", expected.replace("geen,1", "geen,3")
                          .replace("k.klaas,3", "geen,1"))

    def test_list_switches(self):
        self.switch("list-no-end")
        status, body = self.answer("/rdp/wppclist.php")
        self.assertNotIn("#", body)
        self.assertEqual(len(body.split("\n")), 4)
        self.switch("list-crlf")
        status, body = self.answer("/rdp/wppclist.php")
        self.assertEqual(body.count("\r\n"), 3)
        os.remove(os.path.join(self.state, "list-no-end"))
        self.assertTrue(self.answer("/rdp/wppclist.php")[1].endswith("\r\n#"))
        self.switch("list-answer", "zomaar wat\xff")
        status, body, _ = get(self.port, "/rdp/wppclist.php")
        self.assertEqual((status, body), (200, "zomaar wat\xff".encode()))

    # --- wppcwakeup.php

    def test_wakeup_sends_a_magic_packet(self):
        for query in ["02:00:5e:10:00:22", "02-00-5E-10-00-22", "02%3A00%3A5e%3A10%3A00%3A22"]:
            with self.subTest(query=query):
                self.assertAnswer("/rdp/wppcwakeup.php?mac=" + query, "ok")
                self.assertEqual(self.wol.recv(1024), magic_packet("02:00:5e:10:00:22"))

    def test_wakeup_refuses_a_workstation_that_cannot_be_woken(self):
        self.assertError("/rdp/wppcwakeup.php?mac=02:00:5e:10:00:23")
        self.switch("wakeup-answer", "mislukt")
        self.assertAnswer("/rdp/wppcwakeup.php?mac=02:00:5e:10:00:22", "mislukt")
        os.remove(os.path.join(self.state, "wakeup-answer"))
        # Neither request above sent anything: the next packet is this one's.
        self.assertAnswer("/rdp/wppcwakeup.php?mac=02:00:5e:10:00:24", "ok")
        self.assertEqual(self.wol.recv(1024), magic_packet("02:00:5e:10:00:24"))

    # --- wppciptest.php

    def test_iptest_answers_the_registered_address(self):
        cases = [("02:00:5e:10:00:21", "pc21", "127.0.0.21"),
                 ("02:00:5e:10:00:21", "PC21", "127.0.0.21"),
                 ("02-00-5e-10-00-24", "pc24", "127.0.0.24"),
                 ("02:00:5e:10:00:22", "pc22", "")]
        for mac, name, expected in cases:
            with self.subTest(mac=mac, name=name):
                self.assertAnswer(f"/rdp/wppciptest.php?mac={mac}&name={name}", expected)
        self.register("02:00:5e:10:00:22", "127.0.0.22")
        self.assertAnswer("/rdp/wppciptest.php?mac=02:00:5e:10:00:22&name=pc22", "127.0.0.22")
        self.switch("iptest-answer", "10.1.2.3")
        self.assertAnswer("/rdp/wppciptest.php?mac=02:00:5e:10:00:22&name=pc22", "10.1.2.3")

    def test_iptest_refuses_a_broken_registration(self):
        self.register("02:00:5e:10:00:22", "../../etc/passwd")
        self.assertError("/rdp/wppciptest.php?mac=02:00:5e:10:00:22&name=pc22", 500)

    # --- wppcporttest.php

    def test_porttest_tries_the_desktop_port(self):
        before = self.listener.accepted_before_marker() + 1
        self.assertAnswer("/rdp/wppcporttest.php?ip=127.0.0.21", "ok")
        self.assertEqual(self.listener.accepted_before_marker(), before + 1)
        self.assertAnswer("/rdp/wppcporttest.php?ip=127.0.0.23", "closed")
        self.switch("porttest-answer", "ok")
        self.assertAnswer("/rdp/wppcporttest.php?ip=127.0.0.23", "ok")

    # --- bad input

    BAD_QUERIES = [
        "/rdp/wppcwakeup.php",
        "/rdp/wppcwakeup.php?mac=",
        "/rdp/wppcwakeup.php?MAC=02:00:5e:10:00:22",
        "/rdp/wppcwakeup.php?mac=02:00:5e:10:00",
        "/rdp/wppcwakeup.php?mac=02:00:5e:10:00:22:33",
        "/rdp/wppcwakeup.php?mac=02:00-5e:10:00:22",
        "/rdp/wppcwakeup.php?mac=020:0:5e:10:00:22",
        "/rdp/wppcwakeup.php?mac=02:00:5e:10:00:2g",
        "/rdp/wppcwakeup.php?mac=02005e100022",
        "/rdp/wppcwakeup.php?mac=02:00:5e:10:00:22%26mac=02:00:5e:10:00:24",
        "/rdp/wppcwakeup.php?mac=02:00:5e:10:00:22%0A",
        "/rdp/wppcwakeup.php?mac=%2002:00:5e:10:00:22",
        "/rdp/wppcwakeup.php?mac=02:00:5e:10:00:22+",
        "/rdp/wppcwakeup.php?mac=02:00:5e:10:00:22%00",
        "/rdp/wppcwakeup.php?mac[]=02:00:5e:10:00:22",
        "/rdp/wppcwakeup.php?mac=" + "02:00:5e:10:00:22" * 200,
        "/rdp/wppcwakeup.php?mac=02:00:5e:10:00:99",
        "/rdp/wppcwakeup.php?mac=;echo%20x",
        "/rdp/test/wppcwakeup.php?mac=../../inventory.csv",
        "/rdp/wppciptest.php?mac=02:00:5e:10:00:21",
        "/rdp/wppciptest.php?name=pc21",
        "/rdp/wppciptest.php?mac=02:00:5e:10:00:21&name=",
        "/rdp/wppciptest.php?mac=02:00:5e:10:00:21&name=pc24",
        "/rdp/wppciptest.php?mac=02:00:5e:10:00:21&name=pc21%26x",
        "/rdp/wppciptest.php?mac=02:00:5e:10:00:21&name=pc21%20",
        "/rdp/wppciptest.php?mac=02:00:5e:10:00:21&name=" + "p" * 5000,
        "/rdp/wppciptest.php?mac=02:00:5e:10:00:21&name[]=pc21",
        "/rdp/wppciptest.php?mac=..%2Fregistered%2F02-00-5e-10-00-21&name=pc21",
        "/rdp/wppcporttest.php",
        "/rdp/wppcporttest.php?ip=",
        "/rdp/wppcporttest.php?ip=127.0.0.021",
        "/rdp/wppcporttest.php?ip=127.0.0.21.1",
        "/rdp/wppcporttest.php?ip=127.0.0.21%20",
        "/rdp/wppcporttest.php?ip=127.0.0.21%26ip=1",
        "/rdp/wppcporttest.php?ip=127.0.0.21:22",
        "/rdp/wppcporttest.php?ip=localhost",
        "/rdp/wppcporttest.php?ip=::1",
        "/rdp/wppcporttest.php?ip=127.0.0.99",
        "/rdp/wppcporttest.php?ip=" + "1" * 3000,
        "/rdp/wppcporttest.php?ip[]=127.0.0.21",
    ]

    def test_bad_input_gets_an_error_answer_and_does_nothing(self):
        before = self.listener.accepted_before_marker() + 1
        for path in self.BAD_QUERIES:
            with self.subTest(path=path[:80]):
                status, body = self.answer(path)
                self.assertEqual(status, 400, body)
                self.assertTrue(body.startswith("fout: "), body)
                self.assertNotIn("127.0.0.", body)
        self.assertEqual(self.listener.accepted_before_marker(), before,
                         "a bad port test connected")
        # No packet left the wake script: the next one to arrive is this good request's.
        self.assertAnswer("/rdp/wppcwakeup.php?mac=02:00:5e:10:00:24", "ok")
        self.assertEqual(self.wol.recv(1024), magic_packet("02:00:5e:10:00:24"))


if __name__ == "__main__":
    unittest.main()
