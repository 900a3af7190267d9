"""school-sim as a whole, reached through OpenSSH's own `ssh -L` and curl.

Needs SCHOOL_SSHD (the built school-sshd). The schools run with an inventory
shaped like the default one on addresses of their own (127.0.0.41-44), so that
a school-sim with the default inventory may run beside them.
"""

import os
import re
import select
import signal
import socket
import stat
import subprocess
import tempfile
import time
import unittest

from schooltest import SCHOOL_SIM_DIR, control, inventory, port_open, wait_until, write

SCHOOL_SIM = os.path.join(SCHOOL_SIM_DIR, "school-sim")
PASSWORD = "proef-Wachtwoord-7"
INVENTORY = """\
02:00:5e:10:00:41,LOKAAL41,0,127.0.0.41,geen,1
02:00:5e:10:00:42,LOKAAL42,1,127.0.0.42,geen,0
02:00:5e:10:00:43,LOKAAL43,0,127.0.0.43,geen,0
02:00:5e:10:00:44,LOKAAL44,1,127.0.0.44,j.jansen,1
"""
LIST = ("02:00:5e:10:00:41,LOKAAL41,geen,2\n"
        "02:00:5e:10:00:42,LOKAAL42,geen,1\n"
        "02:00:5e:10:00:43,LOKAAL43,geen,0\n"
        "02:00:5e:10:00:44,LOKAAL44,j.jansen,3\n"
        "#")
READY = re.compile(r"ready ssh=127\.0\.0\.1:(\d+) web=127\.0\.0\.1:(\d+)\n\Z")


def sshd_path() -> str:
    path = os.environ.get("SCHOOL_SSHD", "")
    if not os.access(path, os.X_OK):
        raise RuntimeError("SCHOOL_SSHD must name the built school-sshd")
    return path


class RunningSchool:
    """school-sim started on a new state folder, stopped at the end."""

    def __init__(self, test: unittest.TestCase, *extra: str, sshd: str | None = None,
                 inventory: str | None = INVENTORY):
        self.folder = tempfile.TemporaryDirectory(prefix="school-sim-test-")
        test.addCleanup(self.folder.cleanup)
        self.state = os.path.join(self.folder.name, "state")
        if inventory is not None:
            os.mkdir(self.state)
            write(os.path.join(self.state, "inventory.csv"), inventory)
        self.stderr = open(os.path.join(self.folder.name, "stderr"), "w+b")
        test.addCleanup(self.stderr.close)
        self.process = subprocess.Popen(
            [SCHOOL_SIM, "--state", self.state, "--sshd", sshd or sshd_path(), *extra],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=self.stderr)
        test.addCleanup(self.stop)
        self.ready_line = self._first_line()

    def _first_line(self) -> str:
        line = b""
        deadline = time.monotonic() + 30
        while not line.endswith(b"\n") and time.monotonic() < deadline:
            if select.select([self.process.stdout], [], [], 0.5)[0]:
                chunk = os.read(self.process.stdout.fileno(), 1)
                if not chunk:
                    break
                line += chunk
        return line.decode("ascii", "replace")

    def errors(self) -> str:
        self.stderr.seek(0)
        return self.stderr.read().decode("utf-8", "replace")

    def ports(self) -> tuple[int, int]:
        match = READY.match(self.ready_line)
        if match is None:
            raise AssertionError(f"no ready line: {self.ready_line!r}; {self.errors()}")
        return int(match.group(1)), int(match.group(2))

    def switch(self, name: str, content: str = "") -> None:
        write(os.path.join(self.state, name), content)

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()


class SshForward:
    """OpenSSH's client forwarding local ports; the password comes from SSH_ASKPASS."""

    def __init__(self, test: unittest.TestCase, ssh_port: int, targets: list[str],
                 known_hosts: str, password: str = PASSWORD):
        self.local_ports = [control.free_tcp_port() for _ in targets]
        askpass = os.path.join(os.path.dirname(known_hosts), "askpass")
        write(askpass, '#!/bin/sh\nprintf "%s\\n" "$SCHOOL_TEST_PASSWORD"\n')
        os.chmod(askpass, stat.S_IRWXU)
        env = dict(os.environ, SSH_ASKPASS=askpass, SSH_ASKPASS_REQUIRE="force",
                   DISPLAY="dummy:0", SCHOOL_TEST_PASSWORD=password)
        argv = ["ssh", "-N", "-F", "/dev/null", "-p", str(ssh_port),
                "-o", "StrictHostKeyChecking=accept-new", "-o", f"UserKnownHostsFile={known_hosts}",
                "-o", "PreferredAuthentications=password", "-o", "PubkeyAuthentication=no",
                "-o", "NumberOfPasswordPrompts=1", "-o", "ExitOnForwardFailure=yes",
                "-o", "ConnectTimeout=10", "-o", "BatchMode=no"]
        for local, target in zip(self.local_ports, targets):
            argv += ["-L", f"127.0.0.1:{local}:{target}"]
        argv.append("rdpuser@127.0.0.1")
        self.process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                        start_new_session=True)
        test.addCleanup(self.process.stderr.close)
        test.addCleanup(self.close)

    def wait_ready(self) -> bool:
        """True once every local port listens; False when ssh gave up."""
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            if all(port_open("127.0.0.1", port) for port in self.local_ports):
                return True
            time.sleep(0.1)
        raise AssertionError("ssh neither forwarded nor gave up")

    def error_text(self) -> str:
        self.close()
        return self.process.stderr.read().decode("utf-8", "replace")

    def close(self) -> None:
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)


def curl(port: int, path: str) -> tuple[int, str]:
    """(curl's exit code, body) for http://127.0.0.1:port/path."""
    result = subprocess.run(["curl", "-s", "--max-time", "15", f"http://127.0.0.1:{port}{path}"],
                            capture_output=True, timeout=30)
    return result.returncode, result.stdout.decode("ascii", "replace")


class SchoolSimTest(unittest.TestCase):
    def setUp(self):
        self.client = tempfile.TemporaryDirectory(prefix="school-sim-client-")
        self.addCleanup(self.client.cleanup)
        self.known_hosts = os.path.join(self.client.name, "known_hosts")

    def forward(self, ssh_port: int, *targets: str, password: str = PASSWORD) -> SshForward:
        return SshForward(self, ssh_port, list(targets), self.known_hosts, password)

    def assertForwards(self, forward: SshForward) -> None:
        if not forward.wait_ready():
            self.fail("ssh gave up: " + forward.error_text())

    def test_serves_the_list_and_wakes_a_workstation_through_ssh(self):
        school = RunningSchool(self, "--password", PASSWORD, "--boot-delay", "1")
        ssh_port, web_port = school.ports()
        with open(os.path.join(school.state, "ports"), encoding="ascii") as f:
            ports = dict(line.split("=") for line in f.read().split())
        self.assertEqual((ports["ssh"], ports["web"]), (str(ssh_port), str(web_port)))
        password_file = os.path.join(school.state, "password")
        self.assertEqual(stat.S_IMODE(os.stat(password_file).st_mode), 0o600)

        forward = self.forward(ssh_port, "localhost:80", "127.0.0.42:3389")
        self.assertForwards(forward)
        web, desktop = forward.local_ports
        self.assertEqual(curl(web, "/rdp/test.php"), (0, "ok"))
        self.assertEqual(curl(web, "/rdp/wppclist.php"), (0, LIST))
        iptest = "/rdp/wppciptest.php?mac=02:00:5e:10:00:42&name=lokaal42"
        self.assertEqual(curl(web, iptest), (0, ""))
        self.assertEqual(curl(web, "/rdp/wppcporttest.php?ip=127.0.0.42"), (0, "closed"))

        self.assertEqual(curl(web, "/rdp/wppcwakeup.php?mac=02:00:5e:10:00:42"), (0, "ok"))
        wait_until(lambda: curl(web, iptest) == (0, "127.0.0.42"), "LOKAAL42 has an address")
        self.assertEqual(curl(web, "/rdp/wppcporttest.php?ip=127.0.0.42"), (0, "ok"))
        self.assertEqual(curl(web, "/rdp/wppclist.php"),
                         (0, LIST.replace("LOKAAL42,geen,1", "LOKAAL42,geen,3")))
        with socket.create_connection(("127.0.0.1", desktop), timeout=10) as connection:
            connection.sendall(b"\x03\x00\x00\x13hallo")
            connection.settimeout(1)
            with self.assertRaises(socket.timeout):
                connection.recv(1)  # the workstation keeps the connection open

    def test_web_switches_through_ssh(self):
        chosen = control.free_tcp_port()
        school = RunningSchool(self, "--password", PASSWORD, "--ssh-port", str(chosen))
        self.assertEqual(school.ports()[0], chosen)
        forward = self.forward(chosen, "localhost:80")
        self.assertForwards(forward)
        web = forward.local_ports[0]
        school.switch("test-answer", "off,Onderhoud")
        self.assertEqual(curl(web, "/rdp/test.php"), (0, "off,Onderhoud"))
        self.assertEqual(curl(web, "/rdp/test/test.php"), (0, "ok"))
        school.switch("list-no-end")
        self.assertEqual(curl(web, "/rdp/wppclist.php"), (0, LIST[:-2]))
        school.switch("list-answer", "onzin")
        self.assertEqual(curl(web, "/rdp/wppclist.php"), (0, "onzin"))

    def test_ssh_switches(self):
        school = RunningSchool(self, "--password", PASSWORD)
        ssh_port = school.ports()[0]
        self.assertFalse(self.forward(ssh_port, "localhost:80", password="fout").wait_ready())

        school.switch("ssh-refuse-logins")
        self.assertFalse(self.forward(ssh_port, "localhost:80").wait_ready())
        os.remove(os.path.join(school.state, "ssh-refuse-logins"))

        school.switch("ssh-drop-sessions")
        forward = self.forward(ssh_port, "localhost:80")
        self.assertForwards(forward)
        self.assertNotEqual(curl(forward.local_ports[0], "/rdp/test.php"), (0, "ok"))
        forward.close()
        os.remove(os.path.join(school.state, "ssh-drop-sessions"))

        forward = self.forward(ssh_port, "localhost:80")
        self.assertForwards(forward)
        self.assertEqual(curl(forward.local_ports[0], "/rdp/test.php"), (0, "ok"))
        forward.close()

        school.switch("ssh-other-hostkey")
        forward = self.forward(ssh_port, "localhost:80")
        self.assertFalse(forward.wait_ready())
        self.assertIn("HOST IDENTIFICATION HAS CHANGED", forward.error_text())

    def test_sigterm_and_sigint_stop_everything(self):
        for signum in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=signum.name):
                school = RunningSchool(self, "--password", PASSWORD)
                ssh_port, web_port = school.ports()
                self.assertTrue(port_open("127.0.0.41", 3389))
                school.process.send_signal(signum)
                self.assertEqual(school.process.wait(20), 0)
                for address, port in [("127.0.0.1", ssh_port), ("127.0.0.1", web_port),
                                      ("127.0.0.41", 3389), ("127.0.0.44", 3389)]:
                    self.assertFalse(port_open(address, port), f"{address}:{port} still answers")
                self.assertEqual(os.listdir(os.path.join(school.state, "registered")), [])
                self.assertFalse(os.path.exists(os.path.join(school.state, "ports")))

    def test_sigkill_leaves_no_orphans(self):
        school = RunningSchool(self, "--password", PASSWORD)
        ssh_port, web_port = school.ports()
        school.process.kill()
        school.process.wait(10)
        for address, port in [("127.0.0.1", ssh_port), ("127.0.0.1", web_port),
                              ("127.0.0.41", 3389)]:
            wait_until(lambda: not port_open(address, port), f"{address}:{port} stops")

    def test_new_state_folder_and_missing_sshd(self):
        school = RunningSchool(self, sshd="/nonexistent/school-sshd", inventory=None)
        self.assertEqual(school.process.wait(20), 1)
        self.assertEqual(school.ready_line, "")
        self.assertIn("school-sshd niet gevonden", school.errors())
        with open(os.path.join(school.state, "inventory.csv"), encoding="ascii") as f:
            self.assertEqual(f.read(), inventory.DEFAULT_INVENTORY)
        password_file = os.path.join(school.state, "password")
        self.assertEqual(stat.S_IMODE(os.stat(password_file).st_mode), 0o600)
        with open(password_file, encoding="ascii") as f:
            self.assertGreaterEqual(len(f.read().strip()), 20)

    def test_busy_workstation_address_is_reported(self):
        with socket.socket() as busy:
            busy.bind(("127.0.0.41", 3389))
            busy.listen()
            school = RunningSchool(self)
            self.assertEqual(school.process.wait(20), 1)
        self.assertIn("address already in use", school.errors().lower())
        self.assertEqual(os.listdir(os.path.join(school.state, "registered")), [])


if __name__ == "__main__":
    unittest.main()
