"""The fake gateway server, driven over loopback by a raw socket client.

The C++ session engine is tested against this peer, so its wire behaviour is
checked here byte for byte: login and the "chk" status line, the upload
container split into mails, the download with ACK and xack, resume after a
cut in either direction, stalls, pacing, the per-file commands and the
program's start-up line.
"""

import bz2
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.dont_write_bytecode = True
PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers")
sys.path.insert(0, PEERS)
import fakegateway as fg  # noqa: E402

MAIL_ONE = (b"Forward-Path: <bob@example.org>\nReturn-Path: anna@sea.example\n"
            b"Received: from local\n\nFrom: anna@sea.example\nTo: bob@example.org\n"
            b"Subject: one\n\nfirst body\n")
MAIL_TWO = (b"Forward-Path: <carl@example.org>\nReturn-Path: anna@sea.example\n"
            b"Received: from local\n\nSubject: two\n\n" + bytes(range(256)) + b"\n")
# Incompressible content, so that containers are large enough to cut inside.
NOISE = bytes((i * 7919 + (i >> 3) * 104729) % 251 for i in range(6000))


def upload_batch(items):
    """Upload batch ("client.x") of (header line, content) pairs."""
    return b"".join(header + b"\n" + content for header, content in items)


def split_download(batch):
    """(name, content) pairs of a download batch: header, empty line, bodies."""
    head, _, bodies = batch.partition(b"\n\n")
    out, pos = [], 0
    for line in head.split(b"\n") if head else []:
        name, size = line.split(b" ")[:2]
        out.append((name, bodies[pos:pos + int(size)]))
        pos += int(size)
    return out


def chk(line):
    m = re.fullmatch(rb"chk (-?\d+) (-?\d+) (-?\d+)\r?\n", line)
    if not m:
        raise AssertionError("not a status line: %r" % line)
    return tuple(int(g) for g in m.groups())


class Client:
    """The client end, as plain as the session engine: lines and raw blocks."""

    def __init__(self, port, timeout=3.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""

    def send(self, data):
        self.sock.sendall(data)

    def cmd(self, text):
        self.send(text + b"\r\n")

    def _recv(self):
        try:
            data = self.sock.recv(65536)
        except ConnectionResetError:
            data = b""
        self.buf += data
        return bool(data)

    def line(self):
        while b"\n" not in self.buf:
            if not self._recv():
                raise EOFError("connection closed inside a line: %r" % self.buf)
        line, _, self.buf = self.buf.partition(b"\n")
        return line + b"\n"

    def block(self, count):
        while len(self.buf) < count and self._recv():
            pass
        data, self.buf = self.buf[:count], self.buf[count:]
        return data

    def rest(self):
        """Everything until the server closes the connection."""
        while self._recv():
            pass
        data, self.buf = self.buf, b""
        return data

    def at_eof(self):
        return not self.buf and not self._recv()

    def login(self, user=b"anna", password=b"pw", stype=0, concurrency=0):
        self.cmd(b"login %s %s 2.14 %d %d" % (user, password, stype, concurrency))
        return self.line(), self.line()

    def close(self):
        self.sock.close()


class GatewayCase(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name
        self.servers = 0

    def serve(self, mail=None, options=None, accounts=None):
        self.servers += 1
        config = {
            "accounts": accounts or {"anna": {"password": "pw"}, "bob": {"password": "pw2"}},
            "mail": mail or {},
            "options": options or {},
        }
        self.record = os.path.join(self.tmp, "record%d" % self.servers)
        gw = fg.FakeGateway(config, record_dir=self.record)
        self.port = gw.start()
        self.addCleanup(gw.stop)
        return gw

    def client(self, **kw):
        c = Client(self.port, **kw)
        self.addCleanup(c.close)
        return c

    def transcript(self, number):
        with open(os.path.join(self.record, "conn-%04d.txt" % number), encoding="utf-8") as f:
            return f.read()


class LoginTest(GatewayCase):
    def test_status_line_numbers_and_second_line(self):
        gw = self.serve(mail={"anna": [MAIL_ONE, MAIL_TWO]})
        c = self.client()
        self.assertEqual(c.login(), (b"chk 0 0 1\n", b"OK\n"))
        # Another identity on the same connection, with nothing waiting.
        self.assertEqual(c.login(b"bob", b"pw2", stype=7, concurrency=1), (b"chk 0 0 0\n", b"OK\n"))
        c.cmd(b"BYE")
        self.assertTrue(c.at_eof())
        gw.wait_idle()
        self.assertEqual([(e["user"], e["type"], e["concurrency"], e["version"], e["accepted"])
                          for e in gw.logins],
                         [("anna", 0, 0, "2.14", True), ("bob", 7, 1, "2.14", True)])
        self.assertEqual(gw.errors, [])

    def test_crlf_line_end_option(self):
        self.serve(options={"line_end": "\r\n"})
        self.assertEqual(self.client().login(), (b"chk 0 0 0\r\n", b"OK\r\n"))

    def test_passwords_with_blanks_or_empty(self):
        gw = self.serve(accounts={"anna": {"password": "a b"}, "carl": {"password": ""}})
        c = self.client()
        self.assertEqual(c.login(b"anna", b"a b")[0], b"chk 0 0 0\n")
        c.cmd(b"login carl  2.14 0 0")
        self.assertEqual(c.line(), b"chk 0 0 0\n")
        c.line()
        self.assertEqual([e["password"] for e in gw.logins], ["a b", ""])

    def test_refused_logins_keep_the_connection(self):
        accounts = {"anna": {"password": "pw"},
                    "dora": {"password": "pw", "refuse": "ERROR account expired"},
                    "emil": {"password": "pw", "refuse_types": [99]}}
        cases = [
            ("wrong password", b"login anna nope 2.14 0 0", b"ERROR invalid login\n"),
            ("unknown user", b"login zed pw 2.14 0 0", b"ERROR invalid login\n"),
            ("account refused", b"login dora pw 2.14 0 0", b"ERROR account expired\n"),
            ("session type refused", b"login emil pw 2.14 99 0",
             b"ERROR session type 99 not allowed\n"),
            ("malformed", b"login anna pw", b"ERROR malformed login line\n"),
        ]
        self.serve(accounts=accounts)
        for name, line, first in cases:
            with self.subTest(name):
                c = self.client()
                c.cmd(line)
                self.assertEqual(c.line(), first)
                self.assertEqual(c.line(), b"Login refused\n")
                # Refused, not logged in, still connected: a good login works.
                self.assertEqual(c.login()[0], b"chk 0 0 0\n")

    def test_browsing_login_is_held_until_bye(self):
        gw = self.serve()
        c = self.client()
        self.assertEqual(c.login(stype=99), (b"chk 0 0 0\n", b"OK\n"))
        c.sock.settimeout(0.3)
        with self.assertRaises(socket.timeout):
            c.sock.recv(1)  # nothing is said while the login is held, and nothing closes
        c.sock.settimeout(3)
        c.cmd(b"BYE")
        self.assertTrue(c.at_eof())
        self.assertEqual(gw.logins[0]["type"], 99)


class UploadTest(GatewayCase):
    ITEMS = [(b"00A1B2C3001000001.Mail %d" % len(MAIL_ONE), MAIL_ONE),
             (b"00A1B2C3001000002.Mail %d" % len(MAIL_TWO), MAIL_TWO),
             (b"log_book.txt 11 email anna+logs@sea.example ops@example.org Daily log  for ops",
              b"hello world")]

    def test_container_split_into_mails_and_recorded(self):
        gw = self.serve()
        container = bz2.compress(upload_batch(self.ITEMS), 9)
        c = self.client()
        c.login()
        sent = b"login anna pw 2.14 0 0\r\n"
        xsend = b"xsend client.x.bz2 %d 0\r\n" % len(container)
        c.send(xsend + container)
        self.assertEqual(c.line(), b"OK upload of %d bytes received\n" % len(container))
        self.assertEqual(c.line(), b"OK\n")
        c.cmd(b"BYE")
        self.assertTrue(c.at_eof())
        gw.wait_idle()

        (upload,) = gw.uploads
        self.assertEqual((upload["identity"], upload["protocol"]), ("anna", "block"))
        self.assertEqual([(i["name"], i["kind"], i["data"]) for i in upload["items"]],
                         [("00A1B2C3001000001.Mail", "mail", MAIL_ONE),
                          ("00A1B2C3001000002.Mail", "mail", MAIL_TWO),
                          ("log_book.txt", "file", b"hello world")])
        ft = upload["items"][2]
        self.assertEqual((ft["sender"], ft["recipient"], ft["subject"]),
                         ("anna+logs@sea.example", "ops@example.org", "Daily log  for ops"))
        # The record: one file per item, the container, a listing, the raw streams.
        folder = os.path.join(self.record, "uploads", "0001")
        with open(os.path.join(folder, "00A1B2C3001000002.Mail"), "rb") as f:
            self.assertEqual(f.read(), MAIL_TWO)
        with open(os.path.join(folder, "container.bz2"), "rb") as f:
            self.assertEqual(f.read(), container)
        with open(os.path.join(folder, "items.json")) as f:
            self.assertEqual([i["file"] for i in json.load(f)["items"]],
                             ["00A1B2C3001000001.Mail", "00A1B2C3001000002.Mail", "log_book.txt"])
        with open(os.path.join(self.record, "conn-0001.in"), "rb") as f:
            self.assertEqual(f.read(), sent + xsend + container + b"BYE\r\n")
        self.assertIn("C> [block %d bytes]" % len(container), self.transcript(1))
        self.assertEqual(gw.upload_offset("anna"), 0)
        self.assertEqual(gw.errors, [])

    def test_empty_container(self):
        gw = self.serve()
        c = self.client()
        c.login()
        c.cmd(b"xsend client.x.bz2 0 0")
        self.assertEqual([c.line(), c.line()], [b"OK upload of 0 bytes received\n", b"OK\n"])
        self.assertEqual(gw.uploads[0]["items"], [])

    def test_bad_containers_are_refused_without_an_answer(self):
        cases = [
            ("not bzip2", b"plain text, not compressed"),
            ("truncated", bz2.compress(upload_batch(self.ITEMS), 9)[:-10]),
            ("two streams", bz2.compress(b"a 1\nx", 9) * 2),
            ("size past the end", bz2.compress(b"a.Mail 50\nshort", 9)),
            ("header without size", bz2.compress(b"a.Mail\n", 9)),
        ]
        gw = self.serve()
        for name, container in cases:
            with self.subTest(name):
                c = self.client()
                c.login()
                c.send(b"xsend client.x.bz2 %d 0\r\n" % len(container) + container)
                self.assertTrue(c.line().startswith(b"ERROR upload rejected"))
                self.assertTrue(c.at_eof())
                gw.wait_idle()
                self.assertEqual(gw.upload_offset("anna"), 0)
        self.assertEqual(gw.uploads, [])
        self.assertEqual(len(gw.errors), len(cases))

    def test_resume_after_a_cut_in_either_direction(self):
        container = bz2.compress(upload_batch([(b"big.Mail %d" % len(NOISE), NOISE)]
                                              + self.ITEMS), 9)
        total = len(container)
        # (direction, bytes after the xsend line, offset the next login reports)
        cases = [("received", 0, 0), ("received", 1, 1), ("received", total // 2, total // 2),
                 ("received", total - 1, total - 1),
                 ("received", total, total),   # all arrived, the answer never left
                 ("sent", 5, total),           # the answer was cut inside its first line
                 ("sent", len(b"OK upload of %d bytes received\n" % total), total)]
        for direction, cut, offset in cases:
            with self.subTest(direction=direction, cut=cut):
                gw = self.serve(options={"faults": [
                    {"cut_after_" + direction: cut, "after_command": "xsend", "connection": 1}]})
                c = self.client()
                c.login()
                try:
                    c.send(b"xsend client.x.bz2 %d 0\r\n" % total + container)
                except OSError:
                    pass  # the link went down under the upload
                self.assertLess(c.rest().count(b"\n"), 2)  # never the whole answer
                gw.wait_idle()
                self.assertEqual(gw.upload_offset("anna"), offset)

                c = self.client()
                self.assertEqual(chk(c.login()[0]), (0, offset, 0))
                c.send(b"xsend client.x.bz2 %d 1\r\n" % (total - offset) + container[offset:])
                self.assertEqual(c.line(), b"OK upload of %d bytes received\n" % total)
                self.assertEqual(c.line(), b"OK\n")
                c.cmd(b"BYE")
                self.assertTrue(c.at_eof())
                gw.wait_idle()
                # Recorded once, whole; and confirmed, so the next login says 0.
                self.assertEqual(len(gw.uploads), 1)
                self.assertEqual([i["data"] for i in gw.uploads[0]["items"]][0], NOISE)
                self.assertEqual(chk(self.client().login()[0]), (0, 0, 0))
                self.assertEqual(gw.errors, [])

    def test_fresh_upload_replaces_a_held_part(self):
        gw = self.serve(options={"faults": [
            {"cut_after_received": 10, "after_command": "xsend", "connection": 1}]})
        old = bz2.compress(upload_batch([(b"old.Mail %d" % len(NOISE), NOISE)]), 9)
        c = self.client()
        c.login()
        try:
            c.send(b"xsend client.x.bz2 %d 0\r\n" % len(old) + old)
        except OSError:
            pass
        c.rest()
        gw.wait_idle()
        new = bz2.compress(upload_batch(self.ITEMS[:1]), 9)
        c = self.client()
        self.assertEqual(chk(c.login()[0]), (0, 10, 0))
        c.send(b"xsend client.x.bz2 %d 0\r\n" % len(new) + new)
        c.line(), c.line()
        self.assertEqual([i["name"] for i in gw.uploads[0]["items"]], ["00A1B2C3001000001.Mail"])

    def test_resume_that_does_not_fit_the_held_part_is_refused(self):
        container = bz2.compress(upload_batch([(b"big.Mail %d" % len(NOISE), NOISE)]), 9)
        cases = [("count too large", lambda held: len(container) - held + 1),
                 ("count too small", lambda held: len(container) - held - 1)]
        for name, count in cases:
            with self.subTest(name):
                gw = self.serve(options={"faults": [
                    {"cut_after_received": 100, "after_command": "xsend", "connection": 1}]})
                c = self.client()
                c.login()
                try:
                    c.send(b"xsend client.x.bz2 %d 0\r\n" % len(container) + container)
                except OSError:
                    pass
                c.rest()
                gw.wait_idle()
                c = self.client()
                c.login()
                c.cmd(b"xsend client.x.bz2 %d 1" % count(100))
                self.assertTrue(c.line().startswith(b"ERROR xsend resumes at 100"))
                self.assertTrue(c.at_eof())
                gw.wait_idle()
                # The held part is dropped, so the next session starts afresh.
                self.assertEqual(gw.upload_offset("anna"), 0)


class DownloadTest(GatewayCase):
    def fetch(self, c, offset=0):
        c.cmd(b"xget %d" % offset)
        word, size, count = c.line().split()
        self.assertEqual(word, b"server.x.bz2")
        self.assertEqual(c.line(), b"OK\n")
        return c.block(int(size)), int(size), int(count)

    def test_download_then_ack_forgets_the_mail(self):
        gw = self.serve(mail={"anna": [{"name": "m1", "data": MAIL_ONE},
                                       {"name": "m2", "data": MAIL_TWO}]})
        c = self.client()
        self.assertEqual(chk(c.login()[0]), (0, 0, 1))
        data, size, count = self.fetch(c)
        self.assertEqual((len(data), count), (size, 2))
        self.assertEqual(split_download(bz2.decompress(data)),
                         [(b"m1", MAIL_ONE), (b"m2", MAIL_TWO)])
        # Fetched, not yet acknowledged: the server holds a pending download.
        self.assertEqual(chk(c.login()[0]), (1, 0, 1))
        c.cmd(b"ACK")
        self.assertEqual(chk(c.login()[0]), (0, 0, 0))
        self.assertEqual(self.fetch(c), (b"", 0, 0))
        c.cmd(b"ACK")  # the client acknowledges an empty download too
        c.cmd(b"BYE")
        self.assertTrue(c.at_eof())
        gw.wait_idle()
        self.assertEqual((gw.waiting("anna"), gw.forgotten("anna")), ([], ["m1", "m2"]))
        self.assertEqual(gw.errors, [])

    def test_resume_after_a_cut_while_sending(self):
        mail = {"anna": [{"name": "big", "data": NOISE}, {"name": "m1", "data": MAIL_ONE}]}
        size = len(bz2.compress(fg.build_download_batch([(b"big", NOISE), (b"m1", MAIL_ONE)]), 9))
        lines = len(b"server.x.bz2 %d 2\nOK\n" % size)
        # bytes sent after the xget line: inside the reply, right after it,
        # inside the container, one short of its end, all of it
        for cut in (3, lines, lines + 100, lines + size - 1, lines + size):
            with self.subTest(cut=cut):
                gw = self.serve(mail=mail, options={"faults": [
                    {"cut_after_sent": cut, "after_command": "xget", "connection": 1}]})
                c = self.client()
                c.login()
                c.cmd(b"xget 0")
                got = c.rest()
                self.assertEqual(len(got), cut)
                held = got.split(b"\n", 2)[2] if got.count(b"\n") >= 2 else b""
                gw.wait_idle()

                c = self.client()
                self.assertEqual(chk(c.login()[0]), (1, 0, 1))
                data, rest, count = self.fetch(c, len(held))
                self.assertEqual((rest, count), (size - len(held), -1 if held else 2))
                self.assertEqual(split_download(bz2.decompress(held + data)),
                                 [(b"big", NOISE), (b"m1", MAIL_ONE)])
                c.cmd(b"ACK")
                c.cmd(b"BYE")
                c.at_eof()
                gw.wait_idle()
                self.assertEqual(gw.waiting("anna"), [])
                self.assertEqual(gw.errors, [])

    def test_xack_confirms_only_a_download_sent_whole_with_its_checksum(self):
        gw = self.serve(mail={"anna": [{"name": "m1", "data": MAIL_ONE}]},
                        options={"faults": [{"cut_after_sent": 20, "after_command": "xget",
                                             "connection": 1}]})
        c = self.client()
        c.login()
        c.cmd(b"xget 0")
        c.rest()  # cut inside the container
        gw.wait_idle()
        right = fg.sysv_checksum(gw.pending("anna")["container"])
        c = self.client()
        c.login()
        c.cmd(b"xack %d" % right)  # a matching sum of bytes that never all left
        self.assertEqual(chk(c.login()[0]), (1, 0, 1))
        data, _, _ = self.fetch(c)
        c.close()  # whole, but the ACK never comes
        gw.wait_idle()
        c = self.client()
        self.assertEqual(chk(c.login()[0]), (1, 0, 1))
        c.cmd(b"xack %d" % ((right + 1) % 65536))
        self.assertEqual(chk(c.login()[0]), (1, 0, 1))
        c.cmd(b"xack %d" % fg.sysv_checksum(data))
        self.assertEqual(chk(c.login()[0]), (0, 0, 0))
        self.assertEqual(gw.forgotten("anna"), ["m1"])

    def test_xsvrrst_drops_the_pending_download_and_new_mail_joins(self):
        gw = self.serve(mail={"anna": [{"name": "m1", "data": MAIL_ONE}]})
        c = self.client()
        c.login()
        first, _, _ = self.fetch(c)
        gw.add_mail("anna", MAIL_TWO, name="m2")
        # Resuming keeps the old bytes: m2 waits for a later download.
        self.assertEqual(self.fetch(c, 10), (first[10:], len(first) - 10, -1))
        c.cmd(b"xsvrrst")
        self.assertEqual(c.line(), b"OK\n")
        data, _, count = self.fetch(c)
        self.assertEqual(count, 2)
        self.assertEqual([n for n, _ in split_download(bz2.decompress(data))], [b"m1", b"m2"])

    def test_ack_after_a_resumed_download_leaves_later_mail_waiting(self):
        gw = self.serve(mail={"anna": [{"name": "m1", "data": MAIL_ONE}]})
        c = self.client()
        c.login()
        self.fetch(c)
        gw.add_mail("anna", MAIL_TWO, name="m2")
        c.cmd(b"ACK")
        self.assertEqual(chk(c.login()[0]), (0, 0, 1))
        self.assertEqual(gw.waiting("anna"), ["m2"])

    def test_bad_resume_offsets_are_refused(self):
        gw = self.serve(mail={"anna": [{"name": "m1", "data": MAIL_ONE}]})
        c = self.client()
        c.login()
        c.cmd(b"xget 7")  # nothing pending yet
        self.assertTrue(c.line().startswith(b"ERROR xget resumes at 7"))
        self.assertTrue(c.at_eof())
        c = self.client()
        c.login()
        data, size, _ = self.fetch(c)
        c.cmd(b"xget %d" % (size + 1))
        self.assertTrue(c.line().startswith(b"ERROR xget resumes at %d beyond" % (size + 1)))
        gw.wait_idle()
        self.assertEqual(len(gw.errors), 2)


class FaultTest(GatewayCase):
    def test_stall_keeps_the_socket_open_and_silent(self):
        gw = self.serve(mail={"anna": [MAIL_ONE]}, options={"faults": [
            {"stall_after_sent": 0, "after_command": "xget", "connection": 1},
            {"stall_after_received": 5, "after_command": "xsend", "connection": 2},
            {"stall_after_received": 0, "after_command": "login", "connection": 3,
             "seconds": 0.2},
            {"stall_after_received": 0, "connection": 4}]})
        c = self.client()
        c.login()
        c.cmd(b"xget 0")
        c.sock.settimeout(0.3)
        with self.assertRaises(socket.timeout):
            c.sock.recv(1)
        c.close()  # the client gives up; the server notices and lets go
        self.assertTrue(gw.wait_idle(3))
        self.assertIn("** stall ended: client closed the connection", self.transcript(1))

        c = self.client()
        c.login()
        c.send(b"xsend client.x.bz2 100 0\r\n" + bytes(100))
        c.sock.settimeout(0.3)
        with self.assertRaises(socket.timeout):
            c.sock.recv(1)
        self.assertEqual(gw.upload_offset("anna"), 5)
        c.close()

        c = self.client()
        start = time.monotonic()
        c.cmd(b"login anna pw 2.14 0 0")
        self.assertEqual(c.rest(), b"")  # no answer, then closed when the stall time is over
        self.assertLess(time.monotonic() - start, 2.0)

        c = self.client()  # stalled without end: stopping the server releases it
        c.sock.settimeout(0.2)
        with self.assertRaises(socket.timeout):
            c.sock.recv(1)
        start = time.monotonic()
        gw.stop()
        self.assertLess(time.monotonic() - start, 2.0)
        c.sock.settimeout(3)
        self.assertTrue(c.at_eof())

    def test_cut_inside_a_command_line(self):
        gw = self.serve()
        gw.set_faults([{"cut_after_received": 10}])  # for connections accepted from now on
        c = self.client()
        c.cmd(b"login anna pw 2.14 0 0")
        self.assertEqual(c.rest(), b"")
        gw.wait_idle()
        self.assertEqual(gw.logins, [])
        self.assertIn("C> login anna  [partial line]", self.transcript(1))
        self.assertIn("** link cut: cut after 10 bytes received", self.transcript(1))

    def test_pacing_of_sent_and_received_bytes(self):
        rate = 40000  # bits per second
        gw = self.serve(mail={"anna": [{"name": "big", "data": NOISE[:3000]}]})
        gw.set_options(rate_bps=rate, recv_rate_bps=rate)
        c = self.client()
        c.login()
        start = time.monotonic()
        c.cmd(b"xget 0")
        reply = c.line() + c.line()
        data = c.block(int(reply.split()[1]))
        expected = (len(reply) + len(data)) * 8 / rate
        elapsed = time.monotonic() - start
        self.assertGreater(elapsed, 0.7 * expected)
        self.assertLess(elapsed, 2 * expected + 1.0)  # roughly: a loaded machine is slower

        container = bz2.compress(upload_batch([(b"n.Mail 3000", NOISE[:3000])]), 9)
        start = time.monotonic()
        c.send(b"xsend client.x.bz2 %d 0\r\n" % len(container) + container)
        c.line()
        self.assertGreater(time.monotonic() - start, 0.6 * len(container) * 8 / rate)
        self.assertEqual(len(gw.uploads), 1)


class PerFileTest(GatewayCase):
    def test_wp_group_upload(self):
        gw = self.serve()
        c = self.client()
        c.login()
        one, two = bz2.compress(MAIL_ONE, 9), bz2.compress(MAIL_TWO, 9)
        c.send(b"wp 3\r\n"
               + b"send a.Mail.bz2 %d\r\n" % len(one) + one
               + b"send b.Mail.bz2 -1\r\n"  # a copy the client could not make
               + b"send c.Mail.bz2 %d\r\n" % len(two) + two)
        self.assertEqual([c.line(), c.line()], [b"OK 2 file(s) received\n", b"OK\n"])
        (upload,) = gw.uploads
        self.assertEqual(upload["protocol"], "file")
        self.assertEqual([(i["name"], i["file"], i["data"]) for i in upload["items"]],
                         [("a.Mail.bz2", "a.Mail", MAIL_ONE), ("c.Mail.bz2", "c.Mail", MAIL_TWO)])
        self.assertEqual(len(gw.errors), 1)

    def test_get_list_groups_and_acks(self):
        gw = self.serve(mail={"anna": [{"name": "m1", "data": MAIL_ONE},
                                       {"name": "m2", "data": MAIL_TWO},
                                       {"name": "m3", "data": b"three\n"}]})
        c = self.client()
        c.login()
        c.cmd(b"get 2")
        listing = [c.line() for _ in range(4)]
        self.assertEqual(listing[3], b"\n")
        names = [line.split()[0] for line in listing[:3]]
        sizes = [int(line.split()[1]) for line in listing[:3]]
        self.assertEqual(names, [b"m1.bz2", b"m2.bz2", b"m3.bz2"])
        group = [bz2.decompress(c.block(n)) for n in sizes[:2]]
        self.assertEqual(group, [MAIL_ONE, MAIL_TWO])
        c.cmd(b"ACK")
        self.assertEqual(bz2.decompress(c.block(sizes[2])), b"three\n")
        c.close()  # the last group is never acknowledged
        gw.wait_idle()
        self.assertEqual((gw.forgotten("anna"), gw.waiting("anna")), (["m1", "m2"], ["m3"]))

        c = self.client()
        c.login()
        c.cmd(b"get 0")
        self.assertEqual(c.line().split()[0], b"m3.bz2")
        self.assertEqual(c.line(), b"\n")
        c.block(sizes[2])
        c.cmd(b"ACK")
        c.cmd(b"get 1")
        self.assertEqual(c.line(), b"\n")  # nothing left: the list is empty, no ACK follows
        c.cmd(b"BYE")
        self.assertTrue(c.at_eof())
        gw.wait_idle()
        self.assertEqual(gw.waiting("anna"), [])
        self.assertEqual(gw.errors, [])


class ConcurrencyTest(GatewayCase):
    def test_second_connection_downloads_while_the_first_uploads(self):
        gw = self.serve(mail={"bob": [{"name": "b1", "data": MAIL_TWO}]})
        container = bz2.compress(upload_batch([(b"n.Mail %d" % len(NOISE), NOISE)]), 9)
        half = len(container) // 2
        sender = self.client()
        self.assertEqual(chk(sender.login(concurrency=1)[0]), (0, 0, 0))
        sender.send(b"xsend client.x.bz2 %d 0\r\n" % len(container) + container[:half])

        reader = self.client()
        self.assertEqual(chk(reader.login(b"bob", b"pw2", concurrency=1)[0]), (0, 0, 1))
        reader.cmd(b"xget 0")
        size = int(reader.line().split()[1])
        reader.line()
        self.assertEqual(split_download(bz2.decompress(reader.block(size))), [(b"b1", MAIL_TWO)])
        reader.cmd(b"ACK")
        reader.cmd(b"BYE")
        self.assertTrue(reader.at_eof())

        sender.send(container[half:])
        self.assertEqual(sender.line(), b"OK upload of %d bytes received\n" % len(container))
        sender.line()
        sender.cmd(b"BYE")
        self.assertTrue(sender.at_eof())
        gw.wait_idle()
        self.assertEqual(gw.forgotten("bob"), ["b1"])
        self.assertEqual(gw.uploads[0]["items"][0]["data"], NOISE)
        self.assertEqual([e["concurrency"] for e in gw.logins], [1, 1])


class ProtocolErrorTest(GatewayCase):
    def test_violations_answer_error_and_drop_the_link(self):
        cases = [
            ("before login", False, b"xget 0\r\n", b"ERROR xget before a successful login"),
            ("unknown command", True, b"FETCH 1\r\n", b"ERROR unknown command FETCH"),
            ("bad count", True, b"xsend client.x.bz2 abc 0\r\n", b"ERROR bad byte count abc"),
            ("resume of nothing", True, b"xsend client.x.bz2 10 1\r\n",
             b"ERROR xsend resumes an upload the server does not hold"),
            ("line too long", False, b"A" * 5000 + b"\r\n", b"ERROR command line longer"),
            ("stray line in a wp group", True, b"wp 1\r\nBYE\r\n", b"ERROR expected \"send"),
        ]
        gw = self.serve()
        for name, login, data, answer in cases:
            with self.subTest(name):
                c = self.client()
                if login:
                    c.login()
                c.send(data)
                self.assertTrue(c.line().startswith(answer))
                self.assertTrue(c.at_eof())
        gw.wait_idle()
        self.assertEqual(len(gw.errors), len(cases))

    def test_missing_carriage_return_is_recorded(self):
        for strict, errors in ((True, 1), (False, 0)):
            with self.subTest(strict=strict):
                gw = self.serve(options={"strict_crlf": strict})
                c = self.client()
                c.send(b"login anna pw 2.14 0 0\n")
                self.assertEqual(c.line(), b"chk 0 0 0\n")
                c.line()
                self.assertEqual(len(gw.errors), errors)

    def test_bad_configurations_are_refused(self):
        cases = [
            {"mail": {"nobody": ["x"]}},
            {"accounts": {"anna": "pw"}, "mail": {"anna": [{"name": "a b", "text": "x"}]}},
            {"accounts": {"anna": "pw"}, "mail": {"anna": [{"name": "../x", "text": "x"}]}},
            {"options": {"faults": [{"cut_after_sent": -1}]}},
            {"options": {"faults": [{"cut_after_sent": 1, "after_command": "HELO"}]}},
            {"options": {"rate": 5}},
        ]
        for config in cases:
            with self.subTest(config=config), self.assertRaises(fg.ConfigError):
                fg.FakeGateway(config)
        with self.assertRaises(fg.ConfigError):
            fg.FakeGateway({}, host="0.0.0.0")


class ProgramTest(GatewayCase):
    def test_program_prints_its_port_and_serves_until_killed(self):
        with open(os.path.join(self.tmp, "m1.eml"), "wb") as f:
            f.write(MAIL_ONE)
        config = os.path.join(self.tmp, "cfg.json")
        with open(config, "w") as f:
            json.dump({"accounts": {"anna": "pw"},
                       "mail": {"anna": [{"name": "m1", "file": "m1.eml"}]}}, f)
        record = os.path.join(self.tmp, "rec")
        proc = subprocess.Popen(
            [sys.executable, os.path.join(PEERS, "fakegateway.py"), "--config", config,
             "--port", "0", "--record", record],
            stdout=subprocess.PIPE, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        self.addCleanup(proc.stdout.close)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        m = re.fullmatch(rb"LISTENING (\d+)\n", proc.stdout.readline())
        self.assertIsNotNone(m)
        self.port = int(m.group(1))
        c = self.client()
        self.assertEqual(chk(c.login()[0]), (0, 0, 1))
        c.cmd(b"xget 0")
        size = int(c.line().split()[1])
        c.line()
        self.assertEqual(split_download(bz2.decompress(c.block(size))), [(b"m1", MAIL_ONE)])
        c.cmd(b"ACK")
        c.cmd(b"BYE")
        self.assertTrue(c.at_eof())
        proc.terminate()
        self.assertEqual(proc.wait(5), 0)
        with open(os.path.join(record, "state.json")) as f:
            state = json.load(f)
        self.assertEqual(state["accounts"]["anna"]["forgotten"], ["m1"])
        self.assertEqual(state["errors"], [])

    def test_program_refuses_a_bad_configuration(self):
        config = os.path.join(self.tmp, "bad.json")
        with open(config, "w") as f:
            json.dump({"mail": {"ghost": ["x"]}}, f)
        proc = subprocess.run(
            [sys.executable, os.path.join(PEERS, "fakegateway.py"), "--config", config],
            capture_output=True, timeout=10, env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
        self.assertEqual(proc.returncode, 2)
        self.assertEqual(proc.stdout, b"")
        self.assertIn(b"no account", proc.stderr)


if __name__ == "__main__":
    unittest.main()
