"""The local POP3 server driven by real mail clients: Python's poplib and
curl, against the orvel_testmailserver program on a free port over a copy of
the installed spool. Checks the replies, the message bytes the clients get
(8-bit bodies, long lines, lines that begin with a dot, a message of tens of
megabytes) and the mailbox files left behind."""

import hashlib
import os
import poplib
import smtplib
import subprocess
import threading
import unittest

from localservers import DOMAIN, LocalServersTest

USER, PASSWORD = "crew", "secret1pw"

# Lines far longer than poplib's default limit must come through whole.
poplib._MAXLINE = 1 << 20


def lines_of(stored):
    """The lines a client must get for stored bytes: split at LF, a CR before
    the LF belongs to the line end, a last line without LF counts."""
    out = stored.split(b"\n")
    if out and out[-1] == b"":
        out.pop()
    return [line[:-1] if line.endswith(b"\r") else line for line in out]


def received(stored):
    """The message as a client keeps it: every line with CR LF."""
    return b"".join(line + b"\r\n" for line in lines_of(stored))


MESSAGES = {
    "A0000001.Mail": (b"From: Anna <anna@sea.example>\nTo: crew@orvelmail.example\nSubject: 8-bit\n\n"
                      + bytes(range(0x80, 0x100)) + b"\n" + "Gr\u00fc\u00dfe aus K\u00f6ln".encode("latin-1")
                      + b"\ncaf\xc3\xa9\n"),
    "B0000002.Mail": b"Subject: dots\n\n.\n..\n.leading\n...three\n. blank\nend\n",
    "C0000003.Mail": b"Subject: long\n\n" + b"x" * 300000 + b"\n." + b"y" * 70000 + b"\nlast\n",
    "D0000004.Mail": b"Subject: crlf\r\n\r\nline one\r\n.line two\r\n",
    "E0000005.Mail": b"Subject: no final line end\n\nlast words",
}


def big_message(megabytes):
    """A message of ordinary lines, some 8-bit, some starting with a dot."""
    parts = [b"Subject: big\n\n"]
    i = 0
    size = 0
    while size < megabytes << 20:
        if i % 17 == 0:
            line = b"." + (b"%08d" % i) * 8
        elif i % 5 == 0:
            line = b"\xe4\xf6\xfc " + (b"%07d" % i) * 9
        else:
            line = (b"%09d" % i) * 8
        parts.append(line + b"\n")
        size += len(line) + 1
        i += 1
    return b"".join(parts)


class Pop3ClientsTest(LocalServersTest):
    # jörg, with the password pässwort, stored as the dialogs store them: Latin-1.
    FILES = {"users.ini": b"[User]\nCount=3\nUser0=Postmaster\nUser1=crew\nUser2=j\xf6rg\n",
             "passwd.ini": b"[Passwords]\nPostmaster=\ncrew=secret1pw\nj\xf6rg=p\xe4sswort\n"}
    POP3 = True

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.port = cls.pop3_port
        cls.box = cls.spool + "crew/"

    def setUp(self):
        os.makedirs(self.box, exist_ok=True)
        for n in os.listdir(self.box):
            os.unlink(self.box + n)

    def put(self, messages):
        for name, data in messages.items():
            with open(self.box + name, "wb") as f:
                f.write(data)

    def files(self):
        return sorted(os.listdir(self.box))

    def login(self):
        p = poplib.POP3("127.0.0.1", self.port, timeout=60)
        self.assertTrue(p.getwelcome().startswith(b"+OK " + DOMAIN.encode() + b" Orvel Pop3 2.14"))
        p.user(USER)
        p.pass_(PASSWORD)
        return p

    def numbers(self, p):
        """Message number -> file name, from UIDL."""
        _, lines, _ = p.uidl()
        return {int(n): uid.decode("latin-1") + ".Mail" for n, uid in (line.split() for line in lines)}

    def curl(self, url, *args):
        r = subprocess.run(["curl", "-sS", "--max-time", "120", "-u", "%s:%s" % (USER, PASSWORD)] + list(args)
                           + ["pop3://127.0.0.1:%d/%s" % (self.port, url)], capture_output=True)
        return r

    def test_poplib_reads_every_message_byte_for_byte(self):
        self.put(MESSAGES)
        p = self.login()
        num = self.numbers(p)
        self.assertEqual(sorted(num.values()), sorted(MESSAGES))
        _, listing, _ = p.list()
        sizes = {int(n): int(s) for n, s in (line.split() for line in listing)}
        count, total = p.stat()
        self.assertEqual((count, total), (len(MESSAGES), sum(sizes.values())))
        for n, name in num.items():
            with self.subTest(name):
                _, lines, octets = p.retr(n)
                self.assertEqual(lines, lines_of(MESSAGES[name]))
                # The size announced is what the client received.
                self.assertEqual(octets, sizes[n])
                self.assertEqual(len(received(MESSAGES[name])), sizes[n])
        # TOP: the header, the empty line and the first body lines.
        n = next(k for k, v in num.items() if v == "B0000002.Mail")
        _, lines, _ = p.top(n, 2)
        self.assertEqual(lines, [b"Subject: dots", b"", b".", b".."])
        self.assertTrue(p.quit().startswith(b"+OK"))
        self.assertEqual(self.files(), sorted(MESSAGES))
        for name, data in MESSAGES.items():
            with open(self.box + name, "rb") as f:
                self.assertEqual(f.read(), data)

    def test_dele_removes_at_quit_only(self):
        self.put(MESSAGES)
        p = self.login()
        num = self.numbers(p)
        p.dele(1)
        p.dele(3)
        p.rset()
        p.dele(2)
        p.dele(4)
        self.assertEqual(p.stat()[0], len(MESSAGES) - 2)
        self.assertEqual(self.files(), sorted(MESSAGES))
        self.assertIn(b"(3 msgs left)", p.quit())
        self.assertEqual(self.files(), sorted(set(MESSAGES) - {num[2], num[4]}))

        # A client that marks and then drops the line removes nothing.
        p = self.login()
        p.dele(1)
        p.sock.close()
        p = self.login()
        self.assertEqual(p.stat()[0], len(MESSAGES) - 2)
        p.quit()

    def test_refused_logins(self):
        for user, password in (("crew", "wrong"), ("crew", ""), ("Postmaster", ""), ("Postmaster", "..."),
                               ("nobody", "x"), ("../crew", "secret1pw")):
            with self.subTest(user=user, password=password):
                p = poplib.POP3("127.0.0.1", self.port, timeout=30)
                with self.assertRaises(poplib.error_proto):
                    p.user(user)
                    p.pass_(password)
                p.quit()
        r = self.curl("", "-u", "crew:wrong")
        self.assertEqual(r.returncode, 67, r.stderr)  # login denied

    def test_latin1_letters_log_in_from_either_kind_of_client(self):
        """poplib and curl send what is typed as UTF-8, older clients as
        Latin-1; a wrong letter is refused either way."""
        for encoding in ("UTF-8", "latin-1"):
            with self.subTest(encoding=encoding):
                p = poplib.POP3("127.0.0.1", self.port, timeout=30)
                p.encoding = encoding
                p.user("J\u00f6rg")
                p.pass_("p\u00e4sswort")
                self.assertEqual(p.stat(), (0, 0))
                p.quit()
                p = poplib.POP3("127.0.0.1", self.port, timeout=30)
                p.encoding = encoding
                p.user("j\u00f6rg")
                with self.assertRaises(poplib.error_proto):
                    p.pass_("p\u00f6sswort")
                p.quit()
        r = self.curl("", "-u", "j\u00f6rg:p\u00e4sswort")
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_curl_list_retr_uidl_dele(self):
        self.put(MESSAGES)
        p = self.login()
        num = self.numbers(p)
        _, listing, _ = p.list()
        p.quit()
        r = self.curl("")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"".join(line + b"\r\n" for line in listing))
        r = self.curl("", "-X", "UIDL")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, b"".join(b"%d %s\r\n" % (n, num[n][:-5].encode()) for n in sorted(num)))
        for n, name in num.items():
            with self.subTest(name):
                r = self.curl(str(n))
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout, received(MESSAGES[name]))
        r = self.curl("", "-X", "DELE 1", "-I")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(self.files(), sorted(set(MESSAGES) - {num[1]}))

    def test_message_of_tens_of_megabytes(self):
        data = big_message(30)
        self.put({"F0000006.Mail": data})
        want = received(data)
        p = self.login()
        _, listing, _ = p.list()
        self.assertEqual(listing, [b"1 %d" % len(want)])
        _, lines, octets = p.retr(1)
        self.assertEqual(octets, len(want))
        self.assertEqual(hashlib.sha256(b"".join(l + b"\r\n" for l in lines)).hexdigest(),
                         hashlib.sha256(want).hexdigest())
        del lines
        p.quit()
        r = self.curl("1")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(hashlib.sha256(r.stdout).hexdigest(), hashlib.sha256(want).hexdigest())

    def test_concurrent_clients(self):
        self.put(MESSAGES)
        errors = []

        def fetch():
            try:
                p = self.login()
                num = self.numbers(p)
                for n, name in num.items():
                    if p.retr(n)[1] != lines_of(MESSAGES[name]):
                        errors.append(name)
                p.quit()
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append(repr(e))

        threads = [threading.Thread(target=fetch) for _ in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        self.assertEqual(errors, [])

    def test_mail_sent_by_smtp_is_fetched_by_pop3(self):
        body = b"Subject: round trip\r\nTo: crew@" + DOMAIN.encode() + b"\r\n\r\n.starts with a dot\r\n\xe9t\xe9\r\n"
        with smtplib.SMTP("127.0.0.1", self.smtp_port, timeout=30) as s:
            s.sendmail("anna@sea.example", ["crew@" + DOMAIN], body)
        names = self.files()
        self.assertEqual(len(names), 1, names)
        with open(self.box + names[0], "rb") as f:
            stored = f.read()
        p = self.login()
        _, lines, _ = p.retr(1)
        self.assertEqual(lines, lines_of(stored))
        self.assertIn(b".starts with a dot", lines)
        p.dele(1)
        p.quit()
        self.assertEqual(self.files(), [])


if __name__ == "__main__":
    unittest.main()
