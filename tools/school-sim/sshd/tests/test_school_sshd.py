#!/usr/bin/env python3
"""school-sshd checked with OpenSSH's own client (ssh -L, ssh-keyscan) and curl.

Everything runs on 127.0.0.0/8: the server under test, a small web server and
workstation-like listeners on 127.0.0.x:3389. Every wait is bounded.
"""

import hashlib
import http.server
import os
import random
import signal
import socket
import stat
import subprocess
import tempfile
import threading
import time
import unittest

SSHD = os.environ.get("SCHOOL_SSHD", "")
PASSWORD = "Geheim wachtwoord!"
WAIT = 20  # seconds for any single step

# Workstation addresses used only by this test.
ECHO_ADDRESS = "127.0.0.201"  # in inventory.csv
TALKER_ADDRESS = "127.0.0.202"  # registered as booted
UNLISTED_ADDRESS = "127.0.0.203"  # listens, but the school does not know it
LAGGING_ADDRESS = "127.0.0.204"  # in inventory.csv; slow to read, quick to send
WEB_TEXT = b"werkplekken van de school\n"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def pattern(seed, size):
    """Deterministic bytes, in chunks, so both ends can hash them."""
    rng = random.Random(seed)
    left = size
    while left:
        n = min(left, 1 << 20)
        yield rng.randbytes(n)
        left -= n


def read_all(sock):
    digest, total = hashlib.sha256(), 0
    while True:
        chunk = sock.recv(1 << 16)
        if not chunk:
            return digest.hexdigest(), total
        digest.update(chunk)
        total += len(chunk)


def listener(address, port, handler):
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((address, port))
    server.listen(64)

    def accept_loop():
        while True:
            try:
                conn, _ = server.accept()
            except OSError:
                return
            threading.Thread(target=handler, args=(conn,), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    return server


def echo_handler(conn):
    """Echoes until the client's EOF, then half-closes its own side."""
    with conn:
        while True:
            chunk = conn.recv(1 << 16)
            if not chunk:
                break
            conn.sendall(chunk)
        conn.shutdown(socket.SHUT_WR)


class Talker:
    """Speaks first: sends a block, half-closes, then hashes what the client sends."""

    SIZE = 4 << 20

    def __init__(self):
        self.received = []

    def __call__(self, conn):
        with conn:
            try:
                for chunk in pattern(7, self.SIZE):
                    conn.sendall(chunk)
                conn.shutdown(socket.SHUT_WR)
                self.received.append(read_all(conn))
            except (BrokenPipeError, ConnectionResetError):
                pass  # a probe connection that did not wait for the block


def end_client(proc):
    """Ends an ssh client; OpenSSH now and then misses a SIGTERM, so kill after a while."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=3)
        except subprocess.TimeoutExpired:
            proc.kill()
    proc.wait(timeout=WAIT)


class Lagging:
    """'u': waits before reading what the client sends; 'd': sends a block at once.

    Either way one side's buffers fill up, so the server has to hold data back
    instead of queueing it.
    """

    SIZE = 48 << 20
    LAG = 2

    def __init__(self):
        self.received = []

    def __call__(self, conn):
        with conn:
            mode = conn.recv(1)
            if mode == b"u":
                time.sleep(self.LAG)
                self.received.append(read_all(conn))
            elif mode == b"d":
                for chunk in pattern(9, self.SIZE):
                    conn.sendall(chunk)


class QuietHandler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = WEB_TEXT if self.path == "/rdp/test.txt" else b"niet gevonden\n"
        self.send_response(200 if self.path == "/rdp/test.txt" else 404)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Server:
    """One school-sshd process on a state folder."""

    def __init__(self, state, web_port, port=0):
        self.state = state
        self.proc = subprocess.Popen(
            [SSHD, "--state", state, "--port", str(port), "--web-port", str(web_port)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.line = self.proc.stdout.readline().rstrip("\n")
        self.port = int(self.line.split()[1]) if self.line.startswith("listening ") else 0

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise
        finally:
            self.proc.stdout.close()
            self.proc.stderr.close()


class SchoolSshdTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.web = http.server.ThreadingHTTPServer(("127.0.0.1", 0), QuietHandler)
        cls.web_port = cls.web.server_address[1]
        threading.Thread(target=cls.web.serve_forever, daemon=True).start()
        cls.talker = Talker()
        cls.lagging = Lagging()
        cls.listeners = [listener(ECHO_ADDRESS, 3389, echo_handler),
                         listener(LAGGING_ADDRESS, 3389, cls.lagging),
                         listener(TALKER_ADDRESS, 3389, cls.talker),
                         listener(UNLISTED_ADDRESS, 3389, echo_handler)]

    @classmethod
    def tearDownClass(cls):
        cls.web.shutdown()
        cls.web.server_close()
        for s in cls.listeners:
            s.close()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.state = os.path.join(self.tmp.name, "state")
        os.makedirs(os.path.join(self.state, "registered"))
        self.write("password", PASSWORD + "\n")
        self.write("inventory.csv",
                   "aa:bb:cc:dd:ee:01,LOKAAL91,1,%s,geen,1\n"
                   "aa:bb:cc:dd:ee:02,LOKAAL92,1,127.0.0.99,geen,0\n"
                   "aa:bb:cc:dd:ee:03,LOKAAL93,0,%s,j.jansen,1\n"
                   % (ECHO_ADDRESS, LAGGING_ADDRESS))
        self.write("registered/aa-bb-cc-dd-ee-02", TALKER_ADDRESS + "\n")
        self.askpass = os.path.join(self.tmp.name, "askpass")
        with open(self.askpass, "w") as f:
            f.write('#!/bin/sh\ncat "$TEST_PASSWORD_FILE"\n')
        os.chmod(self.askpass, 0o700)
        self.clients = []
        self.server = self.start_server()

    def tearDown(self):
        for proc in self.clients:
            end_client(proc)
        if self.server.proc.poll() is None:
            self.server.stop()
        self.tmp.cleanup()

    # helpers

    def write(self, name, text):
        with open(os.path.join(self.state, name), "w") as f:
            f.write(text)

    def read(self, name):
        with open(os.path.join(self.state, name)) as f:
            return f.read()

    def logins(self):
        try:
            return int(self.read("logins"))
        except FileNotFoundError:
            return 0

    def start_server(self):
        server = Server(self.state, self.web_port)
        if not server.line.startswith("listening "):
            server.proc.wait(timeout=WAIT)
            self.fail("school-sshd did not start: " + server.proc.stderr.read())
        self.assertRegex(server.line, r"^listening [0-9]+$")
        return server

    def ssh(self, forwards, user="rdpuser", password=PASSWORD, known_hosts=None):
        """Starts `ssh -N -L ...`; returns the process and its stderr file."""
        pwfile = os.path.join(self.tmp.name, "pw%d" % len(self.clients))
        with open(pwfile, "w") as f:
            f.write(password + "\n")
        known_hosts = known_hosts or os.path.join(self.tmp.name, "known_hosts")
        cmd = ["ssh", "-F", "/dev/null", "-N", "-p", str(self.server.port),
               "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=" + known_hosts,
               "-o", "PreferredAuthentications=password", "-o", "PubkeyAuthentication=no",
               "-o", "NumberOfPasswordPrompts=1", "-o", "ExitOnForwardFailure=yes",
               "-o", "ConnectTimeout=10"]
        for f in forwards:
            cmd += ["-L", f]
        cmd.append(user + "@127.0.0.1")
        env = dict(os.environ, SSH_ASKPASS=self.askpass, SSH_ASKPASS_REQUIRE="force",
                   DISPLAY="dummy", TEST_PASSWORD_FILE=pwfile)
        errfile = open(os.path.join(self.tmp.name, "ssh%d.err" % len(self.clients)), "w+")
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=errfile, env=env, start_new_session=True)
        self.clients.append(proc)
        self.addCleanup(errfile.close)
        return proc, errfile

    def forward(self, host, port):
        """An ssh -L forward that is up; returns (local port, ssh process, stderr file)."""
        lport = free_port()
        proc, err = self.ssh(["%d:%s:%d" % (lport, host, port)])
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            if proc.poll() is not None:
                err.seek(0)
                self.fail("ssh ended: " + err.read())
            try:
                socket.create_connection(("127.0.0.1", lport), timeout=1).close()
                return lport, proc, err
            except OSError:
                time.sleep(0.05)
        self.fail("forward did not come up")

    def curl(self, lport, path="/rdp/test.txt"):
        return subprocess.run(["curl", "-s", "--max-time", "10", "-o", "-", "-w", "\n%{http_code}",
                               "http://127.0.0.1:%d%s" % (lport, path)],
                              capture_output=True, timeout=WAIT)

    def expect_login_refused(self, user, password):
        before = self.logins()
        proc, err = self.ssh([], user=user, password=password)
        self.assertEqual(proc.wait(timeout=WAIT), 255)
        err.seek(0)
        self.assertIn("Permission denied", err.read())
        self.assertEqual(self.logins(), before + 1)

    def host_key(self):
        lines = subprocess.run(["ssh-keyscan", "-T", "10", "-t", "ed25519", "-p",
                                str(self.server.port), "127.0.0.1"],
                               capture_output=True, text=True, timeout=WAIT).stdout.splitlines()
        # Newer OpenSSH also writes the server's banner, as a comment.
        out = next((line.split() for line in lines if not line.startswith("#")), ["", ""])
        self.assertEqual(out[1], "ssh-ed25519")
        return out[2]

    def public_key(self, name):
        out = subprocess.run(["ssh-keygen", "-y", "-f", os.path.join(self.state, name)],
                             capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(out.returncode, 0, out.stderr)
        return out.stdout.split()[1]

    def transfer(self, lport, seed, size):
        """Sends size bytes, half-closes, reads the echo; returns (sent hash, echo hash, length)."""
        with socket.create_connection(("127.0.0.1", lport), timeout=WAIT) as conn:
            sent = hashlib.sha256()

            def send():
                for chunk in pattern(seed, size):
                    sent.update(chunk)
                    conn.sendall(chunk)
                conn.shutdown(socket.SHUT_WR)

            sender = threading.Thread(target=send)
            sender.start()
            echoed, length = read_all(conn)
            sender.join(WAIT)
            return sent.hexdigest(), echoed, length

    # login

    def test_web_forward_with_right_password(self):
        for host in ("localhost", "127.0.0.1"):
            with self.subTest(host=host):
                before = self.logins()
                lport, _, _ = self.forward(host, 80)
                result = self.curl(lport)
                self.assertEqual(result.stdout, WEB_TEXT + b"\n200")
                self.assertEqual(self.curl(lport, "/elders").stdout.splitlines()[-1], b"404")
                self.assertEqual(self.logins(), before + 1)
        self.assertIn("login accepted for rdpuser", self.read("ssh.log"))

    def test_wrong_password_and_other_user_are_refused_and_counted(self):
        cases = [("rdpuser", "fout", "wrong password"),
                 ("rdpuser", PASSWORD + "x", "wrong password"),
                 ("rdpuser", PASSWORD[:-1], "wrong password"),
                 ("root", PASSWORD, "unknown user"),
                 ("RDPUSER", PASSWORD, "unknown user")]
        for user, password, reason in cases:
            with self.subTest(user=user, password=password):
                self.expect_login_refused(user, password)
                self.assertIn("login failed for %s (%s)" % (user, reason),
                              self.read("ssh.log"))
        self.assertNotIn(PASSWORD, self.read("ssh.log"))
        self.assertNotIn("fout", self.read("ssh.log"))

    def test_state_files_are_private(self):
        for name in ("ssh_host_ed25519_key", "ssh_host_other_key", "ssh.log"):
            mode = stat.S_IMODE(os.stat(os.path.join(self.state, name)).st_mode)
            self.assertEqual(mode & 0o077, 0, name)

    # forwards

    def test_other_targets_are_refused(self):
        targets = [(UNLISTED_ADDRESS, 3389),  # listens, but unknown to the school
                   (ECHO_ADDRESS, 22),  # a workstation, wrong port
                   ("localhost", self.web_port),  # the web server, but not through port 80
                   ("127.0.0.2", 80),  # port 80 of another loopback host
                   ("workstation.example", 3389)]  # names are never looked up
        for host, port in targets:
            with self.subTest(host=host, port=port):
                lport, proc, err = self.forward(host, port)
                with socket.create_connection(("127.0.0.1", lport), timeout=WAIT) as conn:
                    conn.settimeout(WAIT)
                    # ssh closes the local end once the server refuses the channel.
                    self.assertEqual(conn.recv(100), b"")
                end_client(proc)
                err.seek(0)
                self.assertIn("administratively prohibited", err.read())
                self.assertIn("forward to %s:%d refused: target not allowed" % (host, port),
                              self.read("ssh.log"))

    def test_large_transfer_both_ways_with_half_close(self):
        lport, _, _ = self.forward(ECHO_ADDRESS, 3389)
        size = 64 << 20
        sent, echoed, length = self.transfer(lport, 1, size)
        self.assertEqual(length, size)
        self.assertEqual(echoed, sent)

    def test_many_channels_at_once(self):
        lport, _, _ = self.forward(ECHO_ADDRESS, 3389)
        results = {}

        def run(seed):
            results[seed] = self.transfer(lport, seed, 1 << 20)

        threads = [threading.Thread(target=run, args=(seed,)) for seed in range(100, 120)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(WAIT * 2)
        self.assertEqual(len(results), 20)
        for sent, echoed, length in results.values():
            self.assertEqual((echoed, length), (sent, 1 << 20))

    def test_server_half_close_first_to_registered_workstation(self):
        lport, _, _ = self.forward(TALKER_ADDRESS, 3389)
        self.talker.received.clear()
        expected = hashlib.sha256(b"".join(pattern(7, Talker.SIZE))).hexdigest()
        with socket.create_connection(("127.0.0.1", lport), timeout=WAIT) as conn:
            # The talker's EOF arrives while our side is still open for sending.
            self.assertEqual(read_all(conn), (expected, Talker.SIZE))
            reply = b"".join(pattern(8, 2 << 20))
            conn.sendall(reply)
            conn.shutdown(socket.SHUT_WR)
            self.assertEqual(conn.recv(10), b"")
        # forward()'s probe connection is served by the talker too, and may end after the
        # clear() above; its entry is the empty one.
        want = (hashlib.sha256(reply).hexdigest(), len(reply))
        deadline = time.monotonic() + WAIT
        while want not in self.talker.received and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertIn(want, self.talker.received)
        empty = (hashlib.sha256(b"").hexdigest(), 0)
        self.assertEqual([r for r in self.talker.received if r != want and r != empty], [])

    def peak_memory_kib(self):
        with open("/proc/%d/status" % self.server.proc.pid) as f:
            return int(next(line for line in f if line.startswith("VmHWM:")).split()[1])

    def test_slow_receivers_are_not_flooded(self):
        lport, _, _ = self.forward(LAGGING_ADDRESS, 3389)
        expected = hashlib.sha256(b"".join(pattern(9, Lagging.SIZE))).hexdigest()
        self.lagging.received.clear()
        with socket.create_connection(("127.0.0.1", lport), timeout=WAIT) as conn:
            conn.sendall(b"u")
            for chunk in pattern(9, Lagging.SIZE):
                conn.sendall(chunk)
            conn.shutdown(socket.SHUT_WR)
            self.assertEqual(conn.recv(10), b"")
        deadline = time.monotonic() + WAIT
        while not self.lagging.received and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.lagging.received, [(expected, Lagging.SIZE)])
        with socket.create_connection(("127.0.0.1", lport), timeout=WAIT) as conn:
            conn.sendall(b"d")
            time.sleep(Lagging.LAG)
            self.assertEqual(read_all(conn), (expected, Lagging.SIZE))
        # Held back by the channel windows, not buffered whole in the server.
        self.assertLess(self.peak_memory_kib(), 32 << 10)

    # switches

    def test_switch_refuse_logins(self):
        self.write("ssh-refuse-logins", "")
        self.expect_login_refused("rdpuser", PASSWORD)
        self.assertIn("(switch ssh-refuse-logins)", self.read("ssh.log"))
        os.remove(os.path.join(self.state, "ssh-refuse-logins"))
        lport, _, _ = self.forward("localhost", 80)
        self.assertEqual(self.curl(lport).stdout, WEB_TEXT + b"\n200")

    def test_switch_drop_sessions(self):
        self.write("ssh-drop-sessions", "")
        lport, proc, _ = self.forward("localhost", 80)
        result = self.curl(lport)
        self.assertNotIn(WEB_TEXT, result.stdout)
        self.assertNotEqual(result.returncode, 0)
        # The client sees its connection go and ends by itself.
        self.assertEqual(proc.wait(timeout=WAIT), 255)
        self.assertIn("session dropped (switch ssh-drop-sessions)", self.read("ssh.log"))

    def test_switch_drop_running(self):
        lport, proc, _ = self.forward(ECHO_ADDRESS, 3389)
        with socket.create_connection(("127.0.0.1", lport), timeout=WAIT) as conn:
            conn.sendall(b"hallo")
            self.assertEqual(conn.recv(16), b"hallo")
            self.write("ssh-drop-running", "")
            # The running session goes: the client ends, and so does the forwarded connection.
            self.assertEqual(proc.wait(timeout=WAIT), 255)
            try:
                self.assertEqual(conn.recv(16), b"")
            except ConnectionResetError:
                pass
        self.assertIn("session dropped (switch ssh-drop-running)", self.read("ssh.log"))
        os.remove(os.path.join(self.state, "ssh-drop-running"))
        lport, _, _ = self.forward("localhost", 80)
        self.assertEqual(self.curl(lport).stdout, WEB_TEXT + b"\n200")

    def test_switch_other_hostkey(self):
        main_key = self.public_key("ssh_host_ed25519_key")
        other_key = self.public_key("ssh_host_other_key")
        self.assertNotEqual(main_key, other_key)
        self.assertEqual(self.host_key(), main_key)
        # A client that knows the school refuses the changed key.
        known_hosts = os.path.join(self.tmp.name, "known_hosts")
        self.forward("localhost", 80)
        self.write("ssh-other-hostkey", "")
        self.assertEqual(self.host_key(), other_key)
        proc, err = self.ssh([], known_hosts=known_hosts)
        self.assertEqual(proc.wait(timeout=WAIT), 255)
        err.seek(0)
        self.assertIn("HOST IDENTIFICATION HAS CHANGED", err.read())
        os.remove(os.path.join(self.state, "ssh-other-hostkey"))
        self.assertEqual(self.host_key(), main_key)

    # lifetime

    def test_host_key_and_login_count_persist_across_restarts(self):
        key = self.host_key()
        self.expect_login_refused("rdpuser", "fout")
        count = self.logins()
        self.assertEqual(self.server.stop(), 0)
        self.server = self.start_server()
        self.assertEqual(self.host_key(), key)
        self.expect_login_refused("rdpuser", "fout")
        self.assertEqual(self.logins(), count + 1)

    def test_stops_cleanly_on_signals_with_sessions_open(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig):
                _, proc, _ = self.forward("localhost", 80)
                self.assertEqual(self.server.stop(sig), 0)
                self.assertEqual(proc.wait(timeout=WAIT), 255)
                self.assertTrue(self.read("ssh.log").rstrip().endswith("stopped"))
                self.server = self.start_server()

    def test_listens_on_the_given_port_of_127_0_0_1_only(self):
        self.server.stop()
        port = free_port()
        server = Server(self.state, self.web_port, port)
        self.server = server
        self.assertEqual(server.line, "listening %d" % port)
        socket.create_connection(("127.0.0.1", port), timeout=WAIT).close()
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection(("127.0.0.2", port), timeout=WAIT)
        lport, _, _ = self.forward("localhost", 80)
        self.assertEqual(self.curl(lport).stdout, WEB_TEXT + b"\n200")

    def test_refuses_to_start_without_password_or_with_bad_options(self):
        os.remove(os.path.join(self.state, "password"))
        cases = [["--state", self.state, "--port", "0", "--web-port", "8080"],
                 ["--state", self.state, "--port", "0"],
                 ["--state", self.state, "--port", "x", "--web-port", "80"],
                 ["--port", "0", "--web-port", "80"],
                 ["--state", self.state, "--web-port", "70000"]]
        for args in cases:
            with self.subTest(args=args):
                result = subprocess.run([SSHD] + args, capture_output=True, text=True,
                                        timeout=WAIT)
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(result.stdout, "")


if __name__ == "__main__":
    if not SSHD:
        raise SystemExit("SCHOOL_SSHD must name the school-sshd executable")
    unittest.main(verbosity=2)
