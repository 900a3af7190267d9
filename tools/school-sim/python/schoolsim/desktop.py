"""A workstation's remote desktop: FreeRDP's shadow server on an Xvfb display of its own.

The display shows the workstation's name on a colour of its own, so a screenshot tells
which workstation answered. The server listens on the workstation's address, port 3389,
and keeps its certificate in DIR/rdp/<name>/, so the same workstation shows the same
certificate after every boot. When DIR/rdp-login/<name in lower case> holds a line
"user:password", the server requires network level authentication with that account;
otherwise anyone may connect and sees the desktop (as at a login screen).
"""

import asyncio
import base64
import hashlib
import os
import shutil
import struct

from .inventory import Workstation


def _program(*names: str) -> str:
    """The first of names found on PATH; the first name when none is, so the error names it."""
    return next((found for found in map(shutil.which, names) if found), names[0])


# FreeRDP 3 names its shadow server after its version, FreeRDP 2 does not; ImageMagick 6 and 7
# keep their own names beside the common one.
SHADOW = _program("freerdp-shadow-cli3", "freerdp-shadow-cli")
FREERDP3 = SHADOW.endswith("3")
XVFB = "Xvfb"
PAINT = _program("display-im6", "display-im7", "display")
CONVERT = _program("convert-im6", "convert-im7", "convert")
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
SCREEN = (1024, 768)
COLOURS = ["#1f7a4d", "#1f4e7a", "#7a1f5c", "#7a5a1f", "#3f1f7a", "#1f6f7a"]
START_TIMEOUT = 15.0


def colour(pc: Workstation) -> str:
    return COLOURS[pc.mac_bytes[-1] % len(COLOURS)]


def _md4(data: bytes) -> bytes:
    """MD4 (RFC 1320); OpenSSL 3 no longer offers it by default."""
    def rotl(x, n):
        return ((x << n) | (x >> (32 - n))) & 0xFFFFFFFF

    message = data + b"\x80" + b"\x00" * ((55 - len(data)) % 64) + struct.pack("<Q", len(data) * 8)
    a, b, c, d = 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476
    for offset in range(0, len(message), 64):
        x = struct.unpack("<16I", message[offset:offset + 64])
        aa, bb, cc, dd = a, b, c, d
        f = lambda x_, y, z: (x_ & y) | (~x_ & z)  # noqa: E731
        g = lambda x_, y, z: (x_ & y) | (x_ & z) | (y & z)  # noqa: E731
        h = lambda x_, y, z: x_ ^ y ^ z  # noqa: E731
        for i in range(16):
            k, s = i, (3, 7, 11, 19)[i % 4]
            if i % 4 == 0:
                a = rotl((a + f(b, c, d) + x[k]) & 0xFFFFFFFF, s)
            elif i % 4 == 1:
                d = rotl((d + f(a, b, c) + x[k]) & 0xFFFFFFFF, s)
            elif i % 4 == 2:
                c = rotl((c + f(d, a, b) + x[k]) & 0xFFFFFFFF, s)
            else:
                b = rotl((b + f(c, d, a) + x[k]) & 0xFFFFFFFF, s)
        for i in range(16):
            k, s = (i % 4) * 4 + i // 4, (3, 5, 9, 13)[i % 4]
            t = 0x5A827999
            if i % 4 == 0:
                a = rotl((a + g(b, c, d) + x[k] + t) & 0xFFFFFFFF, s)
            elif i % 4 == 1:
                d = rotl((d + g(a, b, c) + x[k] + t) & 0xFFFFFFFF, s)
            elif i % 4 == 2:
                c = rotl((c + g(d, a, b) + x[k] + t) & 0xFFFFFFFF, s)
            else:
                b = rotl((b + g(c, d, a) + x[k] + t) & 0xFFFFFFFF, s)
        order = (0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15)
        for i in range(16):
            k, s = order[i], (3, 9, 11, 15)[i % 4]
            t = 0x6ED9EBA1
            if i % 4 == 0:
                a = rotl((a + h(b, c, d) + x[k] + t) & 0xFFFFFFFF, s)
            elif i % 4 == 1:
                d = rotl((d + h(a, b, c) + x[k] + t) & 0xFFFFFFFF, s)
            elif i % 4 == 2:
                c = rotl((c + h(d, a, b) + x[k] + t) & 0xFFFFFFFF, s)
            else:
                b = rotl((b + h(c, d, a) + x[k] + t) & 0xFFFFFFFF, s)
        a, b, c, d = [(v + w) & 0xFFFFFFFF for v, w in ((a, aa), (b, bb), (c, cc), (d, dd))]
    return struct.pack("<4I", a, b, c, d)


def nt_hash(password: str) -> str:
    """The NTLM hash of a password, as FreeRDP's SAM file holds it."""
    return _md4(password.encode("utf-16-le")).hex()


def read_login(state: str, pc: Workstation) -> tuple[str, str] | None:
    """The account DIR/rdp-login/<name> asks for, or None."""
    try:
        with open(os.path.join(state, "rdp-login", pc.name.lower()), encoding="utf-8") as f:
            line = f.readline().rstrip("\r\n")
    except FileNotFoundError:
        return None
    user, sep, password = line.partition(":")
    if not sep or not user or not password:
        raise ValueError(f"rdp-login/{pc.name.lower()}: verwacht gebruiker:wachtwoord")
    return user, password


def write_private(path: str, text: str) -> None:
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(text)


async def _listening(address: str, port: int) -> bool:
    try:
        _, writer = await asyncio.open_connection(address, port)
    except OSError:
        return False
    writer.close()
    return True


class Desktop:
    """The remote desktop of one workstation while it is on."""

    def __init__(self, pc: Workstation, state: str, port: int):
        self.pc = pc
        self.state = state
        self.port = port
        self.folder = os.path.join(state, "rdp", pc.name.lower())
        self.xvfb: asyncio.subprocess.Process | None = None
        self.shadow: asyncio.subprocess.Process | None = None
        self.display = ""

    async def start(self) -> None:
        os.makedirs(self.folder, exist_ok=True)
        log = open(os.path.join(self.folder, "shadow.log"), "ab")
        try:
            await self._start_display(log)
            await self._paint(log)
            await self._start_server(log)
        except BaseException:
            await self.stop()
            raise
        finally:
            log.close()

    async def _start_display(self, log) -> None:
        # Xvfb picks a free display and tells its number on stdout.
        self.xvfb = await asyncio.create_subprocess_exec(
            XVFB, "-displayfd", "1", "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
            "-nolisten", "tcp", "-noreset",
            stdin=asyncio.subprocess.DEVNULL, stdout=asyncio.subprocess.PIPE, stderr=log)
        number = await asyncio.wait_for(self.xvfb.stdout.readline(), START_TIMEOUT)
        if not number.strip().isdigit():
            raise OSError(f"{self.pc.name}: Xvfb start niet")
        self.display = ":" + number.decode("ascii").strip()

    async def _paint(self, log) -> None:
        picture = os.path.join(self.folder, "desktop.png")
        convert = await asyncio.create_subprocess_exec(
            CONVERT, "-size", f"{SCREEN[0]}x{SCREEN[1]}", f"xc:{colour(self.pc)}",
            "-font", FONT, "-gravity", "center", "-fill", "white", "-pointsize", "110",
            "-annotate", "0", self.pc.name, picture,
            stdin=asyncio.subprocess.DEVNULL, stdout=log, stderr=log)
        await asyncio.wait_for(convert.wait(), START_TIMEOUT)
        # display sets the root window's background and then waits for events: stop it
        # once the picture is up; the background stays.
        paint = await asyncio.create_subprocess_exec(
            PAINT, "-window", "root", picture, env=self._env(),
            stdin=asyncio.subprocess.DEVNULL, stdout=log, stderr=log)
        try:
            await asyncio.wait_for(paint.wait(), 5)
        except asyncio.TimeoutError:
            paint.terminate()
            await paint.wait()

    async def _start_server(self, log) -> None:
        argv = [SHADOW, f"/bind-address:{self.pc.address}", f"/port:{self.port}"]
        login = read_login(self.state, self.pc)
        if login:
            sam = os.path.join(self.folder, "sam")
            write_private(sam, f"{login[0]}:::{nt_hash(login[1])}:::\n")
            # FreeRDP 2's server checks NLA logins against the SAM file only without -auth
            # (with it, also against the system's users); FreeRDP 3's does no NLA at all
            # with -auth.
            argv += ([] if FREERDP3 else ["-auth"]) + ["/sec:nla", f"/sam-file:{sam}"]
        else:
            argv.append("-auth")
        self.shadow = await asyncio.create_subprocess_exec(
            *argv, env=self._env(), stdin=asyncio.subprocess.DEVNULL, stdout=log, stderr=log)
        loop = asyncio.get_running_loop()
        deadline = loop.time() + START_TIMEOUT
        while not await _listening(self.pc.address, self.port):
            if self.shadow.returncode is not None or loop.time() > deadline:
                raise OSError(f"{self.pc.name}: RDP-server start niet; zie {self.folder}/shadow.log")
            await asyncio.sleep(0.1)

    def _env(self) -> dict[str, str]:
        # HOME keeps the server's certificate with the workstation.
        env = dict(os.environ, DISPLAY=self.display, HOME=self.folder)
        if FREERDP3:
            # The security a session negotiated, which FreeRDP 2 logs by default.
            env.update(WLOG_LEVEL="INFO", WLOG_FILTER="com.freerdp.core.connection:DEBUG")
        return env

    async def stop(self) -> None:
        for process in (self.shadow, self.xvfb):
            if process is not None and process.returncode is None:
                process.terminate()
                try:
                    await asyncio.wait_for(process.wait(), 5)
                except asyncio.TimeoutError:
                    process.kill()
                    await process.wait()
        self.shadow = self.xvfb = None


def certificate_fingerprint(folder: str) -> str:
    """SHA-256 of the server certificate's DER bytes, as colon-separated hex."""
    with open(os.path.join(folder, ".config", "freerdp", "shadow", "shadow.crt"), "rb") as f:
        pem = f.read().decode("ascii")
    body = "".join(line for line in pem.splitlines() if line and not line.startswith("-----"))
    digest = hashlib.sha256(base64.b64decode(body)).hexdigest()
    return ":".join(digest[i:i + 2] for i in range(0, len(digest), 2))

