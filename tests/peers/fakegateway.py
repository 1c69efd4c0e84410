#!/usr/bin/env python3
"""A stand-in for the provider's gateway server, for tests.

The real gateway belongs to the provider and is never reachable from a test,
so this one speaks the wire protocol the way orvel's session engine expects
it (README.md beside this file describes every command as implemented here).
It keeps accounts and waiting mail per identity, remembers partial uploads and
downloads across connections so that resumes can be exercised, forgets mail
once it is acknowledged, and records everything that crossed the wire.  For
reliability tests it can cut a connection after N bytes in either direction,
stall (keep the socket open and go silent), refuse logins and pace what it
sends to a given bit rate.

Two ways to run it:
  * as a library:  gw = FakeGateway(config, record_dir); port = gw.start()
  * as a program:  fakegateway.py --config cfg.json --port 0 --record DIR
    prints "LISTENING <port>" once it accepts connections and serves until
    it is killed (SIGTERM or SIGINT end it cleanly).

Only Python's standard library is used, and only loopback addresses are
served.
"""

import argparse
import base64
import bz2
import fcntl
import ipaddress
import json
import os
import select
import signal
import socket
import socketserver
import struct
import sys
import termios
import threading
import time

# A command line longer than this is a client fault; the client's own reply
# lines are limited to 1000 bytes, its command lines are shorter still.
LINE_MAX = 4096
# Names and sizes in the download batch header and in the "get" list are read
# by the client into buffers of 1024 bytes.
NAME_MAX = 1023
# The name the fake gives its download batches in the first word of the
# "xget" reply (the client does not use that word).
DOWNLOAD_WORD = b"server.x.bz2"
VERBS = ("login", "xsend", "xget", "xack", "xsvrrst", "ACK", "BYE", "wp", "send", "get")
FAULT_KINDS = {
    "cut_after_received": ("cut", "received"),
    "cut_after_sent": ("cut", "sent"),
    "stall_after_received": ("stall", "received"),
    "stall_after_sent": ("stall", "sent"),
}
POLLRDHUP = getattr(select, "POLLRDHUP", 0x2000)


class ConfigError(ValueError):
    """The configuration handed to the fake gateway is not usable."""


# ---------------------------------------------------------------------------
# Small helpers shared by the server and its tests


def sysv_checksum(data):
    """The 16-bit System V checksum (the one "sum -s" prints) of bytes."""
    s = sum(data) & 0xFFFFFFFF
    r = (s & 0xFFFF) + (s >> 16)
    return (r & 0xFFFF) + (r >> 16)


def build_download_batch(messages):
    """Download batch of (name, bytes) pairs: header lines, empty line, bodies."""
    header = b"".join(b"%s %d\n" % (name, len(data)) for name, data in messages)
    return header + b"\n" + b"".join(data for _, data in messages)


def parse_upload_batch(batch):
    """Split an upload batch ("client.x") into its items.

    Each item is a header line ended by LF ("NAME SIZE" for a queued mail,
    "NAME SIZE email FROM TO SUBJECT" for a file-transfer file) followed by
    exactly SIZE bytes.  Raises ValueError on anything else.
    """
    items = []
    pos = 0
    while pos < len(batch):
        lf = batch.find(b"\n", pos)
        if lf < 0:
            raise ValueError("item header at byte %d has no line feed" % pos)
        header = batch[pos:lf]
        words = header.split(b" ", 5)
        if len(words) < 2 or not words[0] or not _is_decimal(words[1]):
            raise ValueError("bad item header at byte %d: %s" % (pos, escape_bytes(header[:200])))
        size = int(words[1])
        item = {"name": words[0], "size": size}
        if len(words) == 2:
            item["kind"] = "mail"
        elif len(words) == 6 and words[2] == b"email":
            item.update(kind="file", sender=words[3], recipient=words[4], subject=words[5])
        else:
            raise ValueError("bad item header at byte %d: %s" % (pos, escape_bytes(header[:200])))
        body = batch[lf + 1:lf + 1 + size]
        if len(body) != size:
            raise ValueError("item %s announces %d bytes, the batch holds %d"
                             % (escape_bytes(words[0]), size, len(body)))
        item["data"] = body
        items.append(item)
        pos = lf + 1 + size
    return items


def decompress_whole(data):
    """Bytes of exactly one complete bzip2 stream; empty input stands for empty content."""
    if not data:
        return b""
    dec = bz2.BZ2Decompressor()
    try:
        out = dec.decompress(data)
    except (OSError, ValueError) as exc:
        raise ValueError("not a bzip2 stream (%s)" % exc) from None
    if not dec.eof:
        raise ValueError("bzip2 stream is truncated")
    if dec.unused_data:
        raise ValueError("%d bytes follow the end of the bzip2 stream" % len(dec.unused_data))
    return out


def escape_bytes(data):
    """Printable form of wire bytes for transcripts: \\r, \\n, \\t, \\xNN."""
    out = []
    for b in data:
        if b == 0x5C:
            out.append("\\\\")
        elif 0x20 <= b < 0x7F:
            out.append(chr(b))
        elif b == 0x0D:
            out.append("\\r")
        elif b == 0x0A:
            out.append("\\n")
        elif b == 0x09:
            out.append("\\t")
        else:
            out.append("\\x%02x" % b)
    return "".join(out)


def _is_decimal(word, signed=False):
    if signed and word[:1] == b"-":
        word = word[1:]
    return bool(word) and word.isdigit() and len(word) <= 18


def _plain_name(name, limit=200):
    """True for one harmless file name: printable ASCII, no separators, no leading dot."""
    return (0 < len(name) <= limit and all(0x20 < b < 0x7F for b in name)
            and b"/" not in name and b"\\" not in name and not name.startswith(b"."))


def _latin1(data):
    return data.decode("latin-1")


def _bytes(text):
    return text if isinstance(text, bytes) else str(text).encode("latin-1")


# ---------------------------------------------------------------------------
# Configuration


def _check_message_name(name):
    # The per-file list appends ".bz2", and the client reads names of at most NAME_MAX.
    if not _plain_name(name, NAME_MAX - 4):
        raise ConfigError("message name %r must be a plain file name without blanks" % name)


def _load_message(entry, base_dir, counter):
    if isinstance(entry, (bytes, bytearray)):
        entry = {"data": bytes(entry)}
    elif isinstance(entry, str):
        entry = {"text": entry}
    if not isinstance(entry, dict):
        raise ConfigError("a waiting message must be an object, bytes or text")
    sources = [k for k in ("data", "text", "base64", "file") if k in entry]
    if len(sources) != 1:
        raise ConfigError("a waiting message needs exactly one of data, text, base64, file")
    key = sources[0]
    if key == "data":
        data = bytes(entry["data"])
    elif key == "text":
        data = entry["text"].encode("latin-1")
    elif key == "base64":
        data = base64.b64decode(entry["base64"], validate=True)
    else:
        path = entry["file"]
        if not os.path.isabs(path):
            path = os.path.join(base_dir, path)
        with open(path, "rb") as f:
            data = f.read()
    name = _bytes(entry["name"]) if entry.get("name") else b"M%08d" % counter
    _check_message_name(name)
    return _Message(name, data)


def _load_faults(entries):
    faults = []
    for entry in entries or []:
        if not isinstance(entry, dict):
            raise ConfigError("a fault must be an object")
        kinds = [k for k in FAULT_KINDS if k in entry]
        if len(kinds) != 1:
            raise ConfigError("a fault needs exactly one of " + ", ".join(FAULT_KINDS))
        unknown = set(entry) - set(FAULT_KINDS) - {"after_command", "connection", "seconds"}
        if unknown:
            raise ConfigError("unknown fault keys: " + ", ".join(sorted(unknown)))
        n = entry[kinds[0]]
        if not isinstance(n, int) or n < 0:
            raise ConfigError("%s must be a byte count >= 0" % kinds[0])
        after = entry.get("after_command")
        if after is not None and after not in VERBS:
            raise ConfigError("after_command must be one of " + ", ".join(VERBS))
        conn = entry.get("connection")
        if conn is not None and (not isinstance(conn, int) or conn < 1):
            raise ConfigError("connection must be a connection number >= 1")
        seconds = entry.get("seconds")
        if seconds is not None and (not isinstance(seconds, (int, float)) or seconds < 0):
            raise ConfigError("seconds must be a number >= 0")
        action, direction = FAULT_KINDS[kinds[0]]
        faults.append({"action": action, "direction": direction, "bytes": n,
                       "after_command": after, "connection": conn, "seconds": seconds})
    return faults


DEFAULT_OPTIONS = {
    "line_end": "\n",        # what ends every line the fake sends
    "rate_bps": 0,           # pace what it sends to this many bits per second (0: no pacing)
    "recv_rate_bps": 0,      # read what the client sends no faster than this (0: as it comes)
    "idle_timeout": 0,       # drop a connection silent for this many seconds while a
                             # command is awaited (0: never; a held link waits forever)
    "strict_crlf": True,     # a command line not ended by CR LF is recorded as an error
    "faults": [],
}


def _load_options(raw):
    opts = dict(DEFAULT_OPTIONS)
    unknown = set(raw or {}) - set(DEFAULT_OPTIONS)
    if unknown:
        raise ConfigError("unknown options: " + ", ".join(sorted(unknown)))
    opts.update(raw or {})
    if opts["line_end"] not in ("\n", "\r\n"):
        raise ConfigError('line_end must be "\\n" or "\\r\\n"')
    for key in ("rate_bps", "recv_rate_bps", "idle_timeout"):
        if not isinstance(opts[key], (int, float)) or opts[key] < 0:
            raise ConfigError("%s must be a number >= 0" % key)
    opts["faults"] = _load_faults(opts["faults"])
    return opts


# ---------------------------------------------------------------------------
# Server-side state


class _Message:
    def __init__(self, name, data):
        self.name = name
        self.data = data
        self._compressed = None

    def compressed(self):
        # Compressed once, so that a file sent again is the same bytes.
        if self._compressed is None:
            self._compressed = bz2.compress(self.data, 9)
        return self._compressed


class _PendingDownload:
    """A download batch handed out by "xget" and not yet acknowledged.

    Its bytes never change, so that a resume offset always points into the
    bytes the client already holds."""

    def __init__(self, messages):
        self.messages = list(messages)
        self.container = bz2.compress(
            build_download_batch([(m.name, m.data) for m in messages]), 9)
        self.checksum = sysv_checksum(self.container)
        self.sent_whole = False


class _Upload:
    """The compressed upload of one identity, as far as it has arrived."""

    def __init__(self, name, total):
        self.name = name
        self.total = total
        self.data = bytearray()
        self.complete = False
        self.busy_on = None  # connection number that is receiving its bytes


class _Account:
    def __init__(self, name, password, refuse=None, refuse_types=()):
        self.name = name
        self.password = password
        self.refuse = refuse
        self.refuse_types = set(refuse_types)
        self.waiting = []
        self.forgotten = []
        self.pending = None
        self.upload = None

    def upload_offset(self):
        return len(self.upload.data) if self.upload is not None else 0


# ---------------------------------------------------------------------------
# One connection's bytes: read-ahead, faults, pacing, recording


class _Fault(Exception):
    def __init__(self, fault):
        super().__init__(fault["action"])
        self.fault = fault


class _PeerClosed(Exception):
    pass


class _Idle(Exception):
    pass


class _Violation(Exception):
    """The client broke the protocol: answer one ERROR line and drop the link."""


class _Recorder:
    """Transcript and raw byte streams of one connection, in memory and on disk."""

    def __init__(self, record_dir, conn_no):
        self.lines = []
        self.raw_in = bytearray()
        self.raw_out = bytearray()
        self._files = None
        if record_dir:
            stem = os.path.join(record_dir, "conn-%04d" % conn_no)
            self._files = (open(stem + ".txt", "w", encoding="utf-8"),
                           open(stem + ".in", "wb"), open(stem + ".out", "wb"))

    def note(self, text):
        self.lines.append(text)
        if self._files:
            self._files[0].write(text + "\n")
            self._files[0].flush()

    def bytes_in(self, data):
        self.raw_in += data
        if self._files:
            self._files[1].write(data)
            self._files[1].flush()

    def bytes_out(self, data):
        self.raw_out += data
        if self._files:
            self._files[2].write(data)
            self._files[2].flush()

    def close(self):
        if self._files:
            for f in self._files:
                f.close()
            self._files = None


class _Link:
    """The server's end of one connection.

    Bytes are counted at the moment the protocol takes them (received) or
    hands them to the socket (sent), so a fault "after N bytes" hits the
    same wire position however the kernel happened to split the stream.
    The link fails at the moment its N-th byte crosses (N = 0: at the moment
    the fault's command has arrived, or at once).  Bytes that crossed before
    are still acted on; the next read or write raises the fault.  So a cut
    right after the last byte of an upload means the upload arrived but its
    answer did not, and a cut right after the last byte of a download means
    the client holds it whole but its ACK never arrives.
    """

    def __init__(self, sock, conn_no, opts, faults, recorder, stopping):
        self.sock = sock
        self.conn_no = conn_no
        self.opts = opts
        self.faults = [dict(f, anchor=None) for f in faults
                       if f["connection"] in (None, conn_no)]
        for f in self.faults:
            if f["after_command"] is None:
                f["anchor"] = 0
        self.rec = recorder
        self.stopping = stopping
        self.buf = bytearray()
        self.consumed = 0
        self.sent = 0
        self.dead = None
        self._tx_clock = 0.0
        self._rx_clock = 0.0
        self.line_end = opts["line_end"].encode("ascii")
        self._check_dead()

    # -- faults

    def arm(self, verb):
        """Start the byte counts of faults that wait for this command."""
        for f in self.faults:
            if f["anchor"] is None and f["after_command"] == verb:
                f["anchor"] = self.consumed if f["direction"] == "received" else self.sent
        self._check_dead()

    def _limit(self, direction):
        best = None
        for f in self.faults:
            if f["direction"] == direction and f["anchor"] is not None:
                at = f["anchor"] + f["bytes"]
                if best is None or at < best[0]:
                    best = (at, f)
        return best

    def _check_dead(self):
        if self.dead is None:
            for direction, pos in (("received", self.consumed), ("sent", self.sent)):
                lim = self._limit(direction)
                if lim is not None and pos >= lim[0]:
                    self.dead = lim[1]
                    return

    def _raise_if_dead(self):
        if self.dead is not None:
            raise _Fault(self.dead)

    # -- reading

    def _pace(self, clock_attr, count, rate):
        now = time.monotonic()
        clock = max(getattr(self, clock_attr), now) + count * 8.0 / rate
        setattr(self, clock_attr, clock)
        if clock > now:
            self.stopping.wait(clock - now)

    def _fill(self, waiting_for_command):
        rate = self.opts["recv_rate_bps"]
        want = max(1, int(rate) // 80) if rate else 65536
        idle = self.opts["idle_timeout"]
        self.sock.settimeout(idle if (idle and waiting_for_command) else None)
        try:
            data = self.sock.recv(want)
        except socket.timeout:
            raise _Idle() from None
        except OSError:
            data = b""
        if not data:
            return False
        self.buf += data
        if rate:
            self._pace("_rx_clock", len(data), rate)
        return True

    def _take(self, count):
        data = bytes(self.buf[:count])
        del self.buf[:count]
        self.consumed += count
        self.rec.bytes_in(data)
        return data

    def read_line(self):
        """One command line with its terminator; raises _PeerClosed at the end."""
        self._raise_if_dead()
        while True:
            lim = self._limit("received")
            room = len(self.buf) if lim is None else min(len(self.buf), lim[0] - self.consumed)
            lf = self.buf.find(b"\n", 0, min(room, LINE_MAX))
            if lf >= 0:
                line = self._take(lf + 1)
                self.rec.note("C> " + escape_bytes(line))
                self._check_dead()
                return line
            if lim is not None and len(self.buf) >= lim[0] - self.consumed:
                # The link ends inside this line: its first bytes crossed, the rest never will.
                part = self._take(room)
                self.rec.note("C> " + escape_bytes(part) + "  [partial line]")
                self.dead = lim[1]
                raise _Fault(lim[1])
            if room >= LINE_MAX:
                raise _Violation("command line longer than %d bytes" % LINE_MAX)
            if not self._fill(True):
                if self.buf:
                    part = self._take(len(self.buf))
                    self.rec.note("C> " + escape_bytes(part) + "  [partial line]")
                raise _PeerClosed()

    def read_block(self, count, sink):
        """Hand up to count raw bytes to sink as they arrive; returns how many came."""
        got = 0
        try:
            while got < count:
                self._raise_if_dead()
                if not self.buf and not self._fill(False):
                    break
                take = min(len(self.buf), count - got)
                lim = self._limit("received")
                if lim is not None:
                    take = min(take, lim[0] - self.consumed)
                chunk = self._take(take)
                got += take
                sink(chunk)
                self._check_dead()
        finally:
            if got == count:
                self.rec.note("C> [block %d bytes]" % count)
            else:
                self.rec.note("C> [block %d of %d bytes]" % (got, count))
        return got

    # -- writing

    def _write(self, data):
        rate = self.opts["rate_bps"]
        step = max(1, int(rate) // 80) if rate else len(data) or 1
        self.sock.settimeout(None)
        for pos in range(0, len(data), step):
            chunk = data[pos:pos + step]
            if self.stopping.is_set():
                raise _PeerClosed()
            try:
                self.sock.sendall(chunk)
            except OSError:
                raise _PeerClosed() from None
            self.sent += len(chunk)
            self.rec.bytes_out(chunk)
            if rate:
                self._pace("_tx_clock", len(chunk), rate)

    def send(self, data, block=False):
        self._raise_if_dead()
        lim = self._limit("sent")
        allowed = len(data) if lim is None else min(len(data), lim[0] - self.sent)
        try:
            self._write(data[:allowed])
        finally:
            if block:
                if allowed == len(data):
                    self.rec.note("S> [block %d bytes]" % len(data))
                else:
                    self.rec.note("S> [block %d of %d bytes]" % (allowed, len(data)))
            else:
                text = escape_bytes(data[:allowed])
                self.rec.note("S> " + text + ("" if allowed == len(data) else "  [partial line]"))
        self._check_dead()
        if allowed < len(data):
            raise _Fault(self.dead)

    def send_line(self, text):
        self.send(_bytes(text) + self.line_end)

    # -- ending

    def finish(self):
        """End the stream right after the last byte that was sent.

        Closing a socket with unread input resets the connection, and a reset
        throws away what the kernel has not yet delivered; so wait (briefly)
        until the client's side holds every byte that was sent."""
        try:
            self.sock.shutdown(socket.SHUT_WR)
        except OSError:
            return
        deadline = time.monotonic() + 2.0
        while time.monotonic() < deadline and not self.stopping.is_set():
            try:
                queued = struct.unpack("i", fcntl.ioctl(self.sock.fileno(), termios.TIOCOUTQ,
                                                        struct.pack("i", 0)))[0]
            except OSError:
                break
            if queued == 0:
                break
            time.sleep(0.005)

    def stall(self, seconds):
        """Go silent with the socket open until the client leaves, the time
        runs out or the server stops; returns why it ended."""
        poller = select.poll()
        poller.register(self.sock, POLLRDHUP | select.POLLHUP | select.POLLERR)
        deadline = None if seconds is None else time.monotonic() + seconds
        while not self.stopping.is_set():
            if deadline is not None and time.monotonic() >= deadline:
                return "stall time over"
            if poller.poll(100):
                return "client closed the connection"
        return "server stopped"


# ---------------------------------------------------------------------------
# One connection's protocol


class _End(Exception):
    """The connection ends normally (BYE, or the peer is gone)."""


class _Session:
    def __init__(self, gw, sock, conn_no):
        self.gw = gw
        self.conn_no = conn_no
        self.rec = _Recorder(gw.record_dir, conn_no)
        with gw.lock:
            opts = dict(gw.options)
            faults = list(gw.options["faults"])
        self.link = _Link(sock, conn_no, opts, faults, self.rec, gw.stopping)
        self.opts = opts
        self.account = None
        self.unconfirmed = None  # (account, upload) answered but not yet known to have arrived

    def error(self, text):
        self.rec.note("** error: " + text)
        self.gw._error("connection %d: %s" % (self.conn_no, text))

    def run(self):
        sock = self.link.sock
        peer = sock.getpeername()
        self.rec.note("** connection %d from %s:%d" % (self.conn_no, peer[0], peer[1]))
        try:
            while True:
                line = self.link.read_line()
                self._confirm_upload()
                self._command(line)
        except _End:
            pass
        except _PeerClosed:
            self.rec.note("** client closed the connection")
        except _Idle:
            self.rec.note("** idle for %s s: connection dropped" % self.opts["idle_timeout"])
        except _Violation as exc:
            self.error(str(exc))
            try:
                self.link.send_line(b"ERROR " + _bytes(str(exc)))
            except (_PeerClosed, _Fault):
                pass
        except _Fault as exc:
            f = exc.fault
            what = "%s after %d bytes %s%s" % (
                f["action"], f["bytes"], f["direction"],
                " after the command " + f["after_command"] if f["after_command"] else "")
            if f["action"] == "cut":
                self.rec.note("** link cut: " + what)
            else:
                self.rec.note("** link stalled: " + what)
                self.rec.note("** stall ended: " + self.link.stall(f["seconds"]))
        except Exception as exc:  # a fault of the fake itself must show in the test
            self.error("internal error: %r" % (exc,))
            raise
        finally:
            if self.link.buf:
                self.rec.note("** %d received bytes left unread" % len(self.link.buf))
            self.link.finish()
            try:
                sock.close()
            except OSError:
                pass
            self.rec.note("** connection closed")
            self.rec.close()
            self.gw._session_ended(self)

    # -- dispatch

    def _body(self, line):
        """A command line without its terminator, which must be CR LF."""
        if line.endswith(b"\r\n"):
            return line[:-2]
        if self.opts["strict_crlf"]:
            self.error("command line not ended by CR LF: " + escape_bytes(line[:80]))
        return line[:-1]

    def _command(self, line):
        body = self._body(line)
        words = body.split(b" ")
        verb = _latin1(words[0])
        if verb not in VERBS:
            raise _Violation("unknown command " + escape_bytes(words[0][:40]))
        self.link.arm(verb)
        if verb == "BYE":
            self.rec.note("** goodbye")
            raise _End()
        if verb == "login":
            return self._login(body)
        if self.account is None:
            raise _Violation("%s before a successful login" % verb)
        getattr(self, "_cmd_" + verb)(words)

    def _confirm_upload(self):
        # Any command after the answer to "xsend" shows that the client read
        # that answer: from now on the upload is done and its offset is 0.
        if self.unconfirmed is None:
            return
        acct, up = self.unconfirmed
        self.unconfirmed = None
        with self.gw.lock:
            if acct.upload is up:
                acct.upload = None
                self.gw._save_state()
        self.rec.note("** upload confirmed by the next command")

    @staticmethod
    def _number(word, what, signed=False):
        if not _is_decimal(word, signed):
            raise _Violation("bad %s %s" % (what, escape_bytes(word[:40])))
        return int(word)

    # -- login

    def _login(self, body):
        gw = self.gw
        words = body.split(b" ")
        self.account = None
        entry = {"connection": self.conn_no, "accepted": False}
        if (len(words) < 6 or not _is_decimal(words[-2], True)
                or words[-1] not in (b"0", b"1")):
            self.error("malformed login line")
            gw._record_login(entry)
            self.link.send_line(b"ERROR malformed login line")
            self.link.send_line(b"Login refused")
            return
        user = _latin1(words[1])
        password = _latin1(b" ".join(words[2:-3]))
        version, stype, concurrency = _latin1(words[-3]), int(words[-2]), int(words[-1])
        entry.update(user=user, password=password, version=version, type=stype,
                     concurrency=concurrency)
        with gw.lock:
            acct = gw.accounts.get(user)
            if acct is None or acct.password != password:
                reason = "ERROR invalid login"
            elif acct.refuse:
                reason = acct.refuse if "ERROR" in acct.refuse else "ERROR " + acct.refuse
            elif stype in acct.refuse_types:
                reason = "ERROR session type %d not allowed" % stype
            else:
                reason = None
                pending = 1 if acct.pending is not None else 0
                waiting = 1 if (acct.waiting or acct.pending is not None) else 0
                status = "chk %d %d %d" % (pending, acct.upload_offset(), waiting)
            entry["accepted"] = reason is None
            entry["reply"] = reason or status
            gw._record_login(entry)
        if reason is not None:
            self.link.send_line(reason)
            self.link.send_line(b"Login refused")
            return
        self.account = acct
        self.link.send_line(status)
        self.link.send_line(b"OK")

    # -- block-restart upload

    def _cmd_xsend(self, words):
        gw, acct = self.gw, self.account
        if len(words) != 4:
            raise _Violation("xsend needs a name, a byte count and a resume flag")
        name = words[1]
        count = self._number(words[2], "byte count")
        resume = self._number(words[3], "resume flag")
        if resume not in (0, 1):
            raise _Violation("bad resume flag %d" % resume)
        with gw.lock:
            up = acct.upload
            if up is not None and up.busy_on is not None:
                raise _Violation("upload already arriving on connection %d" % up.busy_on)
            if resume == 0:
                up = acct.upload = _Upload(name, count)
            elif up is None:
                raise _Violation("xsend resumes an upload the server does not hold")
            elif up.complete:
                if count != 0:
                    acct.upload = None
                    gw._save_state()
                    raise _Violation("xsend resumes a complete upload of %d bytes with %d more"
                                     % (up.total, count))
            elif len(up.data) + count != up.total:
                acct.upload = None
                gw._save_state()
                raise _Violation("xsend resumes at %d with %d bytes, the upload has %d"
                                 % (len(up.data), count, up.total))
            if up.complete:
                self.rec.note("** upload of %d bytes already complete: answered again" % up.total)
            else:
                up.busy_on = self.conn_no
            gw._save_state()
        if not up.complete:
            def keep(chunk):
                with gw.lock:
                    up.data += chunk
            try:
                got = self.link.read_block(count, keep)
            finally:
                with gw.lock:
                    up.busy_on = None
                    gw._save_state()
            if got < count:
                self.rec.note("** upload stopped at %d of %d bytes" % (len(up.data), up.total))
                raise _PeerClosed()
            try:
                items = parse_upload_batch(decompress_whole(bytes(up.data)))
            except ValueError as exc:
                with gw.lock:
                    if acct.upload is up:
                        acct.upload = None
                    gw._save_state()
                raise _Violation("upload rejected: %s" % exc) from None
            with gw.lock:
                up.complete = True
                number = gw._record_upload(self.conn_no, acct.name, "block", items,
                                           container=bytes(up.data))
            self.rec.note("** upload %d: %d item(s) in %d bytes" % (number, len(items), up.total))
        self.unconfirmed = (acct, up)
        self.link.send_line(b"OK upload of %d bytes received" % up.total)
        self.link.send_line(b"OK")

    # -- block-restart download

    def _cmd_xget(self, words):
        gw, acct = self.gw, self.account
        if len(words) != 2:
            raise _Violation("xget needs an offset")
        offset = self._number(words[1], "offset")
        with gw.lock:
            pend = acct.pending
            if offset == 0:
                if pend is None and acct.waiting:
                    pend = acct.pending = _PendingDownload(acct.waiting)
                    gw._save_state()
                data = pend.container if pend is not None else b""
                count = len(pend.messages) if pend is not None else 0
            else:
                if pend is None:
                    raise _Violation("xget resumes at %d but no download is pending" % offset)
                if offset > len(pend.container):
                    raise _Violation("xget resumes at %d beyond the download's %d bytes"
                                     % (offset, len(pend.container)))
                data = pend.container[offset:]
                count = -1
        self.link.send_line(DOWNLOAD_WORD + b" %d %d" % (len(data), count))
        self.link.send_line(b"OK")
        self.link.send(data, block=True)
        if pend is not None:
            with gw.lock:
                pend.sent_whole = True
                gw._save_state()

    def _cmd_ACK(self, words):
        gw, acct = self.gw, self.account
        with gw.lock:
            pend = acct.pending
            if pend is None:
                self.rec.note("** ACK with no pending download")
                return
            if not pend.sent_whole:
                self.error("ACK for a download that was never sent whole: mail kept")
                return
            gw._forget(acct, pend.messages, "ACK")
        self.rec.note("** ACK: forgot %s" % " ".join(_latin1(m.name) for m in pend.messages))

    def _cmd_xack(self, words):
        gw, acct = self.gw, self.account
        if len(words) != 2:
            raise _Violation("xack needs a checksum")
        checksum = self._number(words[1], "checksum")
        with gw.lock:
            pend = acct.pending
            if pend is None:
                self.rec.note("** xack with no pending download")
                return
            if not pend.sent_whole or checksum != pend.checksum:
                self.rec.note("** xack %d does not confirm the pending download (sum %d%s): kept"
                              % (checksum, pend.checksum,
                                 "" if pend.sent_whole else ", never sent whole"))
                return
            gw._forget(acct, pend.messages, "xack")
        self.rec.note("** xack: forgot %s" % " ".join(_latin1(m.name) for m in pend.messages))

    def _cmd_xsvrrst(self, words):
        gw, acct = self.gw, self.account
        with gw.lock:
            dropped = acct.pending
            acct.pending = None
            gw._save_state()
        self.rec.note("** pending download %s" % ("dropped" if dropped else "absent"))
        self.link.send_line(b"OK")

    # -- per-file protocol

    def _cmd_wp(self, words):
        gw, acct = self.gw, self.account
        if len(words) != 2:
            raise _Violation("wp needs a file count")
        count = self._number(words[1], "file count")
        items = []
        for _ in range(count):
            words = self._body(self.link.read_line()).split(b" ")
            if words[0] != b"send" or len(words) != 3:
                raise _Violation("expected \"send NAME SIZE\" inside a wp group")
            self.link.arm("send")
            name = words[1]
            size = self._number(words[2], "size", signed=True)
            if size < 0:
                self.error("file %s announced with size %d: left out" % (escape_bytes(name), size))
                continue
            chunks = []
            if self.link.read_block(size, chunks.append) < size:
                raise _PeerClosed()
            try:
                data = decompress_whole(b"".join(chunks))
            except ValueError as exc:
                raise _Violation("file %s rejected: %s" % (escape_bytes(name), exc)) from None
            items.append({"name": name, "size": len(data), "kind": "mail", "data": data})
        with gw.lock:
            number = gw._record_upload(self.conn_no, acct.name, "file", items)
        self.rec.note("** upload %d: %d file(s)" % (number, len(items)))
        self.link.send_line(b"OK %d file(s) received" % len(items))
        self.link.send_line(b"OK")

    def _cmd_get(self, words):
        gw, acct = self.gw, self.account
        if len(words) != 2:
            raise _Violation("get needs a group size")
        group = self._number(words[1], "group size", signed=True)
        with gw.lock:
            listed = list(acct.waiting)
        for m in listed:
            self.link.send_line(b"%s.bz2 %d" % (m.name, len(m.compressed())))
        self.link.send_line(b"")
        size = group if group > 0 else max(1, len(listed))
        for start in range(0, len(listed), size):
            part = listed[start:start + size]
            for m in part:
                self.link.send(m.compressed(), block=True)
            if self._body(self.link.read_line()) != b"ACK":
                raise _Violation("expected ACK after a download group")
            self.link.arm("ACK")
            with gw.lock:
                gw._forget(acct, part, "ACK")
            self.rec.note("** ACK: forgot %s" % " ".join(_latin1(m.name) for m in part))


# ---------------------------------------------------------------------------
# The server


class _TCPServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True
    block_on_close = True


def _loopback_family(host):
    if host == "localhost":
        return "127.0.0.1", socket.AF_INET
    try:
        addr = ipaddress.ip_address(host)
    except ValueError:
        raise ConfigError("host must be a loopback address, not %r" % host) from None
    if not addr.is_loopback:
        raise ConfigError("host must be a loopback address, not %r" % host)
    return host, socket.AF_INET6 if addr.version == 6 else socket.AF_INET


class FakeGateway:
    """The fake gateway server: build it, start() it, inspect it, stop() it.

    config is a dict or the path of a JSON file:
      {"accounts": {"anna": {"password": "pw", "refuse": "ERROR ...",
                             "refuse_types": [99]}},
       "mail": {"anna": [{"name": "m1", "text": "..."} | {"base64": ...} |
                         {"file": "path"} | {"data": b"..."}]},
       "options": {"line_end": "\\n", "rate_bps": 0, "recv_rate_bps": 0,
                   "idle_timeout": 0, "strict_crlf": true, "faults": [...]}}
    record_dir, when given, receives the transcripts, the uploads and
    state.json (see README.md).
    """

    def __init__(self, config=None, record_dir=None, host="127.0.0.1", port=0):
        self.lock = threading.RLock()
        self.stopping = threading.Event()
        self.host, self._family = _loopback_family(host)
        self._port_wanted = port
        self.record_dir = os.path.abspath(record_dir) if record_dir else None
        if self.record_dir:
            os.makedirs(self.record_dir, exist_ok=True)
        base_dir = os.getcwd()
        if isinstance(config, (str, os.PathLike)):
            base_dir = os.path.dirname(os.path.abspath(config))
            with open(config, "rb") as f:
                config = json.load(f)
        config = dict(config or {})
        unknown = set(config) - {"accounts", "mail", "options"}
        if unknown:
            raise ConfigError("unknown configuration keys: " + ", ".join(sorted(unknown)))
        self.options = _load_options(config.get("options"))
        self.accounts = {}
        for name, entry in (config.get("accounts") or {}).items():
            if isinstance(entry, str):
                entry = {"password": entry}
            if not name or " " in name or "password" not in entry:
                raise ConfigError("account %r needs a name without blanks and a password" % name)
            self.accounts[name] = _Account(name, entry["password"], entry.get("refuse"),
                                           entry.get("refuse_types", ()))
        self._counter = 0
        for identity, messages in (config.get("mail") or {}).items():
            for entry in messages:
                self._counter += 1
                self._add(identity, _load_message(entry, base_dir, self._counter))
        self._errors = []
        self._logins = []
        self._uploads = []
        self._connections = 0
        self._accepted = {}  # socket -> its connection number, until its thread takes it
        self._active = {}
        self._idle = threading.Condition(self.lock)
        self._server = None
        self._thread = None

    # -- running

    def start(self):
        """Listen and serve in a background thread; returns the port."""
        gw = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                # Lines go out as soon as they are written: a short answer line
                # must not wait for the client's delayed acknowledgement.
                if self.request.family in (socket.AF_INET, socket.AF_INET6):
                    self.request.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                with gw.lock:
                    number = gw._accepted.pop(self.request)
                    session = _Session(gw, self.request, number)
                    gw._active[number] = session
                    gw._save_state()
                session.run()

        def process_request(server, request, client_address):
            # Numbered in the order of acceptance, before the connections'
            # threads race each other to the lock.
            with gw.lock:
                gw._connections += 1
                gw._accepted[request] = gw._connections
            _TCPServer.process_request(server, request, client_address)

        server_class = type("GatewayServer", (_TCPServer,),
                            {"address_family": self._family, "process_request": process_request})
        self._server = server_class((self.host, self._port_wanted), Handler)
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        kwargs={"poll_interval": 0.05},
                                        name="fakegateway", daemon=True)
        self._thread.start()
        with self.lock:
            self._save_state()
        return self.port

    @property
    def port(self):
        return self._server.server_address[1]

    def stop(self):
        """Stop listening, end every connection (stalled ones too) and wait for them."""
        if self._server is None:
            return
        self.stopping.set()
        self._server.shutdown()
        with self.lock:
            sessions = list(self._active.values())
        for s in sessions:
            try:
                s.link.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self._server.server_close()
        self._thread.join()
        self._server = None
        # socketserver does not wait for daemon handler threads: wait here, so
        # that nothing writes to the record after stop() returns.
        self.wait_idle(10.0)

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def wait_idle(self, timeout=5.0):
        """Wait until no connection is being served; true when that happened."""
        with self._idle:
            return self._idle.wait_for(lambda: not self._active, timeout)

    # -- changing it between sessions

    def add_mail(self, identity, data, name=None):
        """Queue one more message for identity; returns its name."""
        with self.lock:
            self._counter += 1
            msg = _load_message({"data": data, "name": name}, os.getcwd(), self._counter)
            self._add(identity, msg)
            self._save_state()
        return _latin1(msg.name)

    def set_options(self, **changes):
        """Change options (faults included) for connections accepted from now on."""
        with self.lock:
            raw = {k: v for k, v in self.options.items() if k != "faults"}
            raw.update({k: v for k, v in changes.items() if k != "faults"})
            opts = _load_options(raw)
            opts["faults"] = (_load_faults(changes["faults"]) if "faults" in changes
                              else self.options["faults"])
            self.options = opts

    def set_faults(self, faults):
        """Replace the faults for connections accepted from now on."""
        parsed = _load_faults(faults)
        with self.lock:
            self.options["faults"] = parsed

    # -- inspection

    def waiting(self, identity):
        with self.lock:
            return [_latin1(m.name) for m in self.accounts[identity].waiting]

    def forgotten(self, identity):
        with self.lock:
            return list(self.accounts[identity].forgotten)

    def pending(self, identity):
        with self.lock:
            p = self.accounts[identity].pending
            if p is None:
                return None
            return {"messages": [_latin1(m.name) for m in p.messages],
                    "size": len(p.container), "checksum": p.checksum,
                    "sent_whole": p.sent_whole, "container": p.container}

    def upload_offset(self, identity):
        with self.lock:
            return self.accounts[identity].upload_offset()

    @property
    def uploads(self):
        with self.lock:
            return [dict(u, items=[dict(i) for i in u["items"]]) for u in self._uploads]

    @property
    def errors(self):
        with self.lock:
            return list(self._errors)

    @property
    def logins(self):
        with self.lock:
            return [dict(e) for e in self._logins]

    @property
    def connections(self):
        with self.lock:
            return self._connections

    # -- internals (called with the lock held)

    def _add(self, identity, msg):
        acct = self.accounts.get(identity)
        if acct is None:
            raise ConfigError("mail for %r, which has no account" % identity)
        if any(m.name == msg.name for m in acct.waiting):
            raise ConfigError("message name %r waits twice for %r" % (msg.name, identity))
        acct.waiting.append(msg)

    def _forget(self, acct, messages, how):
        gone = {id(m) for m in messages}
        acct.waiting = [m for m in acct.waiting if id(m) not in gone]
        acct.forgotten.extend(_latin1(m.name) for m in messages)
        if acct.pending is not None and any(id(m) in gone for m in acct.pending.messages):
            acct.pending = None
        self._save_state()

    def _error(self, text):
        with self.lock:
            self._errors.append(text)
            if self.record_dir:
                with open(os.path.join(self.record_dir, "errors.log"), "a",
                          encoding="utf-8") as f:
                    f.write(text + "\n")
            self._save_state()

    def _record_login(self, entry):
        self._logins.append(entry)
        self._save_state()

    def _record_upload(self, conn_no, identity, protocol, items, container=None):
        number = len(self._uploads) + 1
        record = {"upload": number, "connection": conn_no, "identity": identity,
                  "protocol": protocol, "items": []}
        folder = None
        if self.record_dir:
            folder = os.path.join(self.record_dir, "uploads", "%04d" % number)
            os.makedirs(folder, exist_ok=True)
            if container is not None:
                with open(os.path.join(folder, "container.bz2"), "wb") as f:
                    f.write(container)
        used = {"container.bz2", "items.json"}
        for index, item in enumerate(items, 1):
            entry = {k: (_latin1(v) if isinstance(v, bytes) and k != "data" else v)
                     for k, v in item.items()}
            stem = item["name"][:-4] if protocol == "file" and item["name"].endswith(b".bz2") \
                else item["name"]
            fname = _latin1(stem) if _plain_name(stem) and _latin1(stem) not in used \
                else "item-%04d" % index
            used.add(fname)
            entry["file"] = fname
            record["items"].append(entry)
            if folder:
                with open(os.path.join(folder, fname), "wb") as f:
                    f.write(item["data"])
        if folder:
            listing = dict(record, items=[{k: v for k, v in i.items() if k != "data"}
                                          for i in record["items"]])
            _write_json(os.path.join(folder, "items.json"), listing)
        self._uploads.append(record)
        self._save_state()
        return number

    def _session_ended(self, session):
        with self._idle:
            self._active.pop(session.conn_no, None)
            self._save_state()
            self._idle.notify_all()

    def _save_state(self):
        if not self.record_dir:
            return
        accounts = {}
        for name, a in self.accounts.items():
            up = a.upload
            accounts[name] = {
                "waiting": [_latin1(m.name) for m in a.waiting],
                "forgotten": list(a.forgotten),
                "pending": None if a.pending is None else {
                    "messages": [_latin1(m.name) for m in a.pending.messages],
                    "size": len(a.pending.container), "checksum": a.pending.checksum,
                    "sent_whole": a.pending.sent_whole},
                "upload": None if up is None else {
                    "held": len(up.data), "total": up.total, "complete": up.complete},
                "upload_offset": a.upload_offset(),
            }
        state = {
            "connections": self._connections,
            "active": sorted(self._active),
            "accounts": accounts,
            "uploads": [{"upload": u["upload"], "identity": u["identity"],
                         "protocol": u["protocol"],
                         "items": [i["name"] for i in u["items"]]} for u in self._uploads],
            "logins": self._logins,
            "errors": self._errors,
        }
        _write_json(os.path.join(self.record_dir, "state.json"), state)


def _write_json(path, value):
    # Readers (tests polling the record) must never see a half-written file.
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(value, f, indent=1, sort_keys=True)
        f.write("\n")
    os.replace(tmp, path)


# ---------------------------------------------------------------------------
# Program


def main(argv=None):
    parser = argparse.ArgumentParser(description="Fake gateway server for tests.")
    parser.add_argument("--config", help="JSON configuration file")
    parser.add_argument("--port", type=int, default=0, help="TCP port (0: any free port)")
    parser.add_argument("--host", default="127.0.0.1", help="loopback address to listen on")
    parser.add_argument("--record", help="directory for transcripts, uploads and state.json")
    args = parser.parse_args(argv)
    try:
        gw = FakeGateway(args.config, record_dir=args.record, host=args.host, port=args.port)
        port = gw.start()
    except (ConfigError, OSError, ValueError) as exc:
        print("fakegateway: %s" % exc, file=sys.stderr)
        return 2
    done = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: done.set())
    print("LISTENING %d" % port, flush=True)
    while not done.wait(1.0):
        pass
    gw.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
