"""The data files are the same whichever build wrote them: orvel_datafiles of
this build and of the peer build (ORVEL_PEER_BUILD_DIR: for the 32-bit build
the 64-bit one, otherwise this build itself) each write every binary data
file and a bzip2 container, each reads what the other wrote, and both write
the same bytes."""

import filecmp
import os
import shlex
import shutil
import subprocess
import tempfile
import unittest

BUILD = os.environ.get("ORVEL_BUILD_DIR", "")
PEER = os.environ.get("ORVEL_PEER_BUILD_DIR") or BUILD
# This build's programs run through its emulator when it is a cross build;
# the peer build is the machine's own.
EMULATOR = shlex.split(os.environ.get("ORVEL_TEST_EMULATOR", ""))
FILES = ["sample.arc", "client.x.map", "xfile.dat", "xmailbot.dat", "xsubacc.dat", "container.bz2"]


def tool(build):
    return os.path.join(build, "tests", "orvel_datafiles")


class CrossBuildFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for build in (BUILD, PEER):
            if not os.path.exists(tool(build)):
                raise AssertionError("%s is not built" % tool(build))
        cls.root = tempfile.mkdtemp()
        cls.mine = os.path.join(cls.root, "mine")
        cls.peers = os.path.join(cls.root, "peers")
        for d in (cls.mine, cls.peers):
            os.mkdir(d)
        cls.run_tool(EMULATOR + [tool(BUILD)], "write", cls.mine)
        cls.run_tool([tool(PEER)], "write", cls.peers)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root)

    @staticmethod
    def run_tool(command, verb, directory):
        r = subprocess.run(command + [verb, directory], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=600)
        if r.returncode != 0:
            raise AssertionError("%s %s %s: exit %d\n%s%s" % (command[-1], verb, directory, r.returncode,
                                                                r.stdout.decode("latin-1"),
                                                                r.stderr.decode("latin-1")))

    def test_each_build_reads_what_the_other_wrote(self):
        self.run_tool([tool(PEER)], "check", self.mine)
        self.run_tool(EMULATOR + [tool(BUILD)], "check", self.peers)

    def test_both_builds_write_the_same_bytes(self):
        for name in FILES:
            with self.subTest(file=name):
                self.assertTrue(filecmp.cmp(os.path.join(self.mine, name), os.path.join(self.peers, name),
                                            shallow=False), "%s differs between the builds" % name)

    def test_the_container_is_read_by_bzip2(self):
        with open(os.path.join(self.mine, "container.src"), "rb") as f:
            source = f.read()
        r = subprocess.run(["bzip2", "-dc", os.path.join(self.mine, "container.bz2")], stdout=subprocess.PIPE,
                           check=True)
        self.assertEqual(r.stdout, source)


if __name__ == "__main__":
    unittest.main()
