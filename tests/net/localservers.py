"""The local mail servers as real mail clients meet them: the
orvel_testmailserver program over a copy of the installed spool in a
temporary application directory, on free ports. Shared by the tests that
drive the servers with real clients."""

import os
import shlex
import shutil
import subprocess
import tempfile
import unittest

BUILD = os.environ.get("ORVEL_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
SOURCE = os.environ.get("ORVEL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SERVER = os.path.join(BUILD, "tests", "orvel_testmailserver")
# A cross build's programs run through its emulator.
EMULATOR = shlex.split(os.environ.get("ORVEL_TEST_EMULATOR", ""))
DOMAIN = "orvelmail.example"


def make_spool(root, files, ini_lines=()):
    """root/app/spool/ as installed, with MailPath pointing at it, the given
    files (name -> bytes) written into it and each "Key=value" of ini_lines
    put in place of the key's installed line. Returns the spool path."""
    spool = os.path.join(root, "app", "spool") + "/"
    shutil.copytree(os.path.join(SOURCE, "dist", "spool"), spool)
    ini_path = spool + "Orvel.Ini"
    with open(ini_path, "rb") as f:
        ini = f.read()
    ini = ini.replace(b"MailPath=\n", b"MailPath=" + spool.encode() + b"\n")
    for line in ini_lines:
        key = line.split(b"=", 1)[0] + b"="
        start = ini.index(b"\n" + key) + 1
        ini = ini[:start] + line + ini[ini.index(b"\n", start):]
    with open(ini_path, "wb") as f:
        f.write(ini)
    for name, data in files.items():
        with open(spool + name, "wb") as f:
            f.write(data)
    return spool


class MailServerProcess:
    """orvel_testmailserver over root/app/; the SMTP server always, the POP3
    server when pop3 is set. Ready once constructed: smtp_port and pop3_port
    hold the ports it serves."""

    def __init__(self, root, pop3=False, preexec_fn=None):
        home = os.path.join(root, "home")
        os.makedirs(home, exist_ok=True)
        args = EMULATOR + [SERVER, os.path.join(root, "app"), "--smtp-port", "0"]
        if pop3:
            args += ["--pop3-port", "0"]
        self.proc = subprocess.Popen(args, env=dict(os.environ, HOME=home), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=preexec_fn)
        self.smtp_port = self.pop3_port = None
        for line in self.proc.stdout:
            line = line.decode().strip()
            if line.startswith("POP3 "):
                self.pop3_port = int(line.split()[1])
            if line.startswith("SMTP "):
                self.smtp_port = int(line.split()[1])
            if line == "READY":
                break
        if self.smtp_port is None or (pop3 and self.pop3_port is None):
            self.proc.kill()
            raise RuntimeError("server did not start: " + self.proc.stderr.read().decode())

    def stop(self):
        """Ends the program the way its tests always do: standard input closes."""
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()
        self.proc.stderr.close()


@unittest.skipUnless(os.path.exists(SERVER), "orvel_testmailserver is not built")
class LocalServersTest(unittest.TestCase):
    """One server program for the whole class, over a spool holding FILES
    (name -> bytes) and the INI_LINES changes; POP3 serves too when POP3 is
    set. The class gets root, spool, server, smtp_port and pop3_port."""

    FILES = {}
    INI_LINES = ()
    POP3 = False

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="orvel-%s-" % cls.__name__.lower())
        try:
            cls.spool = make_spool(cls.root, cls.FILES, cls.INI_LINES)
            cls.server = MailServerProcess(cls.root, pop3=cls.POP3)
        except BaseException:
            shutil.rmtree(cls.root, ignore_errors=True)
            raise
        cls.smtp_port = cls.server.smtp_port
        cls.pop3_port = cls.server.pop3_port

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.root, ignore_errors=True)
