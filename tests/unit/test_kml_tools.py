"""KML exports read back by the real tools: xmllint must accept the document
and gpsbabel must find every vessel's track and every fix, with the names
(escaped and transcoded from the report's Latin-1) and the coordinates the
report holds."""

import os
import random
import shlex
import shutil
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

BUILD = os.environ.get("ORVEL_BUILD_DIR", "")
SOURCE = os.environ.get("ORVEL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
PROGRAM = os.path.join(BUILD, "tests", "kml_export_main")
# A cross build's programs run through its emulator.
EMULATOR = shlex.split(os.environ.get("ORVEL_TEST_EMULATOR", ""))
GPX = "{http://www.topografix.com/GPX/1/0}"

# Names with markup characters and Latin-1 letters, 11 bytes at most.
NAMES = ["Sea Wolf", "R&D <1>", "\u00c6gir", "Se\u00f1ora", "a>b", "B", "b", "Z\u00fcrich",
         "Q&&Q", "<<>>", "Tern", "Gull", "Petrel", "Skua", "Puffin", "Gannet", "Eider",
         "Loon", "Grebe", "Fulmar"]


def f32(value):
    return struct.unpack("f", struct.pack("f", value))[0]


class Fix:
    def __init__(self, rng, name, seq):
        self.name = name
        self.seq = seq
        self.day, self.month, self.year = rng.randint(1, 28), rng.randint(1, 12), rng.randint(2005, 2012)
        self.hour, self.minute = rng.randint(0, 23), rng.randint(0, 59)
        self.latd, self.latm, self.lath = rng.randint(0, 89), rng.randint(0, 59), rng.choice("NS")
        self.lond, self.lonm, self.lonh = rng.randint(0, 179), rng.randint(0, 59), rng.choice("EW")
        self.cog, self.sog = rng.randint(0, 359), rng.randint(0, 200) / 10

    def line(self):
        text = "%6d|%-12s|%02d/%02d/%04d|%02d%02d|%02d %02d %s %03d %02d %s|%03d|%4.1f|\n" % (
            self.seq, self.name, self.day, self.month, self.year, self.hour, self.minute,
            self.latd, self.latm, self.lath, self.lond, self.lonm, self.lonh, self.cog, self.sog)
        return text.encode("latin-1")

    def key(self):
        return (self.name.encode("latin-1"), self.year, self.month, self.day, self.hour, self.minute)

    def lat(self):
        value = f32(self.latd + self.latm / 60)
        return -value if self.lath == "S" else value

    def lon(self):
        value = f32(self.lond + self.lonm / 60)
        return -value if self.lonh == "W" else value

    def mark_name(self):
        return "%s on %04d-%02d-%02d %02d:%02d:00" % (
            self.name, self.year, self.month, self.day, self.hour, self.minute)


# Lines of a report that are not fixes.
NOT_FIXES = [
    b"-" * 53 + b"\n",                                               # 54 with its line feed
    b"     0|Ghost       |01/01/2009|1200|10 00 N 010 00 E|000| 0.0|\n",  # sequence 0
    b"    -4|Ghost       |01/01/2009|1200|10 00 N 010 00 E|000| 0.0|\n",  # negative
    b"     x|Ghost       |01/01/2009|1200|10 00 N 010 00 E|000| 0.0|\n",  # no number
    b"     5|Ghost       ||1200|10 00 N 010 00 E|000| 0.0 and padding\n",  # a field short
    b"\n",
]


def make_report(rng, names, fixes_per_vessel=(1, 4)):
    fixes = []
    seq = 1
    for name in names:
        for _ in range(rng.randint(*fixes_per_vessel)):
            fixes.append(Fix(rng, name, seq))
            seq += 1
    # Unique times per vessel, so the expected order is the only order.
    seen = set()
    fixes = [f for f in fixes if not (f.key() in seen or seen.add(f.key()))]
    lines = [f.line() for f in fixes] + NOT_FIXES
    rng.shuffle(lines)
    return b"EXTENDED YOTREPS\n" + b"".join(lines), fixes


def run(args, **kw):
    return subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False, **kw)


class KmlReadByRealTools(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(PROGRAM):
            raise AssertionError("%s is not built (ORVEL_BUILD_DIR=%r)" % (PROGRAM, BUILD))
        for tool in ("xmllint", "gpsbabel"):
            if not shutil.which(tool):
                raise AssertionError("%s is not installed (scripts/setup installs it)" % tool)

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.dir)

    def export(self, report_bytes, *extra):
        report = os.path.join(self.dir, "Report.trk")
        out = os.path.join(self.dir, "Report.kml")
        with open(report, "wb") as f:
            f.write(report_bytes)
        result = run(EMULATOR + [PROGRAM, report, out] + list(extra))
        self.assertEqual(result.returncode, 0, result.stderr)
        return report, out, int(result.stderr)

    def check_with_tools(self, kml, fixes):
        lint = run(["xmllint", "--noout", kml])
        self.assertEqual(lint.returncode, 0, lint.stderr.decode(errors="replace"))
        root = ET.parse(kml).getroot()
        self.assertEqual(root.tag, "{http://earth.google.com/kml/2.1}kml")

        babel = run(["gpsbabel", "-i", "kml", "-f", kml, "-o", "gpx", "-F", "-"])
        self.assertEqual(babel.returncode, 0, babel.stderr.decode(errors="replace"))
        gpx = ET.fromstring(babel.stdout)

        expected = {}
        for fix in sorted(fixes, key=Fix.key):
            expected.setdefault(fix.name, []).append(fix)
        order = sorted(expected, key=lambda n: n.encode("latin-1"))

        tracks = gpx.findall(GPX + "trk")
        self.assertEqual([t.findtext(GPX + "name") for t in tracks], [n + " Track" for n in order])
        for track, name in zip(tracks, order):
            points = [(float(p.get("lat")), float(p.get("lon"))) for p in track.iter(GPX + "trkpt")]
            want = [(f.lat(), f.lon()) for f in expected[name]]
            self.assertEqual(len(points), len(want), name)
            for got, exp in zip(points, want):
                self.assertAlmostEqual(got[0], exp[0], delta=2e-6, msg=name)
                self.assertAlmostEqual(got[1], exp[1], delta=2e-6, msg=name)

        marks = {w.findtext(GPX + "name"): w for w in gpx.findall(GPX + "wpt")}
        self.assertEqual(sorted(marks), sorted(f.mark_name() for f in fixes))
        for fix in fixes:
            mark = marks[fix.mark_name()]
            self.assertAlmostEqual(float(mark.get("lat")), fix.lat(), delta=2e-6)
            self.assertAlmostEqual(float(mark.get("lon")), fix.lon(), delta=2e-6)
            self.assertTrue(mark.findtext(GPX + "desc").endswith(
                "COG: %03d SOG: %.1f" % (fix.cog, fix.sog)), fix.mark_name())

    def test_many_vessels_with_markup_and_latin1_names(self):
        # 20 vessels: the colour rows wrap after 16.
        report, fixes = make_report(random.Random(7), NAMES)
        _, kml, count = self.export(report)
        self.assertEqual(count, len(fixes))
        self.check_with_tools(kml, fixes)
        with open(kml, "rb") as f:
            text = f.read().decode("utf-8")
        colours = [c.text for c in ET.fromstring(text.encode()).iter("{http://earth.google.com/kml/2.1}color")]
        self.assertEqual(len(colours), 20)
        self.assertEqual(colours[16:], colours[:4])
        self.assertEqual(len(set(colours[:16])), 16)

    def test_several_vessels_one_fix_each_and_many_fixes(self):
        rng = random.Random(11)
        report, fixes = make_report(rng, ["Solo", "Duo", "Trio"], (1, 1))
        _, kml, count = self.export(report)
        self.assertEqual(count, 3)
        self.check_with_tools(kml, fixes)
        report, fixes = make_report(rng, ["Long Haul", "Sea Wolf"], (150, 200))
        _, kml, count = self.export(report)
        self.assertEqual(count, len(fixes))
        self.check_with_tools(kml, fixes)

    def test_name_filter_and_standard_output(self):
        report, fixes = make_report(random.Random(3), ["Sea Wolf", "Sea Lion", "Osea", "sea"])
        path, kml, count = self.export(report, "Sea")
        wanted = [f for f in fixes if f.name.startswith("Sea")]
        self.assertEqual(count, len(wanted))
        self.check_with_tools(kml, wanted)
        to_stdout = run(EMULATOR + [PROGRAM, path, "-", "Sea"])
        self.assertEqual(to_stdout.returncode, 0, to_stdout.stderr)
        with open(kml, "rb") as f:
            self.assertEqual(to_stdout.stdout, f.read())

    def test_golden_report_reads_back(self):
        with open(os.path.join(SOURCE, "tests", "fixtures", "tracking", "small.trk"), "rb") as f:
            _, kml, count = self.export(f.read())
        self.assertEqual(count, 3)
        lint = run(["xmllint", "--noout", kml])
        self.assertEqual(lint.returncode, 0, lint.stderr)
        babel = run(["gpsbabel", "-i", "kml", "-f", kml, "-o", "gpx", "-F", "-"])
        gpx = ET.fromstring(babel.stdout)
        self.assertEqual([t.findtext(GPX + "name") for t in gpx.findall(GPX + "trk")],
                         ["Ma\u00efa & <Co> Track", "Sea Wolf Track"])
        self.assertEqual(len(gpx.findall(GPX + "wpt")), 3)


if __name__ == "__main__":
    unittest.main()
