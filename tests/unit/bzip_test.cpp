/*
 * Tests the CBZip file converter and the wxBZip output and input streams by checking their output
 * against the external bzip2 tool, in both directions. StartTool and RunTool launch the tool with
 * posix_spawnp and redirect its stdin and stdout to files in a TempDir. MixedData makes
 * reproducible test data: words mixed with stretches of random bytes. LogCapture collects wx log
 * lines, and FileSizeLimit lowers RLIMIT_FSIZE to act like a full disk. With these the failure
 * tests check the logged text, the messages FakeAppServices records, and that no output file is
 * left behind.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/log.h>
#include <wx/mstream.h>

#include "common/Latin1.h"
#include "common/bzip.h"
#include "common/bzipstream.h"
#include "tests/support/TestSupport.h"

// Passed to posix_spawnp so the tool inherits the test's environment, including the PATH it
// searches for "bzip2".
extern char** environ;

namespace {

// Starts argv with stdin and stdout redirected to files ("" keeps them) and
// returns its pid; WaitTool gives its exit status.
pid_t StartTool(const std::vector<std::string>& argv, const std::string& in, const std::string& out)
{
    // The file actions take effect only in the child, so the test's own descriptors are untouched.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!in.empty())
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    if (!out.empty())
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The tool's stderr always goes to /dev/null, so its messages, such as the warning about
    // trailing garbage, stay out of the test output.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    // The pointers stay valid because argv outlives the spawn; const_cast only fits the char*
    // const[] type that posix_spawnp takes.
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // A nonzero rc means nothing started; returning pid -1 then makes WaitTool report -1.
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Returns the tool's exit code, or -1 if there was no process, waitpid failed, or the child ended
// by a signal, so -1 never equals a success code of 0.
int WaitTool(pid_t pid)
{
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// With the default empty paths the child shares the test's stdin and stdout.
int RunTool(const std::vector<std::string>& argv, const std::string& in = "", const std::string& out = "")
{
    return WaitTool(StartTool(argv, in, out));
}

// Compares in 64 KiB chunks and returns false if either file cannot be opened.
bool FilesEqual(const std::string& a, const std::string& b)
{
    FILE* fa = std::fopen(a.c_str(), "rb");
    FILE* fb = std::fopen(b.c_str(), "rb");
    bool same = fa && fb;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    while (same) {
        const size_t na = std::fread(ba.data(), 1, ba.size(), fa);
        const size_t nb = std::fread(bb.data(), 1, bb.size(), fb);
        // For regular files fread fills whole chunks until the end, so two files of different
        // lengths differ in na and nb at some chunk. For example, 70,000 against 69,999 bytes
        // gives 4464 against 4463 in the second round.
        same = na == nb && std::equal(ba.begin(), ba.begin() + na, bb.begin());
        // Only reached while same holds, so nb is 0 too and both files ended together.
        if (na == 0)
            break;
    }
    if (fa)
        std::fclose(fa);
    if (fb)
        std::fclose(fb);
    return same;
}

// Text with some incompressible stretches, the mix that mail batches hold.
std::string MixedData(size_t size, unsigned seed)
{
    // A fixed seed gives the same bytes on every run, so failures can be repeated.
    std::mt19937 rng(seed);
    static const char* words[] = {"Received: ", "from ", "vessel ", "position ", "Subject: ", "report ",
                                  "\r\n", "the ", "of ", "knots ", "=?iso-8859-1?Q?", "base64 "};
    std::string s;
    s.reserve(size);
    while (s.size() < size) {
        // About one draw in 1400 starts a random stretch of up to 4096 bytes. These stretches
        // compress poorly, unlike the words.
        if (rng() % 1400 == 0) {
            for (int i = 0; i < 4096 && s.size() < size; ++i)
                s.push_back(static_cast<char>(rng()));
        } else {
            s += words[rng() % (sizeof words / sizeof *words)];
        }
    }
    // A word appended last can overshoot size, so the string is trimmed to exactly size bytes.
    s.resize(size);
    return s;
}

// Writes in pieces of at most 1 << 20 bytes, each with the next seed, so memory stays bounded. For
// 20,000,000 bytes that is 19 pieces of 1,048,576 bytes and a last one of 77,056. Failed ASSERTs
// return from this function only; the caller carries on.
void WriteMixedFile(const std::string& path, size_t size, unsigned seed)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    for (size_t done = 0; done < size;) {
        const std::string piece = MixedData(std::min<size_t>(1 << 20, size - done), seed++);
        ASSERT_EQ(std::fwrite(piece.data(), 1, piece.size(), f), piece.size());
        done += piece.size();
    }
    ASSERT_EQ(std::fclose(f), 0);
}

// Collects the toolkit's log lines while it exists.
class LogCapture : public wxLog {
public:
    // Becomes the active log target and keeps the previous one. Captures must therefore end in
    // reverse order of creation, which scoping ensures.
    LogCapture() { previous_ = wxLog::SetActiveTarget(this); }
    ~LogCapture() override { wxLog::SetActiveTarget(previous_); }
    std::string Text() const { return text_; }

protected:
    // The level is ignored, and every message becomes one line of text_.
    void DoLogTextAtLevel(wxLogLevel, const wxString& msg) override { text_ += ToBytes(msg) + "\n"; }

private:
    wxLog* previous_ = nullptr;
    std::string text_;
};

// Files written past this size fail with EFBIG, as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // SIGXFSZ is ignored because by default it would kill the test process. With the signal
        // ignored, a write past the limit fails with EFBIG instead.
        oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = saved_;
        // Only the soft limit changes, so the destructor can raise it back to the saved value.
        lim.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    // The limit is lifted before the old handler returns, so no write near the limit runs with the
    // default handler in place.
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit saved_{};
    sighandler_t oldHandler_;
};

// Leaves tool.in and tool.out in dir. The full-disk test removes them so that its directory
// listing holds only its own files. EXPECT rather than ASSERT, so a tool failure is reported and
// an empty string returned.
std::string ToolCompress(const TempDir& dir, const std::string& data, const std::string& level = "-9")
{
    WriteFileBytes(dir / "tool.in", data);
    EXPECT_EQ(RunTool({"bzip2", level, "-c"}, dir / "tool.in", dir / "tool.out"), 0);
    return ReadFileBytes(dir / "tool.out");
}

// What the bzip2 tool makes of bytes: its exit status and output.
std::pair<int, std::string> ToolDecompress(const TempDir& dir, const std::string& compressed)
{
    // The output is whatever the tool wrote, possibly partial when rc is nonzero. It is used both
    // to prove that bad input is truly bad and to compare data.
    WriteFileBytes(dir / "tool.bz2", compressed);
    const int rc = RunTool({"bzip2", "-dc"}, dir / "tool.bz2", dir / "tool.plain");
    return {rc, ReadFileBytes(dir / "tool.plain")};
}

} // namespace

// ---------------------------------------------------------------------------
// Whole files against the bzip2 tool

TEST(BZipFiles, RoundTripWithTheBzip2ToolBothWays)
{
    // Each case is checked both ways: our container must pass the tool, and the tool's container,
    // made at toolLevel, must unpack with ours.
    struct Case {
        const char* name;
        std::string data;
        const char* toolLevel;
    };
    const Case cases[] = {
        {"empty", "", "-9"},
        {"one byte", "x", "-9"},
        {"a line", "Subject: hello\n", "-9"},
        {"one input buffer and a byte", MixedData(5001, 1), "-9"},
        {"several blocks", MixedData(2'900'000, 2), "-9"},
        {"expands far beyond its compressed size", std::string(8'000'000, 'a') + "end", "-9"},
        {"made by bzip2 -1", MixedData(250'000, 3), "-1"},
    };
    // One directory for all cases; every file in it is overwritten by each case.
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string plain = dir / "plain";
        ASSERT_TRUE(WriteFileBytes(plain, c.data));

        // Ours, checked and unpacked by the tool.
        CBZip zip;
        ASSERT_TRUE(zip.Compress(plain, dir / "ours.bz2"));
        const std::string ours = ReadFileBytes(dir / "ours.bz2");
        // CBZip writes at block size 9, whatever the input size.
        EXPECT_EQ(ours.substr(0, 4), "BZh9");
        // -t only tests integrity, without writing the data out.
        EXPECT_EQ(RunTool({"bzip2", "-t", dir / "ours.bz2"}), 0);
        EXPECT_EQ(RunTool({"bzip2", "-dc"}, dir / "ours.bz2", dir / "ours.plain"), 0);
        EXPECT_TRUE(FilesEqual(dir / "ours.plain", plain));

        // The tool's, unpacked by us.
        ASSERT_EQ(RunTool({"bzip2", c.toolLevel, "-c"}, plain, dir / "tool.bz2"), 0);
        ASSERT_TRUE(zip.Decompress(dir / "tool.bz2", dir / "tool.plain"));
        EXPECT_TRUE(FilesEqual(dir / "tool.plain", plain));
        // 8,000,003 bytes of nearly one repeated byte; the check below shows the whole container
        // is under 5000 bytes. Decompression must therefore keep producing output long after the
        // input is used up.
        if (c.data.size() > 5'000'000) {
            EXPECT_LT(ReadFileBytes(dir / "tool.bz2").size(), 5000u); // smaller than one input buffer
        }
    }
}

TEST(BZipFiles, TensOfMegabytesBothWays)
{
    TempDir dir;
    const std::string plain = dir / "batch";
    // 20,000,000 bytes with seed 7, written in 1 MiB pieces.
    WriteMixedFile(plain, 20 * 1000 * 1000, 7);

    // The tool works in parallel with us, so the test costs one side's time.
    const pid_t tool = StartTool({"bzip2", "-9", "-c"}, plain, dir / "tool.bz2");
    CBZip zip;
    ASSERT_TRUE(zip.Compress(plain, dir / "ours.bz2"));
    ASSERT_EQ(WaitTool(tool), 0);

    // The same overlap for decoding: the tool unpacks our file while we unpack the tool's.
    const pid_t check = StartTool({"bzip2", "-dc"}, dir / "ours.bz2", dir / "ours.plain");
    ASSERT_TRUE(zip.Decompress(dir / "tool.bz2", dir / "tool.plain"));
    ASSERT_EQ(WaitTool(check), 0);

    EXPECT_TRUE(FilesEqual(dir / "ours.plain", plain));
    EXPECT_TRUE(FilesEqual(dir / "tool.plain", plain));
}

TEST(BZipFiles, DamagedTruncatedOrForeignInputFailsAndLeavesNoOutput)
{
    TempDir dir;
    // 950,000 bytes exceeds one 900,000-byte level-9 block, so cuts can land in either block.
    const std::string data = MixedData(950'000, 11); // two blocks at level 9
    const std::string good = ToolCompress(dir, data);
    // Makes sure the prefix cuts below are shorter than the whole and differ from each other.
    ASSERT_GT(good.size(), 1000u);
    std::string flipped = good;
    // Flips one bit in the middle of the compressed data, which the tool rejects by its checksum.
    flipped[good.size() / 2] ^= 0x10;
    // Random bytes from a fixed seed, almost surely without a bzip2 header.
    std::string foreign(3000, '\0');
    std::mt19937 rng(5);
    for (auto& ch : foreign)
        ch = static_cast<char>(rng());

    const struct {
        const char* name;
        std::string input;
        // Whether bzip2 -dc must exit nonzero on the input. This confirms the case is really
        // invalid and not just rejected by our reader.
        bool toolRejects;
    } cases[] = {
        {"header only", good.substr(0, 4), true},
        {"cut inside the first block", good.substr(0, 100), true},
        {"cut in the middle", good.substr(0, good.size() / 2), true},
        {"cut before the end marker", good.substr(0, good.size() - 8), true},
        {"last byte missing", good.substr(0, good.size() - 1), true},
        {"bit flipped", flipped, true},
        {"plain text", "From: someone\nSubject: not compressed\n\nhello\n", true},
        {"random bytes", foreign, true},
        // The tool only warns here; a container with trailing bytes is not
        // what the server sends, so it is not acknowledged either.
        {"garbage after the stream", good + "garbage", false},
        {"second stream cut short", good + "BZh9", true},
    };
    CBZip zip;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory per case, so the listing below sees only this case's files.
        TempDir work;
        ASSERT_TRUE(WriteFileBytes(work / "server.x.bz2", c.input));
        // An older file already at the destination name must also be gone after the failure.
        ASSERT_TRUE(WriteFileBytes(work / "server.x", "an older batch"));
        LogCapture log;
        EXPECT_FALSE(zip.Decompress(work / "server.x.bz2", work / "server.x"));
        EXPECT_EQ(ListDir(work.path()), std::vector<std::string>{"server.x.bz2"});
        // The log must name the source path, so the user can tell which file failed.
        EXPECT_NE(log.Text().find("Could not decompress " + (work / "server.x.bz2")), std::string::npos)
            << log.Text();
        if (c.toolRejects) {
            EXPECT_NE(ToolDecompress(dir, c.input).first, 0);
        }
    }
}

TEST(BZipFiles, EmptyAndConcatenatedInputs)
{
    TempDir dir;
    CBZip zip;

    // A zero-length container holds nothing and is not an error.
    ASSERT_TRUE(WriteFileBytes(dir / "empty.bz2", ""));
    // A zero-length input still creates a zero-length output file and counts as success.
    EXPECT_TRUE(zip.Decompress(dir / "empty.bz2", dir / "empty"));
    EXPECT_TRUE(FileExists(dir / "empty"));
    EXPECT_EQ(ReadFileBytes(dir / "empty"), "");

    // Our empty container is the tool's empty stream, byte for byte.
    EXPECT_TRUE(zip.Compress(dir / "empty", dir / "again.bz2"));
    // ToolCompress defaults to -9, matching our block size, so the bytes can be compared directly.
    EXPECT_EQ(ReadFileBytes(dir / "again.bz2"), ToolCompress(dir, ""));

    // Streams one after another, as cat a.bz2 b.bz2 makes them: all of it, as
    // the tool reads it, never silently just the first.
    const std::string a = MixedData(70'000, 21), b = MixedData(3'000, 22);
    // The third stream is empty, so a+b is the whole expected content, and an empty stream must
    // not end the reading early.
    const std::string joined = ToolCompress(dir, a) + ToolCompress(dir, b) + ToolCompress(dir, "");
    ASSERT_TRUE(WriteFileBytes(dir / "joined.bz2", joined));
    ASSERT_TRUE(zip.Decompress(dir / "joined.bz2", dir / "joined"));
    EXPECT_EQ(ReadFileBytes(dir / "joined"), a + b);
    EXPECT_EQ(ToolDecompress(dir, joined).second, a + b);
}

TEST(BZipFiles, UnreadableSourceOrUnwritableDestinationFails)
{
    TempDir dir;
    CBZip zip;
    LogCapture log;
    ASSERT_TRUE(WriteFileBytes(dir / "mail", "Subject: x\n\nbody\n"));
    ASSERT_TRUE(WriteFileBytes(dir / "mail.bz2", "stale copy"));

    // A missing source also removes a stale destination of that name.
    EXPECT_FALSE(zip.Compress(dir / "missing", dir / "mail.bz2"));
    // Compress removes the destination even though the source could not be opened.
    EXPECT_FALSE(FileExists(dir / "mail.bz2"));
    EXPECT_FALSE(zip.Decompress(dir / "missing.bz2", dir / "out"));
    EXPECT_FALSE(FileExists(dir / "out"));

    // The destination's directory does not exist, so creating the output fails.
    EXPECT_FALSE(zip.Compress(dir / "mail", dir / "no/such/dir/mail.bz2"));
    EXPECT_FALSE(zip.Decompress(dir / "mail", dir / "no/such/dir/mail"));

    // A file is never replaced by its own compressed or decompressed form.
    EXPECT_FALSE(zip.Compress(dir / "mail", dir / "mail"));
    // The source is unchanged and, per the listing below, no other file was left.
    EXPECT_EQ(ReadFileBytes(dir / "mail"), "Subject: x\n\nbody\n");
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"mail"});
    // find matches prefixes, so "Could not create …/no/such/dir/mail" also matches the mail.bz2
    // failure.
    EXPECT_NE(log.Text().find("Could not open " + (dir / "missing")), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("Could not create " + (dir / "no/such/dir/mail")), std::string::npos);
    EXPECT_NE(log.Text().find("into itself"), std::string::npos);
}

TEST(BZipFiles, FullDiskFailsAndLeavesNoPartialFile)
{
    // Records the messages shown to the user, checked at the end.
    FakeAppServices app;
    TempDir dir;
    CBZip zip;
    const std::string data = MixedData(1'500'000, 31);
    ASSERT_TRUE(WriteFileBytes(dir / "client.x", data));
    // The tool's container is the input for the decompression under the limit.
    ASSERT_TRUE(WriteFileBytes(dir / "client.x.bz2", ToolCompress(dir, data)));
    ::unlink((dir / "tool.in").c_str());
    ::unlink((dir / "tool.out").c_str());
    {
        // With a 100,000-byte limit, the 1,500,000 bytes of output from Decompress cannot all be
        // written. The limit and capture end with this block, before the directory is listed.
        FileSizeLimit limit(100'000);
        LogCapture log;
        EXPECT_FALSE(zip.Compress(dir / "client.x", dir / "client.x.out"));
        // "Broke" is the compression stream's error text, as checked again in the stream tests.
        EXPECT_NE(log.Text().find("Broke"), std::string::npos) << log.Text();
        EXPECT_FALSE(zip.Decompress(dir / "client.x.bz2", dir / "client.y"));
    }
    // Neither the partial client.x.out nor client.y is left behind.
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"client.x", "client.x.bz2"}));
    // The compression stream's own error reaches the user as a box; a failed
    // decompression is only logged.
    EXPECT_EQ(app.Messages(), std::vector<std::string>{"Broke"});
}

// ---------------------------------------------------------------------------
// The streams

TEST(BZipStreams, OutputInPiecesAtEachLevelIsOneStandardStream)
{
    TempDir dir;
    const std::string data = MixedData(1'000'000, 41);
    // Includes a zero-length write and sizes around 5000, cycled by index. One cycle sums to
    // 1,080,537, so the 1,000,000-byte piece is cut to the 919,463 bytes left after the first six.
    const size_t pieces[] = {1, 4999, 5000, 5001, 0, 65536, 1'000'000};
    for (int level : {1, 4, 9}) {
        SCOPED_TRACE(level);
        // Destroying bz at the end of the inner block leaves mem holding the finished container.
        wxMemoryOutputStream mem;
        {
            wxBZipOutputStream bz(mem, level);
            size_t at = 0;
            for (size_t i = 0; at < data.size(); ++i) {
                const size_t n = std::min(pieces[i % std::size(pieces)], data.size() - at);
                // LastWrite must equal n even for the zero-length piece.
                ASSERT_EQ(bz.Write(data.data() + at, n).LastWrite(), n);
                at += n;
            }
            ASSERT_TRUE(bz.Close());
            EXPECT_TRUE(bz.Close()); // a second Close adds nothing
        }
        std::string out(mem.GetSize(), '\0');
        mem.CopyTo(out.data(), out.size());
        // The level chosen in the constructor appears as the block-size digit after "BZh".
        EXPECT_EQ(out.substr(0, 4), "BZh" + std::to_string(level));
        const auto [rc, plain] = ToolDecompress(dir, out);
        EXPECT_EQ(rc, 0);
        EXPECT_TRUE(plain == data);
    }
}

TEST(BZipStreams, OutputFailuresAreReportedAndStopTheStream)
{
    TempDir dir;
    FakeAppServices app;

    // A write after Close reaches a finished stream: reported, nothing added.
    {
        wxMemoryOutputStream mem;
        // Level 9; the stream is closed before the late write, so the write meets a finished
        // stream.
        wxBZipOutputStream bz(mem, 9);
        bz.Write("first", 5);
        ASSERT_TRUE(bz.Close());
        // Size after Close, to show the late write adds no bytes.
        const size_t size = mem.GetSize();
        LogCapture log;
        EXPECT_EQ(bz.Write("second", 6).LastWrite(), 0u);
        EXPECT_FALSE(bz.IsOk());
        EXPECT_EQ(bz.GetErrorText(), "BrokeC -1");
        EXPECT_EQ(mem.GetSize(), size);
        EXPECT_NE(log.Text().find("BrokeC -1"), std::string::npos);
        EXPECT_FALSE(bz.Close());
    }

    // A parent that takes only part of a piece: "Broke", and the stream is
    // left unfinished so it cannot pass for a whole one.
    class ShortParent : public wxOutputStream {
    public:
        // Holds the bytes accepted so far; at most 3000 are ever accepted.
        std::string taken;

    protected:
        // Accepts only up to 3000 bytes in total and returns fewer than asked. For example, with
        // 2500 taken and 1000 offered, n is min(1000, 500) = 500.
        size_t OnSysWrite(const void* buffer, size_t size) override
        {
            // The inner min keeps the subtraction from wrapping once taken reaches 3000.
            const size_t n = std::min<size_t>(size, 3000 - std::min<size_t>(3000, taken.size()));
            taken.append(static_cast<const char*>(buffer), n);
            return n;
        }
    } parent;
    {
        LogCapture log;
        wxBZipOutputStream bz(parent, 9);
        const std::string data = MixedData(2'000'000, 42);
        bz.Write(data.data(), data.size());
        EXPECT_FALSE(bz.IsOk());
        EXPECT_EQ(bz.GetErrorText(), "Broke");
        EXPECT_FALSE(bz.Close());
        // Exactly one log line: the short write is reported once, not again by the failing Close.
        EXPECT_EQ(log.Text(), "Error: Broke\n");
    }
    EXPECT_EQ(parent.taken.size(), 3000u);
    // The 3000 bytes that got through do not form a valid stream.
    EXPECT_NE(ToolDecompress(dir, parent.taken).first, 0);

    // The library refuses a block size outside 1..9.
    for (int level : {0, 10}) {
        // 0 and 10 are just outside the range 1 to 9 that the library accepts.
        LogCapture log;
        wxMemoryOutputStream mem;
        wxBZipOutputStream bz(mem, level);
        EXPECT_FALSE(bz.IsOk());
        EXPECT_EQ(bz.Write("x", 1).LastWrite(), 0u);
        EXPECT_FALSE(bz.Close());
        // Not even a header is written when the engine fails to start.
        EXPECT_EQ(mem.GetSize(), 0u);
        EXPECT_NE(log.Text().find("Could not initialize bzip compression engine!"), std::string::npos);
    }

    // Only the two write failures reach the user; the refused levels above add no message.
    EXPECT_EQ(app.Messages(), (std::vector<std::string>{"BrokeC -1", "Broke"}));
}

TEST(BZipStreams, OutputWithoutApplicationOnlyLogs)
{
    // The output-failure test's FakeAppServices must be gone, so this write has no application to
    // report to.
    ASSERT_FALSE(HasAppServices());
    wxMemoryOutputStream mem;
    wxBZipOutputStream bz(mem, 9);
    ASSERT_TRUE(bz.Close());
    LogCapture log;
    EXPECT_EQ(bz.Write("late", 4).LastWrite(), 0u);
    // The same error text as with an application, but only in the log.
    EXPECT_NE(log.Text().find("BrokeC -1"), std::string::npos);
}

TEST(BZipStreams, UnclosedOutputIsNoValidStream)
{
    TempDir dir;
    wxMemoryOutputStream mem;
    {
        wxBZipOutputStream bz(mem, 9);
        const std::string data = MixedData(1'000'000, 43);
        bz.Write(data.data(), data.size());
    }
    std::string out(mem.GetSize(), '\0');
    mem.CopyTo(out.data(), out.size());
    // The tool rejects the unfinished output.
    EXPECT_NE(ToolDecompress(dir, out).first, 0);
}

namespace {

// A parent whose every Read delivers at most `step` bytes, like a slow pipe,
// and which can fail once its data is used up.
class TrickleInput : public wxInputStream {
public:
    // The parent streams below feed the compressed data through this class in steps of step bytes.
    TrickleInput(std::string data, size_t step, bool failAtEnd = false)
        : data_(std::move(data)), step_(step), failAtEnd_(failAtEnd)
    {
    }
    // Nothing more is ready at once: Read returns after one piece.
    bool CanRead() const override { return false; }

protected:
    size_t OnSysRead(void* buffer, size_t size) override
    {
        // The least of request, step and the bytes left. at_ only grows by n, so it never passes
        // the end.
        const size_t n = std::min({size, step_, data_.size() - at_});
        if (n == 0) {
            // Once the data is used up, the parent reports either a plain end or a read error, as
            // chosen by failAtEnd.
            m_lasterror = failAtEnd_ ? wxSTREAM_READ_ERROR : wxSTREAM_EOF;
            return 0;
        }
        std::memcpy(buffer, data_.data() + at_, n);
        at_ += n;
        return n;
    }

private:
    std::string data_;
    size_t step_;
    bool failAtEnd_;
    size_t at_ = 0;
};

// Reads everything with a rotating set of request sizes.
std::string ReadAll(wxInputStream& in)
{
    // The largest size equals the buffer, so every request fits.
    static const size_t sizes[] = {1, 3, 4096, 65536, 7, 5000};
    std::string out;
    std::vector<char> buf(65536);
    for (size_t i = 0;; ++i) {
        // The first zero-length read ends the loop, whether from end of data or from an error.
        const size_t n = in.Read(buf.data(), sizes[i % std::size(sizes)]).LastRead();
        if (n == 0)
            break;
        out.append(buf.data(), n);
    }
    return out;
}

} // namespace

TEST(BZipStreams, InputDeliversExactlyTheDataWhateverTheReadAndParentSizes)
{
    TempDir dir;
    // 3,000,000 identical bytes expand greatly from little input, followed by mixed data.
    const std::string data = std::string(3'000'000, 'z') + MixedData(400'000, 51);
    const std::string packed = ToolCompress(dir, data);
    // Parent steps from 1 byte up to the whole container in one read.
    for (const size_t step : {size_t{1}, size_t{7}, size_t{5000}, packed.size()}) {
        for (const bool small : {false, true}) {
            // The small variant is not run with one-byte steps.
            if (small && step == 1)
                continue;
            SCOPED_TRACE(testing::Message() << "step " << step << " small " << small);
            TrickleInput parent(packed, step);
            wxBZipInputStream bz(parent, small);
            EXPECT_TRUE(ReadAll(bz) == data);
            // A clean end shows as EOF, not as a read error.
            EXPECT_EQ(bz.GetLastError(), wxSTREAM_EOF);
            EXPECT_TRUE(bz.Eof());
            char c;
            // Reading again after the end stays at EOF and delivers nothing.
            EXPECT_EQ(bz.Read(&c, 1).LastRead(), 0u);
            EXPECT_EQ(bz.GetLastError(), wxSTREAM_EOF);
        }
    }
}

TEST(BZipStreams, InputReportsDamageAndParentFailure)
{
    TempDir dir;
    const std::string data = MixedData(200'000, 52);
    const std::string packed = ToolCompress(dir, data);
    const struct {
        const char* name;
        std::string input;
        bool parentFails;
    } cases[] = {
        {"truncated", packed.substr(0, packed.size() - 3), false},
        {"not bzip2", "hello world, this is text", false},
        {"parent read error", packed.substr(0, packed.size() / 2), true},
        {"parent error after a whole stream", packed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With parentFails, the parent reports a read error once its bytes are used up.
        TrickleInput parent(c.input, 4000, c.parentFails);
        wxBZipInputStream bz(parent);
        const std::string got = ReadAll(bz);
        // Each case must end in a read error, even when a whole valid stream came before the
        // parent failed.
        EXPECT_EQ(bz.GetLastError(), wxSTREAM_READ_ERROR);
        EXPECT_FALSE(bz.GetErrorText().empty());
        // Whatever partial data arrives before the error is never more than the original.
        EXPECT_LE(got.size(), data.size());
    }
}

TEST(BZipStreams, FactoryIsRegisteredUnderEveryName)
{
    // Lookup by protocol name, the default type.
    const wxFilterClassFactory* byProtocol = wxFilterClassFactory::Find("bzip2");
    ASSERT_NE(byProtocol, nullptr);
    EXPECT_NE(dynamic_cast<const wxBZipClassFactory*>(byProtocol), nullptr);
    EXPECT_EQ(wxFilterClassFactory::Find("bzip"), byProtocol);
    EXPECT_EQ(wxFilterClassFactory::Find("application/x-bzip-compressed-tar", wxSTREAM_MIMETYPE), byProtocol);
    EXPECT_EQ(wxFilterClassFactory::Find("bzip2", wxSTREAM_ENCODING), byProtocol);
    // Matched by a whole file name, by its extension.
    EXPECT_EQ(wxFilterClassFactory::Find("report.trk.bz2", wxSTREAM_FILEEXT), byProtocol);
    // PopExtension removes the ".bz" extension from the name.
    EXPECT_EQ(byProtocol->PopExtension("batch.bz"), "batch");

    // GetProtocols returns an array ending in a null pointer.
    auto list = [&](wxStreamProtocolType type) {
        std::vector<std::string> names;
        for (const wxChar* const* p = byProtocol->GetProtocols(type); *p; ++p)
            names.push_back(ToBytes(*p));
        return names;
    };
    EXPECT_EQ(list(wxSTREAM_PROTOCOL), (std::vector<std::string>{"bzip", "bzip2"}));
    EXPECT_EQ(list(wxSTREAM_MIMETYPE),
              (std::vector<std::string>{"application/x-bzip", "application/x-bzip-compressed-tar"}));
    EXPECT_EQ(list(wxSTREAM_ENCODING), (std::vector<std::string>{"bzip", "bzip2"}));
    EXPECT_EQ(list(wxSTREAM_FILEEXT), (std::vector<std::string>{".bz", ".bz2"}));
    // An unknown type gives an empty list rather than a null array.
    EXPECT_TRUE(list(static_cast<wxStreamProtocolType>(99)).empty());

    // Output streams it makes use level 4; streams made over a pointer own it.
    const std::string data = MixedData(10'000, 61);
    // Not deleted here: the stream made over this pointer owns it, and it is read while that
    // stream still exists.
    auto* mem = new wxMemoryOutputStream;
    {
        // The cast picks the NewStream overload that takes a pointer, and with it ownership of
        // mem.
        std::unique_ptr<wxFilterOutputStream> out(byProtocol->NewStream(static_cast<wxOutputStream*>(mem)));
        out->Write(data.data(), data.size());
        ASSERT_TRUE(out->Close());
        std::string packed(mem->GetSize(), '\0');
        mem->CopyTo(packed.data(), packed.size());
        // Streams from the factory use block size 4.
        EXPECT_EQ(packed.substr(0, 4), "BZh4");

        wxMemoryInputStream src(packed.data(), packed.size());
        // This overload takes a reference; src stays owned by this scope.
        std::unique_ptr<wxFilterInputStream> in(byProtocol->NewStream(src));
        EXPECT_TRUE(ReadAll(*in) == data);
        std::unique_ptr<wxFilterInputStream> owning(
            byProtocol->NewStream(new wxMemoryInputStream(packed.data(), packed.size())));
        EXPECT_TRUE(ReadAll(*owning) == data);
    }
}
