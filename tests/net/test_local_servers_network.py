"""The local POP3 and SMTP servers under load and from the vessel's network:
a burst of clients, a flood of idle connections from a stranger, the bounds
on conversations, who may talk to POP3, the delay of refused passwords, the
served domain in upper case and the leftovers of a crash.

Everything runs in a private network namespace (the test process unshares
its own at module set-up) whose loopback device also carries 10.77.0.5 and
10.77.0.6, hosts of the trusted network ([SMTP] RelayNetAddr=10.77.0.0), and
192.0.2.66, a stranger. Needs root (CI runs as root) for the namespace."""

import ctypes
import os
import poplib
import resource
import selectors
import shutil
import smtplib
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from localservers import DOMAIN, MailServerProcess, LocalServersTest, SERVER, make_spool

CLONE_NEWNET = 0x40000000
TRUSTED, TRUSTED2, STRANGER = "10.77.0.5", "10.77.0.6", "192.0.2.66"
USERS = {"users.ini": b"[User]\nCount=2\nUser0=Postmaster\nUser1=crew\n",
         "passwd.ini": b"[Passwords]\nPostmaster=\ncrew=secret1pw\n"}
INI_LINES = (b"RelayNetAddr=10.77.0.0",)
# The servers' bounds on conversations (MailListener.h).
PER_PEER, IN_ALL = 250, 500
POP3_BUSY = b"-ERR " + DOMAIN.encode() + b" POP3 Server busy please try again later..\r\n"
SMTP_BUSY = b"421 " + DOMAIN.encode() + b" SMTP Server busy please try again later..\r\n"

_skip = None


def setUpModule():
    global _skip
    if not os.path.exists(SERVER):
        _skip = "orvel_testmailserver is not built"
        return
    if os.geteuid() != 0:
        _skip = "a private network namespace needs root"
        return
    if not shutil.which("ip") or not shutil.which("ss"):
        _skip = "ip and ss (iproute2) are not installed"
        return
    # Only this thread exists yet: every thread and child process started
    # from here on lives in the new namespace.
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        _skip = "unshare failed: " + os.strerror(ctypes.get_errno())
        return
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    for address in (TRUSTED, TRUSTED2, STRANGER):
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=True)
    # The floods below hold a thousand sockets or more on this side.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def connect(port, source="127.0.0.1", timeout=60):
    """A connection from source to the servers (on source's own address, so
    that the servers see source as the peer)."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.bind((source, 0))
    s.connect((source, port))
    return s


def read_line(s):
    line = b""
    while not line.endswith(b"\r\n"):
        chunk = s.recv(1)
        if not chunk:
            break
        line += chunk
    return line


def read_all(s):
    data = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            return data
        data += chunk


class OwnServer(MailServerProcess):
    """A server program over a spool of its own, for the tests that must
    not share one; stopped and removed on leaving the with block."""

    def __init__(self, preexec_fn=None):
        self.root = tempfile.mkdtemp(prefix="orvel-network-")
        self.stopped = False
        try:
            self.spool = make_spool(self.root, USERS, INI_LINES)
            super().__init__(self.root, pop3=True, preexec_fn=preexec_fn)
        except BaseException:
            shutil.rmtree(self.root, ignore_errors=True)
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        shutil.rmtree(self.root, ignore_errors=True)

    def stop(self):
        if not self.stopped:
            self.stopped = True
            super().stop()

    def log(self, name):
        with open(self.spool + name, "rb") as f:
            return f.read()

    def greeting(self, port):
        return b"+OK " if port == self.pop3_port else b"220 "

    def wait_until_served(self, test, port, source):
        """Conversations count until their threads have ended: wait for the
        server to take source again after its clients went away."""
        deadline = time.monotonic() + 20
        while True:
            with connect(port, source) as s:
                if read_line(s).startswith(self.greeting(port)):
                    return
            test.assertLess(time.monotonic(), deadline, "the server never took %s again" % source)
            time.sleep(0.05)


class NetworkTest(LocalServersTest):
    FILES = USERS
    INI_LINES = INI_LINES
    POP3 = True

    @classmethod
    def setUpClass(cls):
        if _skip:
            raise unittest.SkipTest(_skip)
        super().setUpClass()
        cls.box = cls.spool + "crew/"

    def setUp(self):
        for d in (self.box, self.spool + "OutBox/"):
            if os.path.isdir(d):
                for n in os.listdir(d):
                    if n.endswith(".Mail"):
                        os.unlink(d + n)

    def greeting(self, port):
        return b"+OK " if port == self.pop3_port else b"220 "

    def test_both_servers_listen_with_the_systems_longest_queue(self):
        with open("/proc/sys/net/core/somaxconn") as f:
            somaxconn = int(f.read())
        for port in (self.smtp_port, self.pop3_port):
            out = subprocess.run(["ss", "-Hltn", "sport = :%d" % port], capture_output=True, text=True,
                                 check=True).stdout.split()
            # State, Recv-Q, Send-Q (the backlog of a listening socket), ...
            self.assertEqual(int(out[2]), somaxconn, out)

    def test_a_burst_of_200_clients_is_greeted_and_served(self):
        os.makedirs(self.box, exist_ok=True)
        with open(self.box + "5F5E1000007000001.Mail", "wb") as f:
            f.write(b"Subject: one\n\nbody\n")
        exchanges = {
            self.pop3_port: (b"USER crew\r\nPASS secret1pw\r\nSTAT\r\nQUIT\r\n",
                             b"+OK Username crew accepted, send PASS.\r\n+OK maildrop crew accepted.\r\n"
                             b"+OK 1 22\r\n+OK " + DOMAIN.encode() + b" POP3 service closing (1 msgs left), "
                             b"thank you.\r\n"),
            self.smtp_port: (b"HELO burst\r\nMAIL FROM:<a@far.example>\r\nRCPT TO:<crew@" + DOMAIN.encode()
                             + b">\r\nDATA\r\nSubject: burst\r\n\r\nx\r\n.\r\nQUIT\r\n",
                             b"250 Ok\r\n250 Ok\r\n250 Ok\r\n354 Start mail input, end with <CRLF>.<CRLF>\r\n"
                             b"250 Ok\r\n221 " + DOMAIN.encode() + b" SMTP service closing, thank you.\r\n"),
        }
        for port, (commands, replies) in exchanges.items():
            with self.subTest(port=port):
                # All 200 connect before any is read from.
                socks = []
                for _ in range(200):
                    s = socket.socket()
                    s.setblocking(False)
                    s.connect_ex(("127.0.0.1", port))
                    socks.append(s)
                greeted = {}
                with selectors.DefaultSelector() as sel:
                    for s in socks:
                        sel.register(s, selectors.EVENT_READ)
                    deadline = time.monotonic() + 60
                    while len(greeted) < len(socks) and time.monotonic() < deadline:
                        for key, _ in sel.select(1):
                            s = key.fileobj
                            data = s.recv(4096)
                            greeted[s] = greeted.get(s, b"") + data
                            if not data or greeted[s].endswith(b"\r\n"):
                                sel.unregister(s)
                self.assertEqual(len(greeted), 200)
                for s in socks:
                    self.assertTrue(greeted[s].startswith(self.greeting(port)), greeted[s])
                for s in socks:
                    s.setblocking(True)
                    s.settimeout(60)
                    s.sendall(commands)
                for s in socks:
                    self.assertEqual(read_all(s), replies)
                    s.close()
        self.assertEqual(len(os.listdir(self.box)), 201)

    def test_a_flood_of_idle_strangers_leaves_this_computer_served(self):
        # The server as the attack found it: a thousand and twenty-four
        # descriptors and no more.
        def limited():
            resource.setrlimit(resource.RLIMIT_NOFILE, (1024, 1024))

        with OwnServer(preexec_fn=limited) as server:
            for port in (server.smtp_port, server.pop3_port):
                with self.subTest(port=port):
                    flood = [connect(port, STRANGER) for _ in range(1000)]
                    # Not one is greeted: each is closed at once.
                    for s in flood:
                        self.assertEqual(read_all(s), b"")
                    for source in ("127.0.0.1", TRUSTED):
                        with connect(port, source, timeout=20) as s:
                            self.assertTrue(read_line(s).startswith(server.greeting(port)))
                    for s in flood:
                        s.close()
            server.stop()
            log = server.log("smtp.log")
            self.assertIn(b"SMTP: Refused connection from 192.0.2.66, not this computer nor the trusted network",
                          log)
            # Threads went to this computer and the trusted host only.
            self.assertEqual(log.count(b"-Spawning server thread for socket"), 2)

    def test_conversations_are_bounded_per_peer_and_in_all(self):
        # A server of its own: no conversation of another test still counts.
        with OwnServer() as server:
            for port, busy in ((server.smtp_port, SMTP_BUSY), (server.pop3_port, POP3_BUSY)):
                with self.subTest(port=port):
                    held = []
                    try:
                        for source in (TRUSTED, TRUSTED2):
                            for _ in range(PER_PEER):
                                s = connect(port, source)
                                self.assertTrue(read_line(s).startswith(server.greeting(port)))
                                held.append(s)
                            # One more from the same peer is turned away.
                            with connect(port, source) as s:
                                self.assertEqual(read_all(s), busy)
                        # Both peers together fill the server: this computer
                        # too gets the busy reply now.
                        self.assertEqual(len(held), IN_ALL)
                        with connect(port) as s:
                            self.assertEqual(read_all(s), busy)
                    finally:
                        for s in held:
                            s.close()
                    server.wait_until_served(self, port, "127.0.0.1")
                    server.wait_until_served(self, port, TRUSTED)

    def test_pop3_serves_only_this_computer_and_the_trusted_network(self):
        for source, served in (("127.0.0.1", True), (TRUSTED, True), (STRANGER, False)):
            with self.subTest(source=source):
                with connect(self.pop3_port, source) as s:
                    if served:
                        self.assertTrue(read_line(s).startswith(b"+OK " + DOMAIN.encode()))
                        s.sendall(b"USER crew\r\nPASS secret1pw\r\nQUIT\r\n")
                        self.assertIn(b"+OK maildrop crew accepted.\r\n", read_all(s))
                    else:
                        self.assertEqual(read_all(s), b"")

    def test_refused_passwords_wait_while_other_logins_go_through(self):
        sent = [threading.Event() for _ in range(5)]
        answered = [threading.Event() for _ in range(5)]
        took = [None] * 5
        errors = []

        def guess(i):
            try:
                with connect(self.pop3_port) as s:
                    read_line(s)
                    s.sendall(b"USER crew\r\n")
                    read_line(s)
                    # Timed from before the send: the server's wait may begin
                    # before this thread runs again on a loaded machine.
                    start = time.monotonic()
                    s.sendall(b"PASS guess%d\r\n" % i)
                    sent[i].set()
                    reply = read_line(s)
                    took[i] = time.monotonic() - start
                    answered[i].set()
                    if reply != b"-ERR PASS not valid for USER.\r\n":
                        errors.append(reply)
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append(repr(e))
                answered[i].set()

        guessers = [threading.Thread(target=guess, args=(i,)) for i in range(5)]
        for t in guessers:
            t.start()
        for e in sent:
            self.assertTrue(e.wait(30))
        # The crew's own client logs in while every guess still waits.
        p = poplib.POP3("127.0.0.1", self.pop3_port, timeout=30)
        p.user("crew")
        self.assertTrue(p.pass_("secret1pw").startswith(b"+OK"))
        p.quit()
        self.assertFalse(any(e.is_set() for e in answered))
        for t in guessers:
            t.join(60)
        self.assertEqual(errors, [])
        for seconds in took:
            self.assertGreaterEqual(seconds, 2.0)

    def test_the_served_domain_in_upper_case_is_delivered_here(self):
        with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=30) as s:
            s.sendmail("anna@sea.example", ["crew@" + DOMAIN.upper()], b"Subject: upper\r\n\r\nlocal\r\n")
        self.assertEqual(len(os.listdir(self.box)), 1)
        self.assertEqual([n for n in os.listdir(self.spool + "OutBox") if n.endswith(".Mail")], [])


@unittest.skipUnless(os.path.exists(SERVER), "orvel_testmailserver is not built")
class LeftoversTest(unittest.TestCase):
    def test_crash_leftovers_go_at_start_up_and_mail_stays(self):
        root = tempfile.mkdtemp(prefix="orvel-leftovers-")
        try:
            spool = make_spool(root, USERS)
            os.makedirs(spool + "crew/bob")
            hour_ago = time.time() - 3600
            files = {
                "OutBox/5F5E1000007000001.Mail.In": True,
                "OutBox/.5F5E1000007000002.Mail.In.99999999.0.tmp": True,
                "crew/.5F5E1000007000003.Mail.99999999.1.tmp": True,
                "crew/bob/.5F5E1000007000004.Mail.99999999.2.tmp": True,
                "OutBox/5F5E1000007000005.Mail": False,
                "crew/5F5E1000007000006.Mail": False,
                "crew/bob/5F5E1000007000007.Mail": False,
                "crew/notes.txt": False,
                ".xsubacc.dat.99999999.3.tmp": False,
            }
            for name in files:
                with open(spool + name, "wb") as f:
                    f.write(b"Forward-Path: <crew@orvelmail.example>\nbytes\n")
                os.utime(spool + name, (hour_ago, hour_ago))
            server = MailServerProcess(root)
            server.stop()
            with open(spool + "smtp.log", "rb") as f:
                log = f.read()
            for name, leftover in files.items():
                with self.subTest(name):
                    self.assertEqual(os.path.exists(spool + name), not leftover)
                    self.assertEqual(b"SMTP: Removed " + (spool + name).encode() + b", left over from an earlier run"
                                     in log, leftover)
        finally:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
