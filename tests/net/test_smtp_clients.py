"""The local SMTP server driven by real mail clients: curl, Python's smtplib
and swaks, against the orvel_testmailserver program on a free port over a
copy of the installed spool. Checks the replies, the queue files and the
mailbox copies byte for byte."""

import hashlib
import os
import re
import smtplib
import socket
import subprocess
import unittest

from localservers import DOMAIN, LocalServersTest

RECEIVED = re.compile(
    rb"Received: from [^\n]* by orvelmail\.example \(TLQ Orvel Smtp 2\.14\) ; "
    rb"(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d [+-]\d\d:\d\d\n")


def message(body_lines, subject="test"):
    """A message as a client hands it over: CR LF line ends."""
    head = [b"From: Sender <sender@far.example>", b"To: crew@" + DOMAIN.encode(), b"Subject: " + subject.encode(), b""]
    return b"\r\n".join(head + body_lines) + b"\r\n"


def stored(msg):
    """What the queue file holds after the envelope for a message sent as msg."""
    return msg.replace(b"\r\n", b"\n")


class SmtpClientsTest(LocalServersTest):
    FILES = {"users.ini": b"[User]\nCount=3\nUser0=Postmaster\nUser1=crew\nUser2=alice\n",
             "alias.ini": b"[Alias]\npostmaster=Postmaster\ncaptain=crew\n"}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.port = cls.smtp_port

    def setUp(self):
        for box in ("OutBox", "crew", "alice"):
            d = self.spool + box
            if os.path.isdir(d):
                for n in os.listdir(d):
                    if n.endswith(".Mail"):
                        os.unlink(os.path.join(d, n))

    def files(self, box):
        d = self.spool + box
        if not os.path.isdir(d):
            return []
        return sorted(n for n in os.listdir(d) if not n.startswith("."))

    def read(self, box, name):
        with open(os.path.join(self.spool + box, name), "rb") as f:
            return f.read()

    def one_queued(self):
        names = self.files("OutBox")
        self.assertEqual(len(names), 1, names)
        self.assertRegex(names[0], r"^[0-9A-F]{8}[0-9A-F]{3,}[0-9A-F]{6,}\.Mail$")
        return names[0], self.read("OutBox", names[0])

    def assert_envelope(self, data, forward, sender, rest):
        line1, line2, tail = data.split(b"\n", 2)
        self.assertEqual(line1, b"Forward-Path: " + forward)
        self.assertEqual(line2, b"Return-Path: " + sender)
        m = RECEIVED.match(tail)
        self.assertIsNotNone(m, tail[:200])
        self.assertTrue(tail[m.end():] == rest, "message bytes differ")

    def test_curl(self):
        # 8-bit bytes, dot lines, a 300 KB line and an empty last line.
        body = [b"caf\xc3\xa9 \xff\xfe", b".", b"..two", b". dot blank", b"x" * 300000, b"", b"end"]
        msg = message(body)
        path = os.path.join(self.root, "curl.eml")
        with open(path, "wb") as f:
            f.write(msg)
        r = subprocess.run(["curl", "-sS", "--max-time", "60", "smtp://127.0.0.1:%d" % self.port,
                            "--mail-from", "sender@far.example", "--mail-rcpt", "x@far.example",
                            "--mail-rcpt", "crew@" + DOMAIN, "--upload-file", path],
                           capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        name, data = self.one_queued()
        self.assert_envelope(data, b"<x@far.example>", b"<sender@far.example>", stored(msg))
        # crew's copy carries the same name and only crew's address.
        self.assertEqual(self.files("crew"), [name])
        self.assert_envelope(self.read("crew", name), b"<crew@orvelmail.example>", b"<sender@far.example>",
                             stored(msg))

    def test_curl_tens_of_megabytes(self):
        line = bytes(range(0x20, 0x7f)) + bytes(range(0xa0, 0x100))
        body = [(b"." if i % 97 == 0 else b"") + line for i in range(140000)]  # about 30 MB
        msg = message(body, "big")
        path = os.path.join(self.root, "big.eml")
        with open(path, "wb") as f:
            f.write(msg)
        r = subprocess.run(["curl", "-sS", "--max-time", "300", "smtp://127.0.0.1:%d" % self.port,
                            "--mail-from", "sender@far.example", "--mail-rcpt", "x@far.example",
                            "--upload-file", path], capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        _, data = self.one_queued()
        self.assertGreater(len(data), 25 * 1000 * 1000)
        tail = data.split(b"\n", 3)[3]
        self.assertEqual(hashlib.sha256(tail).hexdigest(), hashlib.sha256(stored(msg)).hexdigest())

    def test_smtplib_bcc_and_local_delivery(self):
        msg = message([b"hello crew", b".leading dot", b"\xe4\xf6\xfc"])
        with smtplib.SMTP("127.0.0.1", self.port, timeout=30) as s:
            code, text = s.ehlo("client.test")
            self.assertEqual((code, text), (250, b"Ok"))
            refused = s.sendmail("sender@far.example",
                                 ["crew@" + DOMAIN, "captain@" + DOMAIN, "alice@" + DOMAIN, "x@far.example",
                                  "hidden@far.example"], msg)
            self.assertEqual(refused, {})
            # A second message on the same connection, all recipients local.
            s.sendmail("sender@far.example", ["alice@" + DOMAIN], message([b"second"]))
            self.assertEqual(s.noop()[0], 250)
        name, data = self.one_queued()
        self.assert_envelope(data, b"<x@far.example>,<hidden@far.example>", b"<sender@far.example>", stored(msg))
        crew = self.read("crew", name)
        self.assertEqual(crew.split(b"\n", 1)[0],
                         b"Forward-Path: <crew@orvelmail.example>,<captain@orvelmail.example>")
        self.assertNotIn(b"hidden", crew)
        self.assertNotIn(b"alice", crew.split(b"\n", 1)[0])
        alice = self.files("alice")
        self.assertEqual(len(alice), 2)
        self.assertIn(name, alice)
        self.assertNotIn(b"hidden", self.read("alice", name))

    def test_smtplib_refusals(self):
        with smtplib.SMTP("127.0.0.1", self.port, timeout=30) as s:
            s.helo("client.test")
            self.assertEqual(s.mail("sender@far.example")[0], 250)
            # No angle brackets: refused, never accepted and lost.
            code, text = s.docmd("RCPT TO:x@far.example")
            self.assertEqual((code, text), (501, b"Syntax: RCPT TO:<address>"))
            code, _ = s.docmd("RCPT TO:<a@far.example,crew@" + DOMAIN + ">")
            self.assertEqual(code, 501)
            code, _ = s.docmd("X" * 5000)
            self.assertEqual(code, 500)
            self.assertEqual(s.rcpt("x@far.example")[0], 250)
            self.assertEqual(s.docmd("MAIL FROM:<again@far.example>")[0], 503)
            self.assertEqual(s.rset()[0], 250)
        self.assertEqual(self.files("OutBox"), [])

    def test_swaks(self):
        msg = message([b"swaks body", b".dot", b"..dots", b"\xc2\xa9 2.14"])
        path = os.path.join(self.root, "swaks.eml")
        with open(path, "wb") as f:
            f.write(msg)
        r = subprocess.run(["swaks", "--server", "127.0.0.1", "--port", str(self.port), "--helo", "swaks.test",
                            "--from", "sender@far.example", "--to", "x@far.example,alice@" + DOMAIN,
                            "--data", "@" + path, "--timeout", "30"], capture_output=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(r.stdout.count(b"<-  250 Ok\n"), 5, r.stdout)
        self.assertIn(b"<-  221 orvelmail.example SMTP service closing, thank you.", r.stdout)
        name, data = self.one_queued()
        self.assertTrue(data.split(b"\n")[2].startswith(b"Received: from swaks.test by orvelmail.example"))
        # swaks ends the data with a line end of its own after the file's.
        self.assert_envelope(data, b"<x@far.example>", b"<sender@far.example>", stored(msg) + b"\n")
        self.assertEqual(self.files("alice"), [name])

    def test_raw_segments(self):
        # A client that writes whole transactions at once, and one that
        # drops the connection in the middle of the data.
        with socket.create_connection(("127.0.0.1", self.port), timeout=30) as s:
            s.sendall(b"HELO raw\r\nMAIL FROM:<a@far.example>\r\nRCPT TO:<x@far.example>\r\nDATA\r\n"
                      b"one\r\n.\r\nQUIT\r\n")
            replies = b""
            while not replies.endswith(b"thank you.\r\n"):
                chunk = s.recv(4096)
                if not chunk:
                    break
                replies += chunk
        self.assertEqual(replies.count(b"250 Ok\r\n"), 4, replies)
        with socket.create_connection(("127.0.0.1", self.port), timeout=30) as s:
            s.sendall(b"HELO raw\r\nMAIL FROM:<a@far.example>\r\nRCPT TO:<x@far.example>\r\nDATA\r\nhalf")
            replies = b""
            while b"354" not in replies:
                chunk = s.recv(4096)
                self.assertTrue(chunk, replies)
                replies += chunk
            # The data ends in the middle. The server closes its side only
            # after it has dealt with the partial file (the "354" goes out
            # before that file is even made, so polling the queue could look
            # too early).
            s.shutdown(socket.SHUT_WR)
            while s.recv(4096):
                pass
        _, data = self.one_queued()
        self.assertTrue(data.endswith(b"\none\n"))


if __name__ == "__main__":
    unittest.main()
