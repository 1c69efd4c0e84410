// The log monitor: what it reads of a growing, cut and regrown log, which
// logs it follows, the event it posts, and its stop.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "common/Latin1.h"
#include "common/RegistryBase.h"
#include "shell/LogMon.h"
#include "shell/monitorthread.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

// Records the caption of each box too, and marks an error box's caption
// with its icon.
class BoxRecordingServices : public FakeAppServices {
public:
    void ShowMessage(const wxString& text, const wxString& caption) override
    {
        std::lock_guard<std::mutex> hold(boxLock);
        boxes.emplace_back(ToBytes(caption), ToBytes(text));
    }
    void ShowError(const wxString& text, const wxString& caption) override
    {
        ShowMessage(text, "(error icon) " + caption);
    }
    std::vector<std::pair<std::string, std::string>> Boxes()
    {
        std::lock_guard<std::mutex> hold(boxLock);
        return boxes;
    }
    std::mutex boxLock;
    std::vector<std::pair<std::string, std::string>> boxes;
};

bool AppendBytes(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "ab");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Cuts the file in place (the way the servers and the session restart
// their logs), then writes bytes into it.
bool TruncateAndWrite(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Waits for an event that must come; the limit only ends a test that fails.
template <typename Pred>
bool WaitFor(Pred done, std::chrono::milliseconds limit = 120s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string AllText(RecordingSink& sink)
{
    std::string text;
    for (const auto& e : sink.Events())
        text += e.text;
    return text;
}

class LogMonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CRegistryBase::SetGlobalFilePathForTesting(etc_ / "TLQ Orvel.conf");
        std::remove(CRegistryBase::LocalFilePath().c_str());
        ASSERT_TRUE(WriteFileBytes(app_.spoolDir + "Orvel.Ini", "[All]\nAppLog=orvel.log\n"));
    }
    void TearDown() override
    {
        std::remove(CRegistryBase::LocalFilePath().c_str());
        CRegistryBase::SetGlobalFilePathForTesting("");
    }
    void Follow(bool pop, bool smtp, bool vsp)
    {
        CRegistryBase settings;
        settings.ovWriteProfileInt("Mail", "poplog", pop);
        settings.ovWriteProfileInt("Mail", "smtplog", smtp);
        settings.ovWriteProfileInt("GPSRepeater", "LogVsp", vsp);
    }
    std::string Log(const std::string& name) const { return app_.spoolDir + name; }

    BoxRecordingServices app_;
    TempDir etc_;
};

// One log through a script of writes; after each, what one read brings
// (nothing: no new text).
TEST_F(LogMonTest, FollowsOneLogThroughItsChanges)
{
    enum class Op { Append, CutAndWrite };
    struct Step {
        Op op;
        std::string bytes;
        std::optional<std::string> expect;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"appended",
         {{Op::Append, "first\n", "first\n"},
          {Op::Append, "", std::nullopt},
          {Op::Append, "second\nthird\n", "second\nthird\n"}}},
        {"partial last line follows as written",
         {{Op::Append, "a", "a"}, {Op::Append, "b\n", "b\n"}, {Op::Append, "c", "c"}}},
        {"CR LF and CR end lines",
         {{Op::Append, "x\r\ny\rz\n", "x\ny\nz\n"},
          // A CR LF split between two passes ends one line, not two.
          {Op::Append, "p\r", "p\n"},
          {Op::Append, "\nq\n", "q\n"},
          {Op::Append, "\r", "\n"},
          {Op::Append, "\n", std::nullopt}}},
        {"cut to a shorter length is read from its start",
         {{Op::Append, "a long first line\n", "a long first line\n"},
          {Op::CutAndWrite, "new\n", "new\n"},
          {Op::Append, "more\n", "more\n"}}},
        {"cleared, then written",
         {{Op::Append, "old\n", "old\n"}, {Op::CutAndWrite, "", std::nullopt}, {Op::Append, "z\n", "z\n"}}},
        // Between two passes the log was cut and grew past the old offset:
        // the size alone cannot tell, so reading goes on from the old offset.
        {"cut and regrown past the old offset",
         {{Op::Append, "abc\n", "abc\n"}, {Op::CutAndWrite, "0123456789\n", "456789\n"}}},
        {"8-bit bytes pass unchanged",
         {{Op::Append, std::string("caf\xe9 \x80\xff\n"), std::string("caf\xe9 \x80\xff\n")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Log("follow.log");
        std::remove(path.c_str());
        CLogMonFile log;
        log.path = path;
        ASSERT_TRUE(CLogMon::SafeOpen(log.fd, path));
        int n = 0;
        for (const Step& s : c.steps) {
            SCOPED_TRACE(++n);
            ASSERT_TRUE(s.op == Op::Append ? AppendBytes(path, s.bytes) : TruncateAndWrite(path, s.bytes));
            std::string text = "before|";
            const bool found = CLogMon::UpdateStat(log, text);
            EXPECT_EQ(found, s.expect.has_value());
            EXPECT_EQ(text, "before|" + s.expect.value_or(""));
        }
        ::close(log.fd);
    }
}

TEST_F(LogMonTest, AHugeUnreadPartIsCutToItsLastMegabyteFromALineStart)
{
    const std::string path = Log("big.log");
    std::string bytes;
    for (int i = 0; bytes.size() < 3 * CLogMon::kMaxPassBytes; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "line %07d of a long log\n", i);
        bytes += line;
    }
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    CLogMonFile log;
    ASSERT_TRUE(CLogMon::SafeOpen(log.fd, path));
    std::string text;
    ASSERT_TRUE(CLogMon::UpdateStat(log, text));
    EXPECT_LE(text.size(), CLogMon::kMaxPassBytes);
    EXPECT_GT(text.size(), CLogMon::kMaxPassBytes - 64);
    EXPECT_EQ(text.compare(0, 5, "line "), 0) << text.substr(0, 40);
    EXPECT_EQ(text, bytes.substr(bytes.size() - text.size()));
    // And on from there as usual.
    ASSERT_TRUE(AppendBytes(path, "tail\n"));
    text.clear();
    ASSERT_TRUE(CLogMon::UpdateStat(log, text));
    EXPECT_EQ(text, "tail\n");
    ::close(log.fd);
}

// A log past 2 and 4 GiB (a hole stands for its bulk): its offsets need all
// 64 bits, in the 32-bit program too.
TEST_F(LogMonTest, ALogPastFourGigabytesIsFollowedAtItsEnd)
{
    const std::string path = Log("huge.log");
    ASSERT_TRUE(WriteFileBytes(path, "first\n"));
    CLogMonFile log;
    ASSERT_TRUE(CLogMon::SafeOpen(log.fd, path));
    std::string text;
    ASSERT_TRUE(CLogMon::UpdateStat(log, text));
    EXPECT_EQ(text, "first\n");
    for (const int64_t size : {(int64_t{1} << 31) + 100, (int64_t{1} << 32) + (int64_t{1} << 20)}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(WriteSparseFile(path, "first\n", size, "\nlate line\n"));
        text.clear();
        ASSERT_TRUE(CLogMon::UpdateStat(log, text));
        EXPECT_EQ(text, "late line\n");
        EXPECT_EQ(log.offset, static_cast<uint64_t>(size));
        ASSERT_TRUE(AppendBytes(path, "next\n"));
        text.clear();
        ASSERT_TRUE(CLogMon::UpdateStat(log, text));
        EXPECT_EQ(text, "next\n");
    }
    ::close(log.fd);
}

TEST_F(LogMonTest, FirstPassSendsTheFollowedLogsInTheirOrder)
{
    Follow(true, false, false);
    ASSERT_TRUE(WriteFileBytes(Log("orvel.log"), "x1\n"));
    ASSERT_TRUE(WriteFileBytes(Log("pop3.log"), "p1\n"));
    ASSERT_TRUE(WriteFileBytes(Log("smtp.log"), "s1\n"));
    RecordingSink view;
    // One pass at once, then a wait longer than the test.
    auto* mon = new CLogMon(&view, CMonitorPace::Every(std::chrono::hours(1)));
    EXPECT_TRUE(mon->monitorXfer);
    EXPECT_TRUE(mon->monitorPop);
    EXPECT_FALSE(mon->monitorSmtp);
    EXPECT_FALSE(mon->monitorVsp);
    ASSERT_TRUE(WaitFor([&] { return !view.Events().empty(); }));
    const auto events = view.Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].id, CLogMon::ID_LOGMON_THREAD_MSG);
    EXPECT_EQ(events[0].text, "x1\np1\n");
    // The serial-port log is created and kept open although not followed.
    EXPECT_TRUE(FileExists(Log("vsp.log")));
    EXPECT_EQ(ReadFileBytes(Log("vsp.log")), "");

    // Several logs grown in one pass: one text, in table order, nothing
    // between them. (The thread waits for its next pass meanwhile.)
    ASSERT_TRUE(AppendBytes(Log("pop3.log"), "p2\n"));
    ASSERT_TRUE(AppendBytes(Log("smtp.log"), "s2\n"));
    ASSERT_TRUE(AppendBytes(Log("vsp.log"), "v2\n"));
    ASSERT_TRUE(AppendBytes(Log("orvel.log"), "x2"));
    std::string text;
    EXPECT_TRUE(mon->UpdateAll(text));
    EXPECT_EQ(text, "x2p2\n");
    text.clear();
    EXPECT_FALSE(mon->UpdateAll(text));
    mon->Shutdown();
    EXPECT_TRUE(app_.Boxes().empty());
}

// Passes on cue: each pass posts once, and only when it found text.
TEST_F(LogMonTest, PostsEachPassThatFoundTextAndNothingAfterShutdown)
{
    Follow(false, true, true);
    RecordingSink view;
    const auto pace = CMonitorPace::OnCue();
    auto* mon = new CLogMon(&view, pace);
    // Empty logs: no event at all.
    ASSERT_TRUE(pace->RunPasses(3));
    EXPECT_TRUE(view.Events().empty());

    const struct {
        const char* log;
        const char* appended;
        const char* shownSoFar;
        size_t events;
    } script[] = {
        {"orvel.log", "a", "a", 1},
        {"orvel.log", "b\n", "ab\n", 2},
        {"vsp.log", "GPGGA\n", "ab\nGPGGA\n", 3},
        {"smtp.log", "SMTP: hello\r\n", "ab\nGPGGA\nSMTP: hello\n", 4},
        // The POP3 log is not followed.
        {"pop3.log", "POP: x\n", "ab\nGPGGA\nSMTP: hello\n", 4},
    };
    for (const auto& step : script) {
        SCOPED_TRACE(std::string(step.log) + " " + step.appended);
        ASSERT_TRUE(AppendBytes(Log(step.log), step.appended));
        ASSERT_TRUE(pace->RunPasses(1));
        EXPECT_EQ(AllText(view), step.shownSoFar);
        EXPECT_EQ(view.Events().size(), step.events);
    }
    // Nothing new: the next passes post nothing.
    ASSERT_TRUE(pace->RunPasses(2));
    EXPECT_EQ(view.Events().size(), 4u);

    mon->Shutdown();
    ASSERT_TRUE(AppendBytes(Log("orvel.log"), "late\n"));
    // The thread has ended: no pass runs any more.
    EXPECT_FALSE(pace->RunPasses(1, 200ms));
    EXPECT_EQ(view.Events().size(), 4u);
}

TEST_F(LogMonTest, ALogThatCannotBeOpenedIsReportedAndNotFollowed)
{
    Follow(true, false, false);
    ASSERT_EQ(::mkdir(Log("pop3.log").c_str(), 0755), 0);
    ASSERT_TRUE(WriteFileBytes(Log("orvel.log"), "x\n"));
    RecordingSink view;
    auto* mon = new CLogMon(&view, CMonitorPace::Every(std::chrono::hours(1)));
    EXPECT_FALSE(mon->monitorPop);
    EXPECT_TRUE(mon->monitorXfer);
    ASSERT_TRUE(WaitFor([&] { return !view.Events().empty(); }));
    EXPECT_EQ(AllText(view), "x\n");
    mon->Shutdown();
    const auto boxes = app_.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "(error icon) Log Error");
    EXPECT_EQ(boxes[0].second, "CLogMon::Error: Unable to open " + Log("pop3.log") + " for reading");
    // The other three exist.
    for (const char* name : {"orvel.log", "smtp.log", "vsp.log"})
        EXPECT_TRUE(FileExists(Log(name))) << name;
}

class SlowEndingMonitor : public CMonitorThread {
public:
    SlowEndingMonitor(std::shared_ptr<CMonitorPace> pace, std::atomic<bool>& left)
        : CMonitorThread(nullptr, std::move(pace), true), m_left(left)
    {
        Start("The test monitor could not be started.");
    }

protected:
    void Pass() override { SlowDownThreadEnd(m_left); }

private:
    std::atomic<bool>& m_left;
};

// The program ends right after Shutdown (and the toolkit's thread books with
// it), so Shutdown returns only once the thread has run its last code.
TEST(MonitorThread, ShutdownReturnsOnceTheThreadHasWhollyEnded)
{
    std::atomic<bool> left{false};
    const auto pace = CMonitorPace::OnCue();
    auto* monitor = new SlowEndingMonitor(pace, left);
    const bool passed = pace->RunPasses(1);
    monitor->Shutdown();
    ASSERT_TRUE(passed);
    EXPECT_TRUE(left);
}

TEST_F(LogMonTest, ViewLogShowsWholeLinesOnly)
{
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"last line unfinished", "x\ny", "x\n"},
        {"all lines finished", "x\ny\n", "x\ny\n"},
        {"CR LF and CR", "a\r\nb\rc\r\n", "a\nb\nc\n"},
        {"no line end at all", "partial", ""},
        {"empty", "", ""},
        {"missing", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Log("view.log");
        std::remove(path.c_str());
        if (c.file) {
            ASSERT_TRUE(WriteFileBytes(path, *c.file));
        }
        EXPECT_EQ(ToBytes(CLogMon::ViewLog(FromBytes(path))), c.shown);
    }
    ASSERT_TRUE(WriteFileBytes(Log("smtp.log"), "SMTP: one\nSMTP: two"));
    EXPECT_EQ(ToBytes(CLogMon::ViewSmtpLog()), "SMTP: one\n");
}

} // namespace
