// What the start-up box remembers from one start to the next: a text it
// showed is not shown in a box again while the next start finds it again,
// once someone answered that box; anything new is, and so is a box that
// nobody answered.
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
    bool kept = true; // what the answered box said is remembered
};

// A start as the program makes it: its box shows the fresh lines, and once
// someone answers it, the start's lines are remembered.
Start RunStart(const std::string& memory, const Lines& lines, bool answered = true) {
    Start start;
    start.fresh = TakeNewStartupLines(memory, lines, start.said);
    if (answered && !start.fresh.empty())
        start.kept = RememberStartupLines(memory, lines);
    return start;
}

// How many texts the memory holds; 0 when there is no file.
size_t Remembered(const std::string& memory) {
    return FileExists(memory) ? SplitLines(ReadFileBytes(memory)).size() : 0;
}

mode_t ModeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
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
            EXPECT_EQ(ModeOf(memory), 0600u);
            EXPECT_EQ(Remembered(memory), step.lines.size());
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
        EXPECT_EQ(first.kept, c.remembered);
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

// A program ended while its box waited (a signal, a kill, a shutdown that
// closed the box) told nobody anything: the next start shows that box
// again. What is remembered and no longer said is forgotten all the same,
// whether or not the box is answered, so that it is news when it comes back.
TEST(StartupSaid, ABoxNobodyAnsweredComesAgain) {
    const wxString damaged = "/home/a/.TLQ Orvel is damaged (line 3 holds a NUL byte): its bytes are kept as x.";
    const wxString twice = "passwd.ini gives a key more than once: [Passwords] alice on lines 3 and 5.";
    const wxString stray = "/home/a/.TLQ Orvel: line 9 of [Mail] is no key and its value.";
    struct Step {
        const char* what;
        Lines lines;
        bool answered;
        Lines fresh;
        Lines said;
        size_t remembered; // texts in the memory afterwards
    };
    const std::vector<Step> steps = {
        {"the first start, ended with its box open", {damaged, twice}, false, {damaged, twice}, {}, 0},
        {"the same box again, answered now", {damaged, twice}, true, {damaged, twice}, {}, 2},
        {"quiet once answered", {damaged, twice}, false, {}, {damaged, twice}, 2},
        {"one thing new, its box unanswered", {damaged, twice, stray}, false, {stray}, {damaged, twice}, 2},
        {"one thing gone, the box unanswered", {damaged, stray}, false, {stray}, {damaged}, 1},
        {"what was gone comes back with the rest", {damaged, twice, stray}, true, {twice, stray}, {damaged}, 3},
        {"quiet again", {damaged, twice, stray}, false, {}, {damaged, twice, stray}, 3},
    };
    TempDir dir;
    const std::string memory = dir / ".TLQ Orvel.said";
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const Start start = RunStart(memory, step.lines, step.answered);
        EXPECT_EQ(start.fresh, step.fresh);
        EXPECT_EQ(start.said, step.said);
        EXPECT_TRUE(start.kept);
        EXPECT_EQ(Remembered(memory), step.remembered);
    }
}

// A box nobody answered is shown again at the next start even where the
// start that showed it mended what it said (a key given twice, written
// once), so that the next start finds nothing of it: what the box said is
// kept beside the memory, for the user alone, until someone answers it.
TEST(StartupSaid, ABoxNobodyAnsweredComesAgainAfterItsCauseIsGone) {
    const wxString twice = "passwd.ini gives a key more than once: [Passwords] alice on lines 3 and 4, of which line 4 "
                           "is used.";
    const wxString other = "/home/a/.TLQ Orvel is damaged (line 4 holds a NUL byte): its bytes are kept as y.";
    // Line breaks, a backslash and text beyond Latin-1 come back as they were.
    const wxString odd = wxString::FromUTF8("two lines\nin C:\\n one, R\xC3\xA9mi \xE2\x82\xAC\r\\");
    struct Step {
        const char* what;
        Lines lines;
        bool answered;
        Lines fresh;
    };
    const std::vector<Step> steps = {
        {"the start that mends it, ended with its box open", {twice, odd}, false, {twice, odd}},
        {"the next start finds nothing, its box unanswered too", {}, false, {twice, odd}},
        {"news beside it", {other}, false, {twice, odd, other}},
        {"said again at its place", {other, twice}, true, {odd, other, twice}},
        {"answered once: quiet", {}, false, {}},
    };
    TempDir dir;
    const std::string memory = dir / ".TLQ Orvel.said";
    const std::string kept = memory + ".unanswered";
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const Start start = RunStart(memory, step.lines, step.answered);
        EXPECT_EQ(start.fresh, step.fresh);
        EXPECT_TRUE(start.kept);
        if (step.answered || step.fresh.empty()) {
            EXPECT_FALSE(FileExists(kept));
        } else {
            EXPECT_EQ(ModeOf(kept), 0600u);
        }
    }
}

// What is kept of an unanswered box is bounded, and a kept file that is not
// what this program writes hides nothing this start says.
TEST(StartupSaid, WhatIsKeptOfAnUnansweredBoxIsBounded) {
    TempDir dir;
    const std::string memory = dir / ".TLQ Orvel.said";
    const std::string kept = memory + ".unanswered";
    Lines many;
    for (int i = 0; i < 2000; ++i)
        many.push_back(wxString::Format("line %d of a box: %s", i, wxString('x', 100)));
    ASSERT_EQ(RunStart(memory, many, false).fresh, many);
    EXPECT_LE(ReadFileBytes(kept).size(), size_t{64 << 10});
    const Lines again = RunStart(memory, {}, false).fresh;
    ASSERT_FALSE(again.empty());
    EXPECT_LT(again.size(), many.size());
    EXPECT_EQ(again, Lines(many.begin(), many.begin() + again.size()));

    const wxString now = "a file is damaged";
    ASSERT_TRUE(WriteFileBytes(kept, std::string("\xff\xfe\n\0\0\n", 6)));
    EXPECT_EQ(RunStart(memory, {now}, false).fresh, Lines{now});
}

// The memory is the user's alone even where a file of its name was open to
// others before (copied in from elsewhere, made by another program): each
// write, the one that forgets and the one after an answer, leaves it 0600.
TEST(StartupSaid, TheMemoryIsTheUsersAloneWhateverItsFileWasBefore) {
    const Lines first = {"a file is damaged", "a key is given twice"};
    const Lines later = {"a file is damaged", "a line is no key"};
    for (const mode_t before : {0644, 0666, 0640, 0604, 0400}) {
        SCOPED_TRACE(::testing::Message() << std::oct << before);
        TempDir dir;
        const std::string memory = dir / ".TLQ Orvel.said";
        ASSERT_TRUE(RunStart(memory, first).kept);
        // A start that no longer says one of them forgets it.
        ASSERT_EQ(::chmod(memory.c_str(), before), 0);
        Lines said;
        const Lines fresh = TakeNewStartupLines(memory, later, said);
        EXPECT_EQ(fresh, Lines{later[1]});
        EXPECT_EQ(Remembered(memory), 1u);
        EXPECT_EQ(ModeOf(memory), 0600u);
        // The box answered.
        ASSERT_EQ(::chmod(memory.c_str(), before), 0);
        EXPECT_TRUE(RememberStartupLines(memory, later));
        EXPECT_EQ(Remembered(memory), 2u);
        EXPECT_EQ(ModeOf(memory), 0600u);
    }
}
