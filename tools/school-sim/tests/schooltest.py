"""Helpers shared by the test school's tests: state folders, HTTP on loopback."""

import http.client
import os
import socket
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SCHOOL_SIM_DIR = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SCHOOL_SIM_DIR, "python"))

from schoolsim import control, inventory  # noqa: E402,F401

WAIT_LIMIT = 20.0


def make_state(inventory_text: str) -> tempfile.TemporaryDirectory:
    folder = tempfile.TemporaryDirectory(prefix="school-test-")
    os.makedirs(os.path.join(folder.name, "registered"))
    os.makedirs(os.path.join(folder.name, "test"))
    with open(os.path.join(folder.name, "inventory.csv"), "w", encoding="ascii") as f:
        f.write(inventory_text)
    return folder


def write(path: str, content: str | bytes) -> None:
    with open(path, "wb") as f:
        f.write(content.encode() if isinstance(content, str) else content)


def get(port: int, path: str, timeout: float = 10.0) -> tuple[int, bytes, dict]:
    """GET `path` exactly as given (already percent-encoded) from 127.0.0.1:port."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        connection.putrequest("GET", path, skip_accept_encoding=True)
        connection.endheaders()
        response = connection.getresponse()
        return response.status, response.read(), dict(response.getheaders())
    finally:
        connection.close()


def wait_until(condition, what: str, limit: float = WAIT_LIMIT):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        result = condition()
        if result:
            return result
        time.sleep(0.1)
    raise AssertionError(f"not within {limit:.0f} s: {what}")


def port_open(address: str, port: int) -> bool:
    try:
        with socket.create_connection((address, port), timeout=1):
            return True
    except OSError:
        return False


class CountingListener:
    """Accepts connections on address:port and notes their peers in order."""

    def __init__(self, address: str, port: int):
        self.socket = socket.socket()
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.socket.bind((address, port))
        self.socket.listen(16)
        self.peers: list[tuple[str, int]] = []
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while True:
            try:
                connection, peer = self.socket.accept()
            except OSError:
                return
            self.peers.append(peer)
            connection.close()

    @property
    def accepted(self) -> int:
        return len(self.peers)

    def accepted_before_marker(self) -> int:
        """Connections accepted before one made now: accepts keep the order of connects."""
        with socket.create_connection(self.socket.getsockname(), timeout=5) as marker:
            peer = marker.getsockname()
            wait_until(lambda: peer in self.peers, "the listener accepts")
            return self.peers.index(peer)

    def close(self):
        self.socket.shutdown(socket.SHUT_RDWR)
        self.socket.close()
        self.thread.join(5)
