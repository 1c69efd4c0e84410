#!/usr/bin/env python3
"""Start-up time and idle cost of the orvel program (prints figures; no test).

    python3 bench/startup_bench.py [--build build] [--runs 5] [--seconds 60]

Measures, on an X display of its own (Xvfb) and with a fresh HOME and
application directory (a copy of dist/spool):
  - start-up: from the program's start to its main window being mapped,
    over several runs (each ended with the instance command "kill");
  - idle: the CPU time the program uses while it sits idle for --seconds
    (every poller it runs included), as a percentage of one core, and its
    resident memory (largest sample, one per second).
As root it runs in a private network namespace, so the local servers' fixed
ports cannot clash with anything on the machine.
Aims: window shown in under 1 s, idle CPU under 0.5 % of one core, resident
memory under 80 MB.
"""

import argparse
import ctypes
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
TITLE = "Orvel - Orvel Communications Edition"
CLONE_NEWNET = 0x40000000


def mapped(env):
    r = subprocess.run(["xwininfo", "-name", TITLE], env=env, capture_output=True, text=True)
    return "Map State: IsViewable" in r.stdout


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks  # utime + stime


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        m = re.search(r"VmRSS:\s+(\d+) kB", f.read())
    return int(m.group(1)) if m else 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(SOURCE, "build"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--seconds", type=int, default=60)
    args = ap.parse_args()
    orvel = os.path.join(os.path.abspath(args.build), "shell", "orvel")
    if not os.path.exists(orvel):
        sys.exit("orvel is not built: " + orvel)

    if os.geteuid() == 0 and ctypes.CDLL(None).unshare(CLONE_NEWNET) == 0:
        subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
        where = "private network namespace"
    else:
        where = "host network (ports 1100/2500 must be free)"

    rfd, wfd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
                            pass_fds=(wfd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(wfd)
    with os.fdopen(rfd) as f:
        display = ":" + f.readline().strip()
    # The display number comes a moment before the server takes clients.
    for _ in range(200):
        if subprocess.run(["xwininfo", "-root"], env=dict(os.environ, DISPLAY=display),
                          capture_output=True).returncode == 0:
            break
        time.sleep(0.05)

    root = tempfile.mkdtemp(prefix="orvel-bench-")
    try:
        home = os.path.join(root, "home")
        app = os.path.join(root, "app") + "/"
        os.makedirs(home)
        shutil.copytree(os.path.join(SOURCE, "dist", "spool"), app + "spool")
        open(app + "spool/scribe.ini", "w").close()
        env = dict(os.environ, HOME=home, MYAPPDIR=app, DISPLAY=display, NO_AT_BRIDGE="1")

        def start(*words):
            return subprocess.Popen([orvel] + list(words), env=env, cwd=root, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE)

        times = []
        for _ in range(args.runs):
            t0 = time.monotonic()
            p = start()
            while not mapped(env):
                if p.poll() is not None:
                    sys.exit("orvel ended during start-up (status %s): %s" % (p.returncode, p.stderr.read().decode()))
                time.sleep(0.005)
            times.append(time.monotonic() - t0)
            start("kill").wait(20)
            p.wait(30)

        p = start()
        while not mapped(env):
            time.sleep(0.01)
        time.sleep(2)  # let start-up work settle
        cpu0, t0 = cpu_seconds(p.pid), time.monotonic()
        peak = 0
        while time.monotonic() - t0 < args.seconds:
            peak = max(peak, rss_kb(p.pid))
            time.sleep(1)
        cpu = cpu_seconds(p.pid) - cpu0
        wall = time.monotonic() - t0
        start("kill").wait(20)
        p.wait(30)
    finally:
        xvfb.terminate()
        xvfb.wait(10)
        shutil.rmtree(root, ignore_errors=True)

    print("orvel start-up and idle cost (%s, Xvfb, fresh spool)" % where)
    print("  window shown after start: min %.3f s, median %.3f s, max %.3f s (%d runs; aim < 1 s)"
          % (min(times), statistics.median(times), max(times), len(times)))
    print("  idle for %.0f s: CPU %.3f s = %.3f %% of one core (aim < 0.5 %%)" % (wall, cpu, 100.0 * cpu / wall))
    print("  resident memory: %.1f MB at most (aim < 80 MB)" % (peak / 1024.0))


if __name__ == "__main__":
    main()
