"""OpenSSH's sshd for the test school: the school's block with its own workstations."""

import os
import subprocess
import tempfile
import unittest

import schooltest  # noqa: F401  (puts schoolsim on the path)

from schoolsim import openssh

BLOCK = """\
Match User rdpuser
    PasswordAuthentication yes
    AllowTcpForwarding local
    PermitOpen localhost:80 192.168.10.21:3389 192.168.10.22:3389
    ForceCommand /bin/false
"""


class WithWorkstationsTest(unittest.TestCase):
    def test_permit_open_lists_the_schools_workstations(self):
        addresses = ["127.0.0.11", "127.0.0.12"]
        cases = [
            ("examples replaced, the rest kept", BLOCK,
             BLOCK.replace("192.168.10.21:3389 192.168.10.22:3389",
                           "127.0.0.11:3389 127.0.0.12:3389")),
            ("other ports kept, any case",
             "match user rdpuser\n\tpermitopen 10.0.0.1:3389 web:8080\n",
             "match user rdpuser\n\tpermitopen web:8080 127.0.0.11:3389 127.0.0.12:3389\n"),
            ("no PermitOpen line", "Match User rdpuser\n    PermitTTY no\n",
             "Match User rdpuser\n    PermitTTY no\n"),
            ("a comment is no PermitOpen line", "# PermitOpen 10.0.0.1:3389\n",
             "# PermitOpen 10.0.0.1:3389\n"),
        ]
        for name, block, expected in cases:
            with self.subTest(name):
                self.assertEqual(openssh.with_workstations(block, addresses), expected)


class ConfigTest(unittest.TestCase):
    def test_config_ends_in_the_block_and_sshd_accepts_it(self):
        with tempfile.TemporaryDirectory(prefix="school-openssh-") as state:
            path = openssh.write_config(state, 2222, BLOCK, ["127.0.0.11"])
            with open(path, encoding="utf-8") as f:
                text = f.read()
            self.assertTrue(text.startswith("Port 2222\nListenAddress 127.0.0.1\n"))
            self.assertIn(f"HostKey {state}/ssh_host_ed25519_key\n", text)
            # Match runs to the end of the file: the block comes last.
            self.assertTrue(text.endswith(
                "    PermitOpen localhost:80 127.0.0.11:3389\n    ForceCommand /bin/false\n"))
            key = os.path.join(state, "ssh_host_ed25519_key")
            with open(key, "rb") as f:
                first = f.read()
            openssh.write_config(state, 2222, BLOCK, [])
            with open(key, "rb") as f:
                self.assertEqual(f.read(), first, "the host key is kept")
            if not os.path.isdir("/run/sshd"):
                self.skipTest("sshd -t wants /run/sshd, which openssh-server makes")
            check = subprocess.run([openssh.SSHD, "-t", "-f", path], capture_output=True)
            self.assertEqual(check.returncode, 0, check.stderr.decode("utf-8", "replace"))


if __name__ == "__main__":
    unittest.main()
