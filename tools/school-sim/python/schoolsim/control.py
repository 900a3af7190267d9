"""school-sim: runs the test school on loopback until SIGTERM or SIGINT.

Starts the workstation simulator, the PHP scripts under `php -S` and the SSH
server school-sshd (or OpenSSH's sshd), each in its own process group, prints
"ready ssh=127.0.0.1:PORT web=127.0.0.1:PORT" once all of them serve, and stops
them all again. A guard process stops them too when school-sim itself is killed.
"""

import argparse
import http.client
import os
import secrets
import select
import signal
import socket
import subprocess
import sys
import time

from . import inventory, openssh

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
WWW = os.path.join(HERE, "www")
PYTHON_DIR = os.path.join(HERE, "python")
DEFAULT_SSHD = os.path.join(HERE, "..", "..", "build", "tools", "school-sim", "sshd", "school-sshd")

START_TIMEOUT = 15.0
STOP_GRACE = 5.0


class Stop(Exception):
    """SIGTERM or SIGINT arrived."""


class StartError(Exception):
    pass


def write_private(path: str, text: str) -> None:
    """Writes `text` to `path` atomically, readable by the owner only."""
    temporary = path + ".tmp"
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(temporary, 0o600)
    os.replace(temporary, path)


def prepare_state(state: str, password: str | None) -> None:
    os.makedirs(os.path.join(state, "test"), exist_ok=True)
    registered = os.path.join(state, "registered")
    os.makedirs(registered, exist_ok=True)
    # Registrations left by a run that was killed; the simulator writes fresh ones.
    for name in os.listdir(registered):
        os.remove(os.path.join(registered, name))
    inventory_file = os.path.join(state, "inventory.csv")
    if not os.path.exists(inventory_file):
        with open(inventory_file, "w", encoding="ascii") as f:
            f.write(inventory.DEFAULT_INVENTORY)
    inventory.read(state)
    password_file = os.path.join(state, "password")
    if password is not None:
        write_private(password_file, password + "\n")
    elif not os.path.exists(password_file):
        # No built-in password: a fresh one that only DIR/password tells.
        write_private(password_file, secrets.token_urlsafe(18) + "\n")
    try:
        os.remove(os.path.join(state, "ports"))
    except FileNotFoundError:
        pass


def group_alive(pgid: int) -> bool:
    try:
        os.killpg(pgid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def stop_groups(pgids: list[int], reap=lambda: None) -> None:
    """SIGTERM to every group, SIGKILL to what is left after the grace time."""
    for pgid in pgids:
        try:
            os.killpg(pgid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + STOP_GRACE
    while time.monotonic() < deadline:
        reap()
        if not any(group_alive(pgid) for pgid in pgids):
            return
        time.sleep(0.05)
    for pgid in pgids:
        try:
            os.killpg(pgid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    reap()


class Guard:
    """A helper process that stops the children's groups when school-sim dies.

    It reads the groups to watch from a pipe; end of file without "quit" means
    school-sim is gone, whatever killed it.
    """

    def __init__(self):
        read_end, self._pipe = os.pipe()
        self.pid = os.fork()
        if self.pid == 0:
            os.close(self._pipe)
            try:
                self._watch(read_end)
            finally:
                os._exit(0)
        os.close(read_end)

    @staticmethod
    def _watch(read_end: int) -> None:
        os.setsid()
        for signum in (signal.SIGTERM, signal.SIGINT):
            signal.signal(signum, signal.SIG_DFL)
        devnull = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(devnull, fd)
        data = b""
        while chunk := os.read(read_end, 4096):
            data += chunk
        words = data.split()
        if b"quit" not in words:
            stop_groups([int(word) for word in words])

    def watch(self, pgid: int) -> None:
        os.write(self._pipe, b"%d\n" % pgid)

    def release(self) -> None:
        try:
            os.write(self._pipe, b"quit\n")
        except OSError:
            pass
        os.close(self._pipe)
        os.waitpid(self.pid, 0)


def free_tcp_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def http_answers(port: int) -> bool:
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=2)
    try:
        connection.request("GET", "/")
        connection.getresponse().read()
        return True
    except (OSError, http.client.HTTPException):
        return False
    finally:
        connection.close()


class School:
    def __init__(self, state: str):
        self.state = state
        self.children: dict[str, subprocess.Popen] = {}
        self.logs: dict[str, object] = {}
        self.guard: Guard | None = Guard()

    def spawn(self, name: str, argv: list[str], env: dict[str, str] | None = None,
              stdout_pipe: bool = False) -> subprocess.Popen:
        log = self.logs.get(name) or open(os.path.join(self.state, name + ".log"), "ab")
        self.logs[name] = log
        process = subprocess.Popen(argv, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE if stdout_pipe else log, stderr=log,
                                   env=env, start_new_session=True)
        self.guard.watch(process.pid)
        self.children[name] = process
        return process

    def last_log_line(self, name: str) -> str:
        self.logs[name].flush()
        with open(self.logs[name].name, "rb") as f:
            lines = f.read().decode("utf-8", "replace").strip().splitlines()
        return lines[-1] if lines else f"zie {name}.log"

    def read_line(self, name: str, prefix: str) -> str:
        """The first stdout line of child `name`, which must begin with `prefix`."""
        process = self.children[name]
        line = b""
        deadline = time.monotonic() + START_TIMEOUT
        while not line.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([process.stdout], [], [], remaining)[0]:
                raise StartError(f"{name} meldt zich niet binnen {START_TIMEOUT:.0f} s")
            chunk = os.read(process.stdout.fileno(), 1)
            if not chunk:
                raise StartError(f"{name} is gestopt: {self.last_log_line(name)}")
            line += chunk
        text = line.decode("ascii", "replace").strip()
        if not text.startswith(prefix):
            raise StartError(f"{name} meldt onverwacht {text!r}")
        return text[len(prefix):]

    def start_workstations(self, boot_delay: float, rdp: bool = False) -> int:
        env = dict(os.environ, PYTHONPATH=PYTHON_DIR)
        self.spawn("workstations", [sys.executable, "-m", "schoolsim.workstations",
                                    "--state", self.state, "--boot-delay", str(boot_delay)]
                   + (["--rdp"] if rdp else []),
                   env=env, stdout_pipe=True)
        return int(self.read_line("workstations", "ready wol="))

    def start_web(self, wol_port: int, fixed_port: int = 0) -> int:
        env = dict(os.environ, SCHOOL_STATE=self.state, SCHOOL_WOL=f"127.0.0.1:{wol_port}",
                   PHP_CLI_SERVER_WORKERS="4")
        # A free port can be taken between the probe and php's bind: try a few.
        for _ in range(1 if fixed_port else 5):
            port = fixed_port or free_tcp_port()
            process = self.spawn("web", ["php", "-d", "display_errors=stderr", "-S",
                                         f"127.0.0.1:{port}", "-t", WWW], env=env)
            deadline = time.monotonic() + START_TIMEOUT
            while process.poll() is None and time.monotonic() < deadline:
                if http_answers(port):
                    return port
                time.sleep(0.05)
            del self.children["web"]
            stop_groups([process.pid], process.poll)
        if fixed_port:
            raise StartError(f"de webserver start niet op poort {fixed_port} (bezet?); "
                             "zie web.log")
        raise StartError("de webserver start niet; zie web.log")

    def start_sshd(self, sshd: str, ssh_port: int, web_port: int) -> int:
        self.spawn("school-sshd", [sshd, "--state", self.state, "--port", str(ssh_port),
                            "--web-port", str(web_port)], stdout_pipe=True)
        return int(self.read_line("school-sshd", "listening "))

    def start_openssh(self, block: str, ssh_port: int) -> int:
        port = ssh_port or free_tcp_port()
        addresses = [pc.address for pc in inventory.read(self.state)]
        config = openssh.write_config(self.state, port, block, addresses)
        log = os.path.join(self.state, "sshd.log")
        # The log of an earlier run stays in front.
        start = os.path.getsize(log) if os.path.exists(log) else 0
        process = self.spawn("sshd", openssh.command(self.state, config))
        listening = f"Server listening on 127.0.0.1 port {port}.".encode()
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if process.poll() is not None:
                raise StartError(f"sshd is gestopt: {self.last_log_line('sshd')}")
            with open(log, "rb") as f:
                f.seek(start)
                if listening in f.read():
                    return port
            time.sleep(0.05)
        raise StartError(f"sshd luistert niet binnen {START_TIMEOUT:.0f} s; zie sshd.log")

    def serve(self) -> None:
        """Copies the children's further output to their logs until one stops."""
        pipes = {p.stdout: name for name, p in self.children.items() if p.stdout is not None}
        while True:
            for name, process in self.children.items():
                if process.poll() is not None:
                    raise StartError(f"{name} is gestopt (code {process.returncode}); "
                                     f"zie {name}.log")
            for pipe in select.select(list(pipes), [], [], 0.5)[0]:
                data = os.read(pipe.fileno(), 65536)
                if data:
                    self.logs[pipes[pipe]].write(data)
                    self.logs[pipes[pipe]].flush()
                else:
                    del pipes[pipe]

    def stop(self) -> None:
        if self.guard is None:
            return

        def reap():
            for process in self.children.values():
                process.poll()

        stop_groups([p.pid for p in self.children.values()], reap)
        self.guard.release()
        self.guard = None
        for process in self.children.values():
            if process.stdout is not None:
                process.stdout.close()
        for log in self.logs.values():
            log.close()


def on_signal(signum, frame):
    raise Stop()


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="school-sim", description=__doc__.split("\n")[0])
    parser.add_argument("--state", required=True, help="state folder (created when missing)")
    parser.add_argument("--ssh-port", type=int, default=0, help="SSH port (0: a free one)")
    parser.add_argument("--password", help="SSH password for rdpuser (else DIR/password)")
    parser.add_argument("--boot-delay", type=float, default=5.0,
                        help="seconds from magic packet to a booted workstation")
    parser.add_argument("--rdp", action="store_true",
                        help="booted workstations serve a real remote desktop (FreeRDP)")
    parser.add_argument("--sshd", default=os.environ.get("SCHOOL_SSHD") or DEFAULT_SSHD,
                        help="path of school-sshd")
    parser.add_argument("--openssh", metavar="BLOCK",
                        help="OpenSSH's sshd with this file's Match block instead of "
                        "school-sshd; the web server on port 80 (root, own network namespace)")
    args = parser.parse_args(argv)
    if not 0 <= args.ssh_port <= 65535:
        parser.error("--ssh-port moet tussen 0 en 65535 liggen")
    if args.password is not None and (not args.password or "\n" in args.password):
        parser.error("--password mag niet leeg zijn of een regeleinde bevatten")

    for signum in (signal.SIGTERM, signal.SIGINT):
        signal.signal(signum, on_signal)
    state = os.path.abspath(args.state)
    school = None
    try:
        prepare_state(state, args.password)
        if args.openssh:
            if os.geteuid() != 0:
                raise StartError("--openssh vraagt root (sshd, de gebruiker rdpuser, poort 80)")
            with open(args.openssh, encoding="utf-8") as f:
                block = f.read()
        else:
            sshd = os.path.abspath(args.sshd)
            if not os.access(sshd, os.X_OK):
                raise StartError(f"school-sshd niet gevonden: {sshd} (bouw het of geef --sshd)")
        school = School(state)
        wol_port = school.start_workstations(max(args.boot_delay, 0.0), args.rdp)
        if args.openssh:
            # The block allows the scripts as localhost:80, as a school's server has them.
            web_port = school.start_web(wol_port, fixed_port=80)
            ssh_port = school.start_openssh(block, args.ssh_port)
        else:
            web_port = school.start_web(wol_port)
            ssh_port = school.start_sshd(sshd, args.ssh_port, web_port)
        with open(os.path.join(state, "ports.tmp"), "w", encoding="ascii") as f:
            f.write(f"ssh={ssh_port}\nweb={web_port}\nwol={wol_port}\n")
        os.replace(os.path.join(state, "ports.tmp"), os.path.join(state, "ports"))
        print(f"ready ssh=127.0.0.1:{ssh_port} web=127.0.0.1:{web_port}", flush=True)
        school.serve()
    except Stop:
        return 0
    except (StartError, inventory.InventoryError, OSError, ValueError) as e:
        print(f"school-sim: {e}", file=sys.stderr, flush=True)
        return 1
    finally:
        for signum in (signal.SIGTERM, signal.SIGINT):
            signal.signal(signum, signal.SIG_IGN)
        if school is not None:
            school.stop()
        try:
            os.remove(os.path.join(state, "ports"))
        except FileNotFoundError:
            pass
    return 0
