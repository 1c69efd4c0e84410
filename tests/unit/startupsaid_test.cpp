// What the start-up box remembers from one start to the next: a text it
// showed is not shown in a box again while the next start finds it again,
// and anything new is.
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

#include "common/FdIO.h"
#include "shell/startupsaid.h"
#include "tests/support/TestSupport.h"

namespace {

using Lines = std::vector<wxString>;

struct Start {
    Lines fresh;
    Lines said;
};

Start RunStart(const std::string& memory, const Lines& lines) {
    Start start;
    start.fresh = TakeNewStartupLines(memory, lines, start.said);
    return start;
}

} // namespace

TEST(StartupSaid, ABoxSaysWhatIsNewAndOnlyThat) {
    const wxString damaged = "/home/a/.TLQ Orvel is damaged (line 3 holds a NUL byte): its bytes are kept as x.";
    const wxString twice = "passwd.ini gives a key more than once: [Passwords] alice on lines 3 and 5.";
    const wxString other = "/home/a/.TLQ Orvel is damaged (line 4 holds a NUL byte): its bytes are kept as y.";
    const wxString accented = wxString::FromUTF8("R\xC3\xA9mi's file is damaged");
    struct Step {
        const char* what;
        Lines lines;
        Lines fresh;
        Lines said;
    };
    const std::vector<Step> steps = {
        {"the first start", {damaged, twice}, {damaged, twice}, {}},
        {"the same again", {damaged, twice}, {}, {damaged, twice}},
        {"one thing new", {damaged, other, twice}, {other}, {damaged, twice}},
        {"one thing gone", {other}, {}, {other}},
        {"what was gone comes back", {damaged, other}, {damaged}, {other}},
        {"text beyond Latin-1", {accented}, {accented}, {}},
        {"nothing to say", {}, {}, {}},
        {"after nothing, news again", {damaged}, {damaged}, {}},
    };
    TempDir dir;
    const std::string memory = dir / ".TLQ Orvel.said";
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const Start start = RunStart(memory, step.lines);
        EXPECT_EQ(start.fresh, step.fresh);
        EXPECT_EQ(start.said, step.said);
        if (step.lines.empty()) {
            EXPECT_FALSE(FileExists(memory));
        } else {
            struct stat st;
            ASSERT_EQ(::stat(memory.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_EQ(SplitLines(ReadFileBytes(memory)).size(), step.lines.size());
        }
    }
}

// The memory is the program's own small file: one that cannot be read is
// taken for an empty one (everything is news once more), and one that
// cannot be written is said in the box itself.
TEST(StartupSaid, AMemoryThatCannotBeReadOrWrittenNeverHidesAText) {
    const Lines lines = {"a file is damaged", "a key is given twice"};
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        bool remembered; // the next start is quiet
    };
    const std::vector<Case> cases = {
        {"garbage", [](const std::string& path) { WriteFileBytes(path, std::string("\0\xff\x01 zz\n", 6)); }, true},
        {"cut short", [](const std::string& path) { WriteFileBytes(path, "8ab1"); }, true},
        {"a folder in its place", [](const std::string& path) { MakeDirs(path + "/x"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string memory = dir / ".TLQ Orvel.said";
        c.make(memory);
        const Start first = RunStart(memory, lines);
        ASSERT_GE(first.fresh.size(), lines.size());
        EXPECT_EQ(Lines(first.fresh.begin(), first.fresh.begin() + 2), lines);
        EXPECT_TRUE(first.said.empty());
        const Start next = RunStart(memory, lines);
        if (c.remembered) {
            EXPECT_EQ(first.fresh.size(), lines.size());
            EXPECT_TRUE(next.fresh.empty());
        } else {
            ASSERT_EQ(first.fresh.size(), lines.size() + 1);
            EXPECT_TRUE(first.fresh.back().StartsWith("What this box says cannot be remembered in " + memory));
            EXPECT_EQ(next.fresh.size(), lines.size() + 1);
        }
    }
}
