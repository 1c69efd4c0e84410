/*
 * Tests that FindAppDir picks the program's directory in a fixed order. A set, non-empty variable
 * wins first, then the directory of an absolute argv0. A bare name is looked up on PATH before the
 * working directory, while an argv0 containing a slash is resolved only against the working
 * directory. DirectoryPart is checked through a table. The wxFindAppPath wrapper is checked by
 * changing this process's real environment. The fixture builds a temporary tree of executable
 * scripts, a directory and a non-executable file that the cases depend on.
 */
#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

#include "common/Latin1.h"
#include "common/findapppath.h"
#include "tests/support/TestSupport.h"

namespace {

// <tmp>/work is the working directory; <tmp>/bin and <tmp>/other are PATH
// directories.
class FindAppDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MakeDirs(root / "work/sub");
        // dirprog is a directory, so a bare name that matches it must not count as the program.
        MakeDirs(root / "work/dirprog");
        MakeDirs(root / "bin");
        MakeDirs(root / "other");
        Program("work/orvel");
        Program("work/sub/orvel");
        // "both" exists in work and in bin, which lets one case show that PATH is searched before
        // the working directory.
        Program("work/both");
        Program("bin/both");
        Program("bin/onpath");
        // other/onpath lies earlier on PATH than bin/onpath but has mode 0644, so the search has
        // to skip it and answer bin.
        ASSERT_TRUE(WriteFileBytes(root / "other/onpath", "not a program"));
        ::chmod((root / "other/onpath").c_str(), 0644);
    }

    void Program(const std::string& rel)
    {
        ASSERT_TRUE(WriteFileBytes(root / rel, "#!/bin/sh\n"));
        ::chmod((root / rel).c_str(), 0755);
    }

    TempDir root;
};

TEST_F(FindAppDirTest, SearchStepsInOrder)
{
    const std::string work = root / "work";
    const std::string bin = root / "bin";
    // other comes before bin, so the non-executable onpath is met first.
    const std::string path = root / "other" + ":" + bin;
    struct Case {
        const char* what;
        std::optional<std::string> env;
        std::string argv0;
        std::string cwd;
        std::string path;
        std::string expected;
    };
    // An env of nullopt means the variable is unset. The third row shows that a set but empty
    // value falls through in the same way, so the absolute argv0 is used.
    const Case cases[] = {
        {"variable set wins over an absolute argv0", std::string("/opt/orvel/"), "/usr/bin/orvel", work, path,
         "/opt/orvel/"},
        {"variable set, nothing else would answer", std::string("relative dir"), "missing", "", "", "relative dir"},
        {"variable empty: absolute argv0", std::string(""), "/usr/local/bin/orvel", work, path, "/usr/local/bin"},
        {"absolute argv0 need not exist", std::nullopt, "/nowhere/orvel", work, path, "/nowhere"},
        {"program in the root directory", std::nullopt, "/orvel", work, path, "/"},
        {"repeated separators before the name", std::nullopt, "/usr/bin//orvel", work, path, "/usr/bin"},
        {"relative argv0 in the working directory", std::nullopt, "./orvel", work, path, work},
        {"relative argv0 in a subdirectory", std::nullopt, "sub/orvel", work, path, work + "/sub"},
        {"working directory with a trailing slash", std::nullopt, "sub/orvel", work + "/", path, work + "/sub"},
        {"relative argv0 that does not exist", std::nullopt, "./missing", work, path, ""},
        {"relative argv0 is not searched on PATH", std::nullopt, "./onpath", work, path, ""},
        {"bare name found on PATH, non-executable match skipped", std::nullopt, "onpath", work, path, bin},
        {"bare name on PATH and in the working directory: PATH", std::nullopt, "both", work, path, bin},
        {"bare name only in the working directory", std::nullopt, "orvel", work, path, work},
        {"bare name nowhere", std::nullopt, "missing", work, path, ""},
        {"a directory of that name is not the program", std::nullopt, "dirprog", work, path, ""},
        {"no working directory, not on PATH", std::nullopt, "orvel", "", path, ""},
        {"empty PATH entry means the working directory", std::nullopt, "orvel", work, "::" + bin, work},
        {"empty argv0", std::nullopt, "", work, path, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FindAppDir(c.argv0, c.cwd, c.env, c.path), c.expected) << c.what;
}

TEST(DirectoryPart, Table)
{
    // A name with no slash has an empty directory part. A trailing slash is dropped. A prefix of
    // only slashes, one or several, gives "/".
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/prog", "/a/b"}, {"/prog", "/"}, {"//prog", "/"}, {"a/prog", "a"}, {"prog", ""}, {"/a/b/", "/a/b"},
    };
    for (const auto& [path, dir] : cases)
        EXPECT_EQ(DirectoryPart(path), dir) << path;
}

// The wrapper reads the named variable and PATH of this process.
TEST_F(FindAppDirTest, WrapperReadsTheEnvironment)
{
    // PATH is saved here and restored at the end so later tests keep their search path. A PATH
    // that was unset comes back as an empty string.
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    ::setenv("PATH", (root / "bin").c_str(), 1);

    ::setenv("ORVEL_TEST_APPDIR", "/srv/orvel", 1);
    EXPECT_EQ(wxFindAppPath("onpath", FromBytes(root / "work"), "ORVEL_TEST_APPDIR", "TLQ Orvel"), "/srv/orvel");
    ::setenv("ORVEL_TEST_APPDIR", "", 1);
    // With the variable set to empty, "onpath" is found on the overridden PATH, which now holds
    // only bin.
    EXPECT_EQ(ToBytes(wxFindAppPath("onpath", FromBytes(root / "work"), "ORVEL_TEST_APPDIR", "")), root / "bin");
    ::unsetenv("ORVEL_TEST_APPDIR");
    EXPECT_EQ(ToBytes(wxFindAppPath("orvel", FromBytes(root / "work"), "ORVEL_TEST_APPDIR", "")), root / "work");
    // An empty variable name, and no match on PATH or in work, yields an empty result.
    EXPECT_EQ(wxFindAppPath("missing", FromBytes(root / "work"), "", ""), "");

    ::setenv("PATH", savedPath.c_str(), 1);
}

} // namespace
