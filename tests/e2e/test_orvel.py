"""The real orvel program, started as a user would and driven only from
outside: its window on an X display of its own, its instance commands sent
by second orvel processes, a mail session against the fake gateway, its
shutdown.

Everything runs in a private network namespace (the test process unshares
its own at module set-up, so the local servers' fixed ports and the fake
gateway's loopback port belong to this test alone); each test has its own
HOME (settings file, instance lock and channel) and its own application
directory (MYAPPDIR) holding a copy of the installed spool. Needs root (CI
runs as root) for the namespace.
"""

import ctypes
import base64
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE = os.environ.get("ORVEL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.environ.get("ORVEL_BUILD_DIR", os.path.join(SOURCE, "build"))
ORVEL = os.path.join(BUILD, "shell", "orvel")
ARTIFACTS = os.environ.get("ORVEL_ARTIFACTS", os.path.join(BUILD, "tests", "artifacts"))

sys.path.insert(0, os.path.join(SOURCE, "tests", "peers"))
import fakegateway  # noqa: E402

TITLE = "Orvel - Orvel Communications Edition"
EXIT_CAPTION = "Do you really want to exit?"
CLONE_NEWNET = 0x40000000

_xvfb = None
_display = None
_skip = None


def setUpModule():
    global _xvfb, _display, _skip
    if not os.path.exists(ORVEL):
        _skip = "orvel is not built"
        return
    if os.geteuid() != 0:
        _skip = "a private network namespace needs root"
        return
    for tool in ("Xvfb", "xwininfo", "import", "ip"):
        if not shutil.which(tool):
            _skip = tool + " is not installed"
            return
    # Only this thread exists yet: every thread and child process started
    # from here on lives in the new namespace.
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        _skip = "unshare failed: " + os.strerror(ctypes.get_errno())
        return
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    read_fd, write_fd = os.pipe()
    # -noreset: the X server would start over whenever its last client leaves
    # (between two starts of orvel), and a client that connects meanwhile
    # waits for ever for the server's answer.
    _xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x1024x24", "-nolisten",
                              "tcp", "-noreset"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as f:
        number = f.readline().strip()
    if not number:
        _skip = "Xvfb did not start"
        return
    _display = ":" + number
    # The display number comes a moment before the server takes clients.
    env = dict(os.environ, DISPLAY=_display)
    if not until(lambda: subprocess.run(["xwininfo", "-root"], env=env, capture_output=True, timeout=20).returncode == 0, 10):
        _skip = "Xvfb takes no clients"


def tearDownModule():
    if _xvfb:
        _xvfb.terminate()
        _xvfb.wait(10)


def until(predicate, timeout=120.0, step=0.05):
    """Waits for what must come; the timeout only ends a test that fails,
    so it is generous enough for a loaded machine."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


def port_open(port):
    with socket.socket() as s:
        s.settimeout(0.5)
        return s.connect_ex(("127.0.0.1", port)) == 0


class OrvelTest(unittest.TestCase):
    def setUp(self):
        if _skip:
            self.skipTest(_skip)
        self.root = tempfile.mkdtemp(prefix="orvel-e2e-")
        self.home = os.path.join(self.root, "home")
        self.app = os.path.join(self.root, "app") + "/"
        self.spool = self.app + "spool/"
        os.makedirs(self.home)
        # Installed as scripts/run installs it.
        self.install_spool()
        self.env = dict(os.environ, HOME=self.home, MYAPPDIR=self.app, DISPLAY=_display, NO_AT_BRIDGE="1")
        self.env.pop("ORVEL_ARTIFACTS", None)
        self.procs = []

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait(10)
        shutil.rmtree(self.root, ignore_errors=True)

    def install_spool(self):
        """The spool as scripts/run installs it."""
        shutil.rmtree(self.spool, ignore_errors=True)
        subprocess.run([os.path.join(SOURCE, "scripts", "install-spool"), self.spool], check=True, timeout=60)
        # The mail client's settings file is written at the first start; a
        # spool without it makes that start report it missing in a box.
        open(self.spool + "scribe.ini", "w").close()

    def lay_out_case(self, passwords, users, settings, ini=b""):
        """A fresh spool and home for one case of a table: no instance left
        from the case before, the passwords and users files and the
        settings file as given, ini appended to the installed mail-server
        ini file."""
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait(10)
        self.install_spool()
        for name in os.listdir(self.home):
            os.unlink(os.path.join(self.home, name))
        for name, data in (("passwd.ini", passwords), ("users.ini", users)):
            with open(self.spool + name, "wb") as f:
                f.write(data)
        with open(self.spool + "Orvel.Ini", "ab") as f:
            f.write(ini)
        with open(os.path.join(self.home, ".TLQ Orvel"), "wb") as f:
            f.write(settings)

    def local_mail_arrives_and_everyone_logs_in(self, to, logins, mails):
        """Sends one mail to the local user to over SMTP; each user of
        logins (name, password) logs in over POP3, and to's maildrop holds
        mails messages."""
        import poplib
        import smtplib
        with smtplib.SMTP("127.0.0.1", 2500, timeout=30) as smtp:
            smtp.sendmail("crew@orvelmail.example", [to + "@orvelmail.example"], b"Subject: local\r\n\r\nhello\r\n")
        for user, password in logins:
            pop = poplib.POP3("127.0.0.1", 1100, timeout=20)
            pop.user(user)
            pop.pass_(password)
            if user == to:
                self.assertEqual(pop.stat()[0], mails, user)
            pop.quit()

    # --- driving orvel

    def start_serving(self, box, screenshot=None):
        """Starts orvel with nobody at the screen but this test. Both
        servers listen whether or not a start-up box waits. box: the start
        shows a start-up box, which is answered; otherwise it shows none.
        Returns once both servers listen and the box is answered or was
        never shown."""
        p = self.start()
        self.assertTrue(until(lambda: port_open(1100) and port_open(2500)),
                        "local servers not listening\n" + self.what_orvel_wrote())
        if box:
            self.assertTrue(until(lambda: self.shown_windows("Message")),
                            "no start-up box\n" + self.what_orvel_wrote())
            if screenshot:
                self.screenshot(screenshot)
            self.answer_boxes()
        else:
            self.served_what_the_start_queued()
            self.assertEqual(self.shown_windows("Message"), [], "a box at the next start\n" + self.what_orvel_wrote())
        return p

    def start(self, *args):
        # What orvel writes to its standard streams (the log once its window
        # is gone) is kept beside the test's files.
        with open(os.path.join(self.root, "orvel-%d.out" % len(self.procs)), "wb") as out:
            p = subprocess.Popen([ORVEL] + list(args), env=self.env, cwd=self.root, stdout=out,
                                 stderr=subprocess.STDOUT)
        self.procs.append(p)
        return p

    def start_instance(self, *args, shown=True):
        """Starts the instance; returns once its servers listen (and its
        window shows, unless it starts hidden)."""
        p = self.start(*args)
        self.assertTrue(until(lambda: port_open(1100) and port_open(2500)),
                        "local servers not listening\n" + self.what_orvel_wrote())
        if shown:
            self.assertTrue(until(lambda: self.map_state(TITLE) == "IsViewable"), "no main window")
        return p

    def what_orvel_wrote(self):
        """Its standard streams and the servers' logs, for a failure message."""
        parts = []
        for name in sorted(os.listdir(self.root)):
            if name.startswith("orvel-") and name.endswith(".out"):
                parts.append((name, os.path.join(self.root, name)))
        for log in ("pop3.log", "smtp.log", "orvel.log"):
            parts.append((log, self.spool + log))
        text = ""
        for name, path in parts:
            if os.path.exists(path):
                text += "--- %s\n%s\n" % (name, self.read(path)[-4000:].decode("latin-1"))
        return text

    def send(self, *word):
        """A second start with the word; its exit status."""
        p = self.start(*word)
        return p.wait(120)

    def write_settings(self, text):
        with open(os.path.join(self.home, ".TLQ Orvel"), "w") as f:
            f.write(text)

    # --- looking at the display

    def windows(self, name):
        out = subprocess.run(["xwininfo", "-root", "-tree"], env=self.env, capture_output=True, text=True, timeout=120).stdout
        return [line for line in out.splitlines() if '"%s"' % name in line and "orvel" in line]

    def map_state(self, name):
        r = subprocess.run(["xwininfo", "-name", name], env=self.env, capture_output=True, text=True, timeout=120)
        m = re.search(r"Map State: (\w+)", r.stdout)
        return m.group(1) if m else None

    def screenshot(self, name):
        os.makedirs(ARTIFACTS, exist_ok=True)
        path = os.path.join(ARTIFACTS, name)
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True, timeout=60)
        return path

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def assert_ended_in_order(self, p):
        self.assertEqual(p.wait(120), 0)
        # Both servers were stopped, not killed with the process.
        for log in ("pop3.log", "smtp.log"):
            self.assertIn(b"Server process terminated.", self.read(self.spool + log), log)
        self.assertFalse(port_open(1100))
        self.assertFalse(port_open(2500))
        # The channel and the lock are released.
        self.assertFalse(os.path.exists(os.path.join(self.home, ".orvel-3021")))
        self.assertFalse(os.path.exists(os.path.join(self.home, "3021")))

    # --- the tests

    def test_starts_shows_its_window_and_answers_a_second_start(self):
        p = self.start_instance()
        # The channel is a socket only this user can open.
        st = os.stat(os.path.join(self.home, ".orvel-3021"))
        self.assertEqual(st.st_mode & 0o077, 0)
        # Provisioning ran before the servers: the spool is the mail path.
        self.assertIn(b"MailPath=" + self.spool.encode() + b"\n", self.read(self.spool + "Orvel.Ini"))
        # The dial-control port answers a status poll: no held link, network down.
        self.assertTrue(until(lambda: port_open(3020)), "dial-control port not listening")
        with socket.create_connection(("127.0.0.1", 3020), timeout=10) as s:
            s.sendall(b"status\r\n")
            reply = b""
            while not reply.endswith(b"\r\n"):
                chunk = s.recv(256)
                if not chunk:
                    break
                reply += chunk
        self.assertEqual(reply, b"network down\r\n")
        path = self.screenshot("orvel-main-window.png")
        self.assertGreater(os.path.getsize(path), 0)

        # Hide, show, unknown words: each second start ends at once with 0.
        self.assertEqual(self.send("minimized"), 0)
        self.assertTrue(until(lambda: self.map_state(TITLE) == "IsUnMapped"))
        self.assertEqual(self.send(), 0)
        self.assertTrue(until(lambda: self.map_state(TITLE) == "IsViewable"))
        for word in ("Go", "help", "kill "):
            self.assertEqual(self.send(word), 0)
        self.assertEqual(len(self.windows(TITLE)), 1)
        self.assertIsNone(p.poll())
        # The log monitor creates the transaction log empty; a session would write to it.
        self.assertEqual(self.read(self.spool + "orvel.log"), b"", "an unknown word started a session")

        self.assertEqual(self.send("kill"), 0)
        self.assert_ended_in_order(p)
        # The next start is the instance again.
        self.start_instance()

    def test_minimized_start_keeps_the_window_hidden(self):
        self.start_instance("minimized", shown=False)
        time.sleep(0.5)
        self.assertNotEqual(self.map_state(TITLE), "IsViewable")
        self.assertEqual(self.send(), 0)
        self.assertTrue(until(lambda: self.map_state(TITLE) == "IsViewable"))

    def test_exit_asks_once_and_kill_ends_with_the_question_open(self):
        p = self.start_instance()
        self.assertEqual(self.send("exit"), 0)
        self.assertTrue(until(lambda: len(self.windows(EXIT_CAPTION)) == 1), "no exit question")
        # A second exit while the question is open asks nothing more.
        self.assertEqual(self.send("exit"), 0)
        time.sleep(0.5)
        self.assertEqual(len(self.windows(EXIT_CAPTION)), 1)
        self.screenshot("orvel-exit-question.png")
        # "kill" ends the program, the open question included, in order.
        self.assertEqual(self.send("kill"), 0)
        self.assert_ended_in_order(p)
        # A second "kill" finds no instance: this start becomes one.
        q = self.start_instance()
        self.assertEqual(self.send("kill"), 0)
        self.assert_ended_in_order(q)

    def test_words_taken_while_a_start_up_box_reports_a_damaged_file(self):
        """A text file that does not read as text is reported in a box while
        the program starts, and nothing of it is lost: its bytes are kept
        beside it before the start writes it again from what could be read.
        The instance channel takes words while that box is open: "kill" ends
        the start, "exit" asks its question at once."""
        settings = os.path.join(self.home, ".TLQ Orvel")
        passwords = self.spool + "passwd.ini"
        sound_passwords = self.read(passwords)
        cases = [
            # what, the damaged file, its bytes, the words sent (and the window each brings up)
            ("a NUL byte inside one line of the passwords file", passwords,
             sound_passwords + b"ali=pw\0x\nanna=old\n", [("kill", None)]),
            ("garbage in the settings file", settings, bytes(range(256)) * 16,
             [("exit", EXIT_CAPTION), ("kill", None)]),
        ]
        for what, damaged, data, words in cases:
            with self.subTest(what):
                self.write_settings("[Gateway]\nusername=anna\npassword=secret\n")
                with open(passwords, "wb") as f:
                    f.write(sound_passwords)
                with open(damaged, "wb") as f:
                    f.write(data)
                p = self.start()
                self.assertTrue(until(lambda: self.windows("Message")), "no start-up box\n" + self.what_orvel_wrote())
                self.screenshot("orvel-start-up-box.png")
                for word, window in words:
                    # The word was taken: the second start ends with 0 at once.
                    self.assertEqual(self.send(word), 0, word)
                    if window:
                        self.assertTrue(until(lambda: self.windows(window)), "no %r after %r" % (window, word))
                # The start ends there: no window, no server, the channel and
                # the lock released for the next start.
                self.assertEqual(p.wait(120), 0)
                self.assertIsNone(self.map_state(TITLE))
                self.assertFalse(port_open(1100))
                self.assertFalse(os.path.exists(os.path.join(self.home, ".orvel-3021")))
                self.assertFalse(os.path.exists(os.path.join(self.home, "3021")))
                folder, name = os.path.split(damaged)
                kept = [n for n in os.listdir(folder) if n.startswith(name + ".damaged-")]
                self.assertEqual(len(kept), 1, kept)
                self.assertEqual(self.read(os.path.join(folder, kept[0])), data)
                self.assertNotIn(b"\0", self.read(damaged))
                os.unlink(os.path.join(folder, kept[0]))

    def test_a_start_that_cannot_reach_the_instance_says_so(self):
        self.start_instance()
        os.unlink(os.path.join(self.home, ".orvel-3021"))
        second = self.start("go")
        self.assertTrue(until(lambda: self.windows("3021")), "no box from the second start")
        self.screenshot("orvel-instance-busy.png")
        self.assertIsNone(second.poll())
        second.kill()

    def test_setup_mode_provisions_and_starts_nothing(self):
        program = os.path.join(self.root, "prog")
        os.makedirs(program)
        self.write_settings("[Gateway]\nusername=anna\npassword=secret\nrealname=Anna Berg\n")
        os.makedirs(self.spool + "ppp/peers", exist_ok=True)
        p = self.start("setup", program)
        self.assertTrue(until(lambda: self.windows("Settings")), "setup mode showed nothing")
        self.assertIsNone(self.map_state(TITLE))
        self.assertFalse(port_open(1100))
        self.assertFalse(port_open(2500))
        self.assertIn(b"MailPath=" + self.spool.encode() + b"\n", self.read(self.spool + "Orvel.Ini"))
        self.assertRegex(self.read(self.spool + "passwd.ini"), rb"\[Passwords\]\nPostmaster=[A-Za-z0-9]+\nanna=secret\n")
        self.assertIn(program.encode() + b"/orvel.exe", self.read(self.spool + "scribe.ini"))
        p.terminate()

    def test_go_runs_a_session_against_the_gateway(self):
        gw = fakegateway.FakeGateway({
            "accounts": {"anna": "secret"},
            "mail": {"anna": [{"name": "m0001", "text": "From: far@away.example\nTo: anna@orvelmail.example\n"
                                                        "Subject: hello\n\nfrom the gateway\n"}]},
        }, record_dir=os.path.join(self.root, "record"))
        port = gw.start()
        self.addCleanup(gw.stop)
        self.write_settings("[Gateway]\nusername=anna\npassword=secret\ngateway=127.0.0.1\nxport=%d\n"
                            "[Connection]\nconnection=Network Connection\n" % port)
        queued = self.spool + "OutBox/5F0000000010001SM.Mail"
        with open(queued, "wb") as f:
            f.write(b"To: friend@far.example\nFrom: anna@orvelmail.example\nSubject: out\n\ngoing out\n")

        self.start_instance()
        self.assertEqual(self.send("go"), 0)
        log = self.spool + "orvel.log"
        self.assertTrue(until(lambda: os.path.exists(log) and b"Finished." in self.read(log)),
                        "no session finished")
        text = self.read(log)
        self.assertIn(b"Opening connection to 127.0.0.1", text)
        self.assertNotIn(b"Unknown exception", text)
        # Up: the queued mail reached the gateway and left the queue.
        uploads = gw.uploads
        self.assertEqual(len(uploads), 1)
        self.assertEqual([i["kind"] for i in uploads[0]["items"]], ["mail"])
        self.assertFalse(os.path.exists(queued))
        # Down: the gateway's mail is in anna's mailbox and forgotten there.
        self.assertTrue(until(lambda: gw.forgotten("anna")))
        box = self.spool + "anna/"
        self.assertEqual(os.listdir(box), ["m0001.Mail"])
        self.assertIn(b"from the gateway", self.read(box + "m0001.Mail"))
        self.assertEqual(gw.errors, [])

    def test_main_road_with_a_cut_link(self):
        """A mail from a real SMTP client leaves through the gateway, mail
        from the gateway reaches a real POP3 client byte for byte, and a link
        cut in the middle of a session loses and repeats nothing."""
        import poplib
        import smtplib
        first = (b"From: far@away.example\r\nTo: anna@orvelmail.example\r\nSubject: hello\r\n\r\n"
                 b"from the gateway \xe9\r\n.leading dot\r\n")
        gw = fakegateway.FakeGateway({"accounts": {"anna": "secret"},
                                      "mail": {"anna": [{"name": "m0001", "base64": base64.b64encode(
                                          first.replace(b"\r\n", b"\n")).decode()}]}},
                                     record_dir=os.path.join(self.root, "record"))
        port = gw.start()
        self.addCleanup(gw.stop)
        self.write_settings("[Gateway]\nusername=anna\npassword=secret\ngateway=127.0.0.1\nxport=%d\n"
                            "[Connection]\nconnection=Network Connection\n" % port)
        self.start_instance()
        log = self.spool + "orvel.log"

        def send_mail(subject):
            with smtplib.SMTP("127.0.0.1", 2500, timeout=20) as smtp:
                smtp.sendmail("anna@orvelmail.example", ["friend@far.example"],
                              b"From: anna@orvelmail.example\r\nTo: friend@far.example\r\nSubject: "
                              + subject + b"\r\n\r\ngoing out\r\n")

        def count(text):
            return self.read(log).count(text) if os.path.exists(log) else 0

        def run_session(expect_finished):
            opened = count(b"Opening connection to")
            finished = count(b"Finished.")
            # A "go" that comes while the last session's thread is still
            # ending is ignored, as Start is then: it is given again until a
            # session has started.
            last_go = [0.0]

            def started():
                if count(b"Opening connection to") > opened:
                    return True
                if time.monotonic() - last_go[0] > 2.0:
                    self.assertEqual(self.send("go"), 0)
                    last_go[0] = time.monotonic()
                return False

            self.assertTrue(until(started), "no session started")
            if expect_finished:
                self.assertTrue(until(lambda: count(b"Finished.") > finished), "no session finished")
            self.assertTrue(gw.wait_idle(120))

        send_mail(b"out 1")
        outbox = self.spool + "OutBox/"
        self.assertTrue(until(lambda: [n for n in os.listdir(outbox) if n.endswith(".Mail")]))
        run_session(True)
        sent = [i for u in gw.uploads for i in u["items"]]
        self.assertEqual(len(sent), 1)
        self.assertIn(b"Subject: out 1", sent[0]["data"])
        self.assertFalse([n for n in os.listdir(outbox) if n.endswith(".Mail")])
        pop = poplib.POP3("127.0.0.1", 1100, timeout=20)
        pop.user("anna")
        pop.pass_("secret")
        self.assertEqual(pop.stat()[0], 1)
        self.assertEqual(b"\r\n".join(pop.retr(1)[1]) + b"\r\n", first)
        pop.quit()

        # The second session's link is cut inside its upload; the third
        # finishes the work. Nothing is lost and nothing arrives twice.
        send_mail(b"out 2")
        gw.add_mail("anna", b"From: far@away.example\nTo: anna@orvelmail.example\nSubject: later\n\nsecond\n",
                    "m0002")
        gw.set_faults([{"cut_after_received": 40, "after_command": "xsend"}])
        run_session(False)
        gw.set_faults([])
        self.assertEqual(len(gw.uploads), 1, "the cut upload must not count as received")
        run_session(True)
        self.assertEqual(len(gw.uploads), 2)
        subjects = [line for u in gw.uploads for i in u["items"]
                    for line in i["data"].split(b"\n") if line.startswith(b"Subject: out")]
        self.assertEqual(sorted(subjects), [b"Subject: out 1", b"Subject: out 2"])
        self.assertEqual(sorted(gw.forgotten("anna")), ["m0001", "m0002"])
        box = self.spool + "anna/"
        self.assertEqual(sorted(n for n in os.listdir(box) if n.endswith(".Mail")), ["m0001.Mail", "m0002.Mail"])
        self.assertEqual(gw.errors, [])

    def xdotool(self, *args):
        return subprocess.run(["xdotool"] + list(args), env=self.env, capture_output=True, text=True,
                              timeout=30, check=True).stdout

    def shown_windows(self, title):
        """The ids of the mapped windows with exactly this title."""
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title)], env=self.env,
                           capture_output=True, text=True, timeout=30)
        return r.stdout.split()

    def test_first_set_up_through_the_settings_dialog(self):
        """The identity, its password and the gateway typed into the real
        settings dialog (keystrokes on the display) are what the next session
        logs in with, and what the POP3 server takes from then on."""
        import poplib
        if not shutil.which("xdotool"):
            self.skipTest("xdotool is not installed")
        gw = fakegateway.FakeGateway({"accounts": {"dora": "harbour77"},
                                      "mail": {"dora": [{"name": "m0001", "text": "From: far@away.example\n"
                                                         "To: dora@orvelmail.example\nSubject: hi\n\nwelcome\n"}]}},
                                     record_dir=os.path.join(self.root, "record"))
        port = gw.start()
        self.addCleanup(gw.stop)
        # Before: another identity and a gateway where nothing listens.
        self.write_settings("[Gateway]\nusername=anna\npassword=secret\nrealname=Anna Berg\ngateway=192.0.2.1\n"
                            "xport=23\n[Connection]\nconnection=Network Connection\n")
        os.makedirs(self.spool + "ppp/peers", exist_ok=True)
        self.start_instance()

        self.assertEqual(self.send("setup"), 0)
        self.assertTrue(until(lambda: self.shown_windows("Settings")), "no settings dialog")
        window = self.shown_windows("Settings")[0]
        self.xdotool("windowfocus", "--sync", window)
        # The cursor starts in the first field of the "Gateway" page; each
        # field is cleared and typed in turn, and Return presses OK.
        for i, text in enumerate(["Dora Holm", "Dora@orvelmail.example", "harbour77", "127.0.0.1", str(port)]):
            if i:
                self.xdotool("key", "Tab")
            self.xdotool("key", "ctrl+a", "BackSpace")
            self.xdotool("type", "--delay", "20", text)
        self.screenshot("orvel-settings-typed.png")
        self.xdotool("key", "Return")
        self.assertTrue(until(lambda: not self.shown_windows("Settings")), "the dialog did not close")

        settings = self.read(os.path.join(self.home, ".TLQ Orvel"))
        for line in (b"username=dora", b"password=harbour77", b"realname=Dora Holm", b"gateway=127.0.0.1",
                     b"xport=%d" % port):
            self.assertIn(line + b"\n", settings)
        self.assertRegex(self.read(self.spool + "passwd.ini"), rb"^\[Passwords\]\nPostmaster=[A-Za-z0-9]+\ndora=harbour77\n$")

        # The next session logs in with what was typed.
        self.assertEqual(self.send("go"), 0)
        log = self.spool + "orvel.log"
        self.assertTrue(until(lambda: os.path.exists(log) and b"Finished." in self.read(log), timeout=30),
                        "no session finished")
        logins = gw.logins
        self.assertEqual([(e["user"], e["password"], e["accepted"]) for e in logins][:1],
                         [("dora", "harbour77", True)])
        self.assertTrue(until(lambda: gw.forgotten("dora")))

        # The local POP3 server takes the new identity and its password only.
        pop = poplib.POP3("127.0.0.1", 1100, timeout=20)
        pop.user("dora")
        pop.pass_("harbour77")
        self.assertEqual(pop.stat()[0], 1)
        pop.quit()
        for user, password in (("anna", "secret"), ("dora", "secret")):
            pop = poplib.POP3("127.0.0.1", 1100, timeout=20)
            with self.assertRaises(poplib.error_proto):
                pop.user(user)
                pop.pass_(password)
            pop.close()
        self.assertEqual(gw.errors, [])

    def type_into_settings_and_press_ok(self, texts):
        """Types the texts into the settings dialog's first fields (full
        name, user name, password ...), each cleared first, and presses OK
        with Return; returns once a box shows or the dialog is gone."""
        self.xdotool("windowfocus", "--sync", self.shown_windows("Settings")[0])
        for i, text in enumerate(texts):
            if i:
                self.xdotool("key", "Tab")
            self.xdotool("key", "ctrl+a", "BackSpace")
            self.xdotool("type", "--delay", "20", text)
        self.xdotool("key", "Return")
        self.assertTrue(until(lambda: self.shown_windows("Message") or not self.shown_windows("Settings")))

    def test_setup_for_a_returning_user(self):
        """The settings file was lost and the spool kept: in setup mode the
        user types the name that the passwords file holds for them, and it
        becomes the main identity again with the password typed."""
        if not shutil.which("xdotool"):
            self.skipTest("xdotool is not installed")
        program = os.path.join(self.root, "prog")
        os.makedirs(program)
        with open(self.spool + "passwd.ini", "ab") as f:
            f.write(b"bert=oldpass1\n")
        with open(self.spool + "users.ini", "wb") as f:
            f.write(b"[User]\nCount=2\nUser0=Postmaster\nUser1=bert\n")
        p = self.start("setup", program)
        self.assertTrue(until(lambda: self.shown_windows("Settings")), "setup mode showed nothing")
        self.type_into_settings_and_press_ok(["Bert Berg", "Bert", "newpass1"])
        self.screenshot("orvel-setup-returning-user.png")
        self.assertEqual(self.shown_windows("Message"), [], "OK was refused")
        self.assertEqual(p.wait(120), 0)

        settings = self.read(os.path.join(self.home, ".TLQ Orvel"))
        for line in (b"username=bert", b"password=newpass1", b"realname=Bert Berg"):
            self.assertIn(line + b"\n", settings)
        self.assertRegex(self.read(self.spool + "passwd.ini"),
                         rb"^\[Passwords\]\nPostmaster=[A-Za-z0-9]+\nbert=newpass1\n$")
        self.assertEqual(self.read(self.spool + "users.ini"), b"[User]\nCount=2\nUser0=Postmaster\nUser1=bert\n")
        self.assertIn(b'Pop3Name="bert"\n', self.read(self.spool + "scribe.ini"))

    def answer_boxes(self, caption="Message"):
        """Presses OK in every box with this caption, one at a time, until
        none is left."""
        while True:
            boxes = self.shown_windows(caption)
            if not boxes:
                return
            self.xdotool("windowfocus", "--sync", boxes[0])
            self.xdotool("key", "Return")
            self.assertTrue(until(lambda: boxes[0] not in self.shown_windows(caption)), "the box stayed open")

    def test_a_damaged_settings_file_is_written_again_at_the_next_ok(self):
        """A settings file left with a NUL byte in one line: the start-up
        box says where its bytes are kept, set-up's OK stores the typed
        identity with the keys that could still be read, and the next start
        finds a sound file and shows no box."""
        if not shutil.which("xdotool"):
            self.skipTest("xdotool is not installed")
        program = os.path.join(self.root, "prog")
        os.makedirs(program)
        settings = os.path.join(self.home, ".TLQ Orvel")
        damaged = (b"[Gateway]\nusername=anna\npassword=sec\0ret\nrealname=Anna Berg\n"
                   b"[Mail]\npop3port=1110\nsmtpport=2525\n")
        with open(settings, "wb") as f:
            f.write(damaged)
        p = self.start("setup", program)
        self.assertTrue(until(lambda: self.shown_windows("Message")), "no start-up box\n" + self.what_orvel_wrote())
        kept = [n for n in os.listdir(self.home) if n.startswith(".TLQ Orvel.damaged-")]
        self.assertEqual(len(kept), 1, kept)
        self.assertEqual(self.read(os.path.join(self.home, kept[0])), damaged)
        self.screenshot("orvel-damaged-settings-box.png")
        self.answer_boxes()
        self.assertTrue(until(lambda: self.shown_windows("Settings")), "setup mode showed no dialog")
        self.type_into_settings_and_press_ok(["Dora Holm", "dora", "harbour77"])
        self.assertEqual(self.shown_windows("Message"), [], "OK was refused")
        self.assertEqual(p.wait(120), 0)

        written = self.read(settings)
        self.assertNotIn(b"\0", written)
        for line in (b"username=dora", b"password=harbour77", b"realname=Dora Holm", b"pop3port=1110",
                     b"smtpport=2525"):
            self.assertIn(line + b"\n", written)
        self.assertRegex(self.read(self.spool + "passwd.ini"), rb"\ndora=harbour77\n")

        # The next start: no box before the dialog, nothing more kept aside.
        p = self.start("setup", program)
        self.assertTrue(until(lambda: self.shown_windows("Settings") or self.shown_windows("Message")))
        self.assertEqual(self.shown_windows("Message"), [], "a box at the next start")
        self.assertEqual([n for n in os.listdir(self.home) if ".damaged-" in n], kept)
        p.terminate()

    def test_damaged_user_files_still_let_the_main_identity_log_in(self):
        """The passwords file and the users file left with NUL bytes, or a
        user line edited by hand: once their bytes are kept aside, the start
        provisions the main identity as for sound files, a damaged line costs
        only itself, and every user on a line that could be read logs in by
        POP3."""
        import poplib
        if not shutil.which("xdotool"):
            self.skipTest("xdotool is not installed")
        cases = [
            # what, passwd.ini lines after the installed ones, users.ini (None: as installed),
            # the users file after the start, the users who log in
            ("NUL bytes in both files", b"ali=p\0w1\n" + b"\0" * 64, b"\0" * 32,
             b"[User]\nCount=2\nUser0=Postmaster\nUser1=anna\n", [("anna", "secret")]),
            ("a user line without '=' and a run of NUL bytes",
             b"alice=alicepw1\nbob bobpw2\n" + b"\0" * 16 + b"\ncarol=carolpw3\n", None,
             b"[User]\nCount=4\nUser0=Postmaster\nUser1=alice\nUser2=carol\nUser3=anna\n",
             [("anna", "secret"), ("alice", "alicepw1"), ("carol", "carolpw3")]),
        ]
        for what, lines, users, listed, logins in cases:
            with self.subTest(what):
                self.install_spool()
                passwords = self.read(self.spool + "passwd.ini")
                with open(self.spool + "passwd.ini", "wb") as f:
                    f.write(passwords + lines)
                if users is not None:
                    with open(self.spool + "users.ini", "wb") as f:
                        f.write(users)
                self.write_settings("[Gateway]\nusername=anna\npassword=secret\nrealname=Anna Berg\n")
                p = self.start()
                self.assertTrue(until(lambda: self.shown_windows("Message")),
                                "no start-up box\n" + self.what_orvel_wrote())
                self.answer_boxes()
                self.assertTrue(until(lambda: port_open(1100)), "no POP3 service\n" + self.what_orvel_wrote())
                for name in ("passwd.ini", "users.ini"):
                    kept = [n for n in os.listdir(self.spool) if n.startswith(name + ".damaged-")]
                    self.assertEqual(len(kept), 1 if name == "passwd.ini" or users is not None else 0, name)
                self.assertEqual(self.read(self.spool + "users.ini"), listed)
                for user, password in logins:
                    pop = poplib.POP3("127.0.0.1", 1100, timeout=20)
                    pop.user(user)
                    pop.pass_(password)
                    self.assertEqual(pop.stat()[0], 0)
                    pop.quit()
                self.assertEqual(self.send("kill"), 0)
                self.assertEqual(p.wait(120), 0)

    def test_an_empty_or_damaged_mail_server_ini_file_keeps_the_mail_service(self):
        """Orvel.Ini left empty or all NUL bytes: the names it lacks are the
        installed ones, so once the start-up box is answered both local
        servers serve on their ports and a local mail reaches its user. The
        start writes those names into the file: the next start, unattended,
        shows no box and serves at once."""
        import poplib
        import smtplib
        if not shutil.which("xdotool"):
            self.skipTest("xdotool is not installed")
        for what, data in (("empty", b""), ("all NUL bytes", b"\0" * 1400)):
            with self.subTest(what):
                self.install_spool()
                with open(self.spool + "Orvel.Ini", "wb") as f:
                    f.write(data)
                self.write_settings("[Gateway]\nusername=anna\npassword=secret\nrealname=Anna Berg\n")
                for mails, start in enumerate(("first", "next"), 1):
                    p = self.start_serving(start == "first",
                                           "orvel-mail-server-ini-%s.png" % what.replace(" ", "-"))
                    for log in ("pop3.log", "smtp.log"):
                        self.assertTrue(os.path.isfile(self.spool + log), log)
                    with smtplib.SMTP("127.0.0.1", 2500, timeout=30) as smtp:
                        subject = b"Subject: local %s %s" % (what.encode(), start.encode())
                        smtp.sendmail("crew@orvelmail.example", ["anna@orvelmail.example"],
                                      subject + b"\r\n\r\nhello\r\n")
                    pop = poplib.POP3("127.0.0.1", 1100, timeout=20)
                    pop.user("anna")
                    pop.pass_("secret")
                    self.assertEqual(pop.stat()[0], mails)
                    # Every mail of each start is there, in whatever order.
                    subjects = [line for n in range(1, mails + 1) for line in pop.retr(n)[1]
                                if line.startswith(b"Subject: ")]
                    self.assertIn(subject, subjects)
                    pop.quit()
                    self.assertEqual(self.send("kill"), 0)
                    self.assertEqual(p.wait(120), 0)
                    ini = self.read(self.spool + "Orvel.Ini")
                    for line in (b"Users=users.ini", b"InboxName=OutBox", b"Passwords=passwd.ini",
                                 b"SMTPLog=smtp.log"):
                        self.assertIn(line + b"\n", ini)

    def test_a_box_about_what_a_file_holds_comes_once_and_holds_no_later_start(self):
        """Hand edits around the section headers of the settings, passwords
        and mail-server ini files, and a program restarted with nobody at
        the screen. The first start serves and says what it found in one
        box; once that box is answered, the next start with the same files
        shows none. The
        main identity's entry in the passwords file is never written over
        with what damage to the settings file left, no section given twice
        brings up a window of the toolkit's own, every user of the
        passwords file logs in, and a local mail to a user reaches her
        mailbox rather than the gateway's queue."""
        if not shutil.which("xdotool"):
            self.skipTest("xdotool is not installed")
        # Settings the start leaves as they are (it derives no gateway host
        # and no domain): a damaged line stays in the file.
        gateway = b"[Gateway]\nusername=anna\npassword=secret1\nrealname=Anna Berg\ngateway=gw.orvelmail.example\n"
        mail = b"[Sat]\ndomain=orvelmail.example\n[Mail]\npop3port=1100\nsmtpport=2500\n"
        users = [("anna", "secret1"), ("alice", "alicepw1"), ("bob", "bobpw2")]
        same = lambda text: text
        cases = [
            # what, the settings file, the passwords file made from a sound one, lines after the
            # installed mail-server ini file, the users who log in
            ("the password's '=' lost", gateway.replace(b"password=", b"password ") + mail, same, b"", users),
            ("the [Gateway] header deleted", gateway.replace(b"[Gateway]\n", b"") + mail, same, b"", users),
            ("a [Mail header without its bracket", gateway + mail.replace(b"[Mail]", b"[Mail"), same, b"", users),
            ("a run of NUL bytes in [Mail]", gateway + mail + b"\0" * 24 + b"\nhidewhendone=0\n", same, b"",
             users),
            ("a stray line of words in [Mail]", gateway + mail + b"these are some words\n", same, b"", users),
            ("a key given twice in the settings file", gateway + mail + b"pop3port=1100\n", same, b"", users),
            ("[Mail] given twice", gateway + mail + b"[Misc]\nunits=e\n[Mail]\nhidewhendone=0\n", same, b"",
             users),
            ("a user name with a blank after it", gateway.replace(b"anna\n", b"anna \n") + mail, same, b"", users),
            ("the [Connection] header damaged",
             gateway + b"[Sat]\ndomain=orvelmail.example\n[Conn\0ection]\nusername=dun\npassword=dunpw9\n", same,
             b"", users),
            ("the [Passwords] header lost its bracket", gateway + mail,
             lambda text: text.replace(b"[Passwords]", b"[Passwords"), b"", users),
            ("the [Passwords] header deleted", gateway + mail, lambda text: text.replace(b"[Passwords]\n", b""),
             b"", users),
            ("a user given twice in the passwords file", gateway + mail,
             lambda text: text.replace(b"alice=", b"alice=oldpw\nalice="), b"", users),
            ("[Passwords] given again with a user", gateway + mail,
             lambda text: text + b"[Passwords]\ncarl=carlpw3\n", b"", users + [("carl", "carlpw3")]),
            ("[SMTP] given twice in the mail-server ini file", gateway + mail, same, b"[SMTP]\nRelay=0\n", users),
        ]
        for what, settings, passwords, ini, logins in cases:
            with self.subTest(what):
                # The spool as an earlier start left it for anna, alice and bob.
                installed = self.read(os.path.join(SOURCE, "dist", "spool", "passwd.ini"))
                self.lay_out_case(passwords(installed + b"anna=secret1\nalice=alicepw1\nbob=bobpw2\n"),
                                  b"[User]\nCount=4\nUser0=Postmaster\nUser1=anna\nUser2=alice\nUser3=bob\n",
                                  settings, ini)
                for mails, start in enumerate(("first", "next"), 1):
                    p = self.start_serving(start == "first")
                    self.assertTrue(until(lambda: self.map_state(TITLE) == "IsViewable"), "no main window")
                    self.assertIn(b"\nanna=secret1\n", self.read(self.spool + "passwd.ini"))
                    self.local_mail_arrives_and_everyone_logs_in("alice", logins, mails)
                    self.assertEqual(self.send("kill"), 0)
                    self.assertEqual(p.wait(120), 0)

    def test_the_identity_and_every_user_stay_over_three_starts(self):
        """Hand edits and power-loss damage of the settings and passwords
        files, and a program restarted three times with nobody at the
        screen. A default that a start stores is never read back at a later
        start as the password the user gave, and a header of the passwords
        file that names another section loses nobody: anna's entry stays as
        she gave it, every user logs in, and a local mail to carol reaches
        her mailbox rather than the gateway's queue."""
        if not shutil.which("xdotool"):
            self.skipTest("xdotool is not installed")
        sat = b"[Sat]\ndomain=orvelmail.example\n"
        gateway = b"[Gateway]\nrealname=Anna Berg\nusername=anna\npassword=secret1\ngateway=gw.orvelmail.example\n"
        entries = b"Postmaster=\nanna=secret1\nalice=alicepw1\ncarol=carolpw3\n"
        logins = [("anna", "secret1"), ("alice", "alicepw1"), ("carol", "carolpw3")]
        cases = [
            # what, the settings file, the passwords file, whether the first start has a box
            ("the password's and the gateway host's '=' lost",
             gateway.replace(b"password=", b"password ").replace(b"gateway=", b"gateway ") + sat,
             b"[Passwords]\n" + entries, True),
            ("a line of NUL bytes between the user name and the password",
             gateway.replace(b"password=", b"\0" * 24 + b"\npassword=") + sat, b"[Passwords]\n" + entries, True),
            ("no password and no gateway host given", b"[Gateway]\nrealname=Anna Berg\nusername=anna\n" + sat,
             b"[Passwords]\n" + entries, False),
            ("the passwords file's header reads [Password]", gateway + sat, b"[Password]\n" + entries, True),
            ("the passwords file's header reads [Passwords ]", gateway + sat, b"[Passwords ]\n" + entries, True),
            ("the passwords file's header reads [ Passwords]", gateway + sat, b"[ Passwords]\n" + entries, True),
        ]
        for what, settings, passwords, box in cases:
            with self.subTest(what):
                self.lay_out_case(passwords,
                                  b"[User]\nCount=4\nUser0=Postmaster\nUser1=anna\nUser2=alice\nUser3=carol\n",
                                  settings)
                for start in (1, 2, 3):
                    p = self.start_serving(box and start == 1)
                    self.assertIn(b"\nanna=secret1\n", self.read(self.spool + "passwd.ini"), start)
                    self.local_mail_arrives_and_everyone_logs_in("carol", logins, start)
                    self.assertEqual(os.listdir(self.spool + "OutBox"), [], start)
                    self.assertEqual(self.send("kill"), 0)
                    self.assertEqual(p.wait(120), 0)

    def test_held_link_commands(self):
        gw = fakegateway.FakeGateway({"accounts": {"anna": "secret"}}, record_dir=os.path.join(self.root, "record"))
        port = gw.start()
        self.addCleanup(gw.stop)
        self.write_settings("[Gateway]\nusername=anna\npassword=secret\ngateway=127.0.0.1\nxport=%d\n"
                            "[Connection]\nconnection=Network Connection\n" % port)
        p = self.start_instance()
        self.assertEqual(self.send("dialup"), 0)
        self.assertTrue(until(lambda: gw.logins), "no login")
        self.assertEqual(gw.logins[0]["user"], "anna")
        self.assertTrue(until(lambda: self.windows("Message")), "no Dialing box")
        # The box does not block the channel.
        self.assertEqual(self.send("status"), 0)
        self.assertTrue(until(lambda: len(self.windows("Message")) == 2), "no status box")
        self.assertEqual(self.send("hangup"), 0)
        transcript = os.path.join(self.root, "record", "conn-0001.txt")
        self.assertTrue(until(lambda: b"C> BYE" in self.read(transcript)), "no BYE")
        self.screenshot("orvel-held-link.png")
        # Both boxes are still open: "kill" closes them and ends in order.
        self.assertEqual(self.send("kill"), 0)
        self.assert_ended_in_order(p)

    def served_what_the_start_queued(self):
        """Returns once the running instance has served what its start left
        for its event loop (the start-up box among it): words are served in
        the order they come, after that. One word hides the window and
        another shows it again."""
        self.assertEqual(self.send("minimized"), 0)
        self.assertTrue(until(lambda: self.map_state(TITLE) == "IsUnMapped"), "the window was not hidden")
        self.assertEqual(self.send(), 0)
        self.assertTrue(until(lambda: self.map_state(TITLE) == "IsViewable"), "the window was not shown again")

    def test_the_mail_service_runs_while_a_start_up_box_waits(self):
        """Damage that brings up a start-up box (a user given twice in the
        passwords file, a stray line of words in the settings file), found
        at a start that nobody watches: POP3 and SMTP serve while the box
        waits. A program ended with its box unanswered shows that box again
        at its next start, which serves all the same; once the box is
        answered, the next start shows none."""
        if not shutil.which("xdotool"):
            self.skipTest("xdotool is not installed")
        # Settings the start leaves as they are: the stray line stays.
        self.lay_out_case(self.read(self.spool + "passwd.ini") + b"anna=secret1\nalice=oldpw\nalice=alicepw1\n",
                          b"[User]\nCount=3\nUser0=Postmaster\nUser1=anna\nUser2=alice\n",
                          b"[Gateway]\nusername=anna\npassword=secret1\nrealname=Anna Berg\ngateway=gw.orvelmail.example\n"
                          b"[Sat]\ndomain=orvelmail.example\n[Mail]\npop3port=1100\nsmtpport=2500\nthese are some words\n")
        said = os.path.join(self.home, ".TLQ Orvel.said")
        # One start after the other: each needs what the one before left.
        for mails, start in enumerate(("ended with its box open", "its box answered", "after the answer"), 1):
            p = self.start()
            self.assertTrue(until(lambda: port_open(1100) and port_open(2500)),
                            "%s: local servers not listening\n%s" % (start, self.what_orvel_wrote()))
            box = start != "after the answer"
            if box:
                self.assertTrue(until(lambda: self.shown_windows("Message")),
                                "%s: no start-up box\n%s" % (start, self.what_orvel_wrote()))
            else:
                self.served_what_the_start_queued()
            boxes = self.shown_windows("Message")
            self.assertEqual(len(boxes), 1 if box else 0, start)
            self.local_mail_arrives_and_everyone_logs_in("alice", [("alice", "alicepw1")], mails)
            if mails == 1:
                self.screenshot("orvel-serving-while-the-start-up-box-waits.png")
            # The box waited all along.
            self.assertEqual(self.shown_windows("Message"), boxes, start)
            if start == "its box answered":
                self.answer_boxes()
            self.assertEqual(self.send("kill"), 0)
            self.assert_ended_in_order(p)
            if start == "its box answered":
                # What it said is remembered, for the user alone.
                self.assertEqual(os.stat(said).st_mode & 0o777, 0o600)

    def test_a_box_nobody_answered_comes_again_after_its_start_mended_what_it_said(self):
        """A user given twice in the passwords file: the start that finds it
        says which password it kept in its box and writes the file again
        with the user once. Ended by a signal before anyone answers, the
        program has told nobody: the next start, which finds a sound file,
        shows that box again. Once it is answered, no start shows it."""
        if not shutil.which("xdotool"):
            self.skipTest("xdotool is not installed")
        self.lay_out_case(self.read(self.spool + "passwd.ini") + b"anna=secret1\nalice=alice7\nalice=alice8\n",
                          b"[User]\nCount=3\nUser0=Postmaster\nUser1=anna\nUser2=alice\n",
                          b"[Gateway]\nusername=anna\npassword=secret1\nrealname=Anna Berg\n"
                          b"gateway=gw.orvelmail.example\n[Sat]\ndomain=orvelmail.example\n")
        kept = os.path.join(self.home, ".TLQ Orvel.said.unanswered")

        p = self.start()
        self.assertTrue(until(lambda: port_open(1100) and port_open(2500) and self.shown_windows("Message")),
                        "no start-up box\n" + self.what_orvel_wrote())
        passwords = self.read(self.spool + "passwd.ini")
        self.assertNotIn(b"alice=alice7", passwords)
        self.assertIn(b"\nalice=alice8\n", passwords)
        p.send_signal(signal.SIGTERM)
        self.assertEqual(p.wait(120), -signal.SIGTERM)
        self.assertIn(b"alice on lines", self.read(kept))
        self.assertEqual(os.stat(kept).st_mode & 0o777, 0o600)

        # The file is sound now, and the box comes all the same.
        p = self.start_serving(True, "orvel-unanswered-box-again.png")
        self.assertFalse(os.path.exists(kept))
        self.local_mail_arrives_and_everyone_logs_in("alice", [("alice", "alice8")], 1)
        self.assertEqual(self.send("kill"), 0)
        self.assertEqual(p.wait(120), 0)

        p = self.start_serving(False)
        self.assertEqual(self.send("kill"), 0)
        self.assert_ended_in_order(p)

    def test_a_toolkit_check_that_fails_at_the_start_is_logged_and_the_start_goes_on(self):
        """A check of the toolkit that fails while the program starts, made
        to fail here by a library loaded into orvel that fails one where the
        start sets its environment back (the first thing it does): a line on
        standard error with the check's place, no window, and the start goes
        on to serve."""
        compiler = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
        if not compiler:
            self.skipTest("no C compiler")
        source = os.path.join(self.root, "failcheck.c")
        library = os.path.join(self.root, "failcheck.so")
        with open(source, "w") as f:
            f.write(r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>

int unsetenv(const char *name) {
    static int failed;
    int (*real)(const char *) = (int (*)(const char *))dlsym(RTLD_NEXT, "unsetenv");
    if (!failed && strcmp(name, "GDK_GL") == 0) {
        failed = 1;
        /* wxOnAssert(file, line, func, cond, msg): what a failed wxASSERT calls. */
        void (*on_assert)(const char *, int, const char *, const char *, const char *) =
            (void (*)(const char *, int, const char *, const char *, const char *))dlsym(
                RTLD_DEFAULT, "_Z10wxOnAssertPKciS0_S0_S0_");
        if (on_assert)
            on_assert("failcheck.c", 42, "unsetenv", "GDK_GL", "made to fail from outside");
    }
    return real(name);
}
""")
        subprocess.run([compiler, "-shared", "-fPIC", "-o", library, source, "-ldl"], check=True, timeout=120)
        # orvel sets GDK_GL for the toolkit and takes it away again.
        self.env.pop("GDK_GL", None)
        self.env["LD_PRELOAD"] = library
        try:
            p = self.start()
        finally:
            del self.env["LD_PRELOAD"]
        self.assertTrue(until(lambda: port_open(1100) and port_open(2500)),
                        "local servers not listening\n" + self.what_orvel_wrote())
        self.assertTrue(until(lambda: self.map_state(TITLE) == "IsViewable"), "no main window")
        self.served_what_the_start_queued()
        self.assertEqual(self.shown_windows("Message"), [])
        self.assertIn(b"A check of the toolkit failed at failcheck.c(42) in unsetenv(): GDK_GL - made to fail from "
                      b"outside. The program goes on.\n", self.read(os.path.join(self.root, "orvel-0.out")))
        self.assertEqual(self.send("kill"), 0)
        self.assert_ended_in_order(p)


if __name__ == "__main__":
    unittest.main()
