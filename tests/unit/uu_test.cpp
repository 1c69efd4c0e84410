/*
 * Tests CUU's uudecoding against blocks made by the system uuencode tool, run as a child process,
 * and against blocks built by hand. Helpers spawn the tool, make seeded random bytes, turn LF into
 * CR LF and read a file's permission bits. The cases cover data of many sizes, finding the first
 * block inside a mail, data lines padded past their count, how the begin line's mode is masked,
 * and broken blocks and failed writes that must leave an existing report and the directory as they
 * were. The FILE* form and the single-group writer outdec are also checked.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <random>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "common/UU.h"
#include "tests/support/TestSupport.h"

// posix_spawnp needs the environment so the child can search PATH for uuencode.
extern char** environ;

namespace {

// Runs the real uuencode on a file and returns what it printed.
std::string UUEncode(const std::string& file, const std::string& name)
{
    // The encoded text goes to a scratch directory of its own, which is gone when the helper
    // returns.
    TempDir tmp;
    const std::string out = tmp / "encoded";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output (descriptor 1) is opened on the scratch file, so whatever
    // uuencode prints lands there.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const char* argv[] = {"uuencode", file.c_str(), name.c_str(), nullptr};
    pid_t pid = -1;
    int status = -1;
    // If the spawn itself fails, status stays -1 and the expectation below reports it together
    // with the input file.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) == 0)
        ::waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(status, 0) << "uuencode " << file;
    return ReadFileBytes(out);
}

// Seeding with a fixed value makes each case's bytes the same on every run.
std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    // Each generator output is cut to its low byte, so every byte value can appear.
    for (auto& c : s)
        c = static_cast<char>(rng());
    return s;
}

std::string ToCrLf(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// If stat fails, st stays zeroed and the mode reads as 0, which fails any expected mode.
mode_t ModeOf(const std::string& path)
{
    struct stat st{};
    ::stat(path.c_str(), &st);
    // Only the permission, setuid, setgid and sticky bits are kept, so the file type bits do not
    // enter comparisons.
    return st.st_mode & 07777;
}

// The mail text before a block holds a "begin-base64" line and the word "beginning"; a decoder
// must not take either of them for a uuencode begin line.
const char kMailHead[] =
    "From: mailbot@example.com\n"
    "To: vessel@example.com\n"
    "Subject: Track report\n"
    "X-Pos: report\n"
    "\n"
    "Your report follows.\n"
    "beginning of the attachment:\n"
    "begin-base64 644 not-this.txt\n"
    "\n";

} // namespace

TEST(UUDecode, DecodesTheToolsOutputOfEverySize)
{
    TempDir dir;
    CUU uu;
    // The sizes sit around multiples of 3 (one group) and 45 (one full line): 44, 45 and 46, 89
    // and 90. Zero gives a block with no data lines.
    for (const size_t size : {0, 1, 2, 3, 44, 45, 46, 89, 90, 1000, 65536, 300001}) {
        SCOPED_TRACE(size);
        // The seed is the size, so each case has its own reproducible bytes.
        const std::string data = RandomBytes(size, static_cast<unsigned>(size));
        ASSERT_TRUE(WriteFileBytes(dir / "orig", data));
        ASSERT_TRUE(WriteFileBytes(dir / "mail", UUEncode(dir / "orig", "Report.trk")));
        ASSERT_TRUE(uu.decode((dir / "mail").c_str(), (dir / "Report.trk").c_str()));
        EXPECT_TRUE(ReadFileBytes(dir / "Report.trk") == data);
    }
}

TEST(UUDecode, FindsTheFirstBlockInAMail)
{
    TempDir dir;
    const std::string first = RandomBytes(5000, 1), second = RandomBytes(700, 2);
    WriteFileBytes(dir / "first", first);
    WriteFileBytes(dir / "second", second);
    // Two blocks are separated by a signature and followed by trailing text. Only the first block,
    // 5000 bytes, is expected in the output.
    const std::string mail = std::string(kMailHead) + UUEncode(dir / "first", "Report.trk")
                             + "\n-- \nsent by the mail robot\n\n" + UUEncode(dir / "second", "other.trk")
                             + "trailing text\n";
    CUU uu;
    for (const bool crlf : {false, true}) {
        SCOPED_TRACE(crlf ? "CR LF" : "LF");
        // The same mail is decoded once with LF line ends and once with CR LF.
        ASSERT_TRUE(WriteFileBytes(dir / "mail", crlf ? ToCrLf(mail) : mail));
        ASSERT_TRUE(uu.decode((dir / "mail").c_str(), (dir / "out").c_str()));
        EXPECT_TRUE(ReadFileBytes(dir / "out") == first);
    }
    // The names on the begin lines never become files.
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"first", "mail", "out", "second"}));
}

TEST(UUDecode, HandWrittenBlockWithEveryLineKind)
{
    // 45-byte lines ("M"), a shorter last line, the backquote line, and lines
    // longer than the limit of the old line reader.
    TempDir dir;
    const std::string data = RandomBytes(100, 9);
    WriteFileBytes(dir / "orig", data);
    const std::string longName(300, 'n');
    // A begin-line name of 300 characters that starts with "../../" is used; the listing at the
    // end shows it never becomes a file anywhere in the directory.
    const std::string block = UUEncode(dir / "orig", "../../" + longName);
    // The tool's block starts "begin 644 ", so the 'M' test below hits only data lines. For 100
    // bytes that is two full 45-byte lines, followed by a line for the last 10 bytes.
    ASSERT_EQ(block.compare(0, 10, "begin 644 "), 0);
    // A data line may carry more characters than its count needs.
    std::string padded;
    // The loop takes every line up to the last line feed; the tool's output ends with one, so
    // nothing is dropped.
    for (size_t at = 0, nl; (nl = block.find('\n', at)) != std::string::npos; at = nl + 1) {
        std::string line = block.substr(at, nl - at);
        // Thirty extra backquotes follow each full line, so the decoder must go by the count
        // character and not by the line's length.
        if (line[0] == 'M')
            line += std::string(30, '`');
        padded += line + "\n";
    }
    WriteFileBytes(dir / "mail", kMailHead + padded);
    CUU uu;
    ASSERT_TRUE(uu.decode((dir / "mail").c_str(), (dir / "out").c_str()));
    EXPECT_TRUE(ReadFileBytes(dir / "out") == data);
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"mail", "orig", "out"}));
}

TEST(UUDecode, ModeFromTheBeginLineIsMasked)
{
    TempDir dir;
    CUU uu;
    const struct {
        const char* mode;
        mode_t expected;
    } cases[] = {
        {"644", 0644}, {"600", 0600}, {"640", 0640}, {"755", 0644}, {"777", 0644},
        {"4755", 0644}, {"6777", 0644}, {"1777", 0644}, {"000", 0600}, {"444", 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        const std::string out = dir / (std::string("r") + c.mode);
        // The name "x" on the begin line is ignored; each case writes to its own output path. The
        // short block is expected to decode to "ab".
        WriteFileBytes(dir / "mail", std::string("begin ") + c.mode + " x\n\"86(`\n`\nend\n");
        ASSERT_TRUE(uu.decode((dir / "mail").c_str(), out.c_str()));
        EXPECT_EQ(ReadFileBytes(out), "ab");
        EXPECT_EQ(ModeOf(out), c.expected);
    }
    // No octal mode: a new file gets the usual 0644, an existing one keeps its mode.
    WriteFileBytes(dir / "mail", "begin report.trk\n\"86(`\n`\nend\n");
    ASSERT_TRUE(uu.decode((dir / "mail").c_str(), (dir / "new").c_str()));
    EXPECT_EQ(ModeOf(dir / "new"), 0644u);
    ::chmod((dir / "new").c_str(), 0600);
    ASSERT_TRUE(uu.decode((dir / "mail").c_str(), (dir / "new").c_str()));
    EXPECT_EQ(ModeOf(dir / "new"), 0600u);
}

TEST(UUDecode, IncompleteOrMalformedBlocksFailAndKeepTheLastReport)
{
    const std::string head = std::string(kMailHead) + "begin 644 Report.trk\n";
    // A full data line: the count character 'M' for 45 bytes followed by 60 characters, four for
    // every three bytes.
    const std::string line45 = "M" + std::string(60, '!') + "\n";
    const struct {
        const char* name;
        std::string mail;
    } cases[] = {
        {"no begin line", kMailHead},
        {"begin in capitals", "BEGIN 644 x\n\"86(`\n`\nend\n"},
        {"input ends in the data", head + line45},
        {"no zero-count line before end", head + line45 + "end\n"},
        {"input ends after the zero-count line", head + line45 + "`\n"},
        {"end in capitals", head + line45 + "`\nEND\n"},
        {"end with more text", head + line45 + "`\nend of file\n"},
        {"end without its line feed", head + line45 + "`\nend"},
        {"line shorter than its count", head + "M" + std::string(40, '!') + "\n`\nend\n"},
        {"last group cut", head + "\"86\n`\nend\n"},
        {"blank line in the data", head + line45 + "\n" + line45 + "`\nend\n"},
    };
    CUU uu;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh directory, so a leftover from one case cannot hide a failure in
        // the next.
        TempDir dir;
        ASSERT_TRUE(WriteFileBytes(dir / "mail", c.mail));
        ASSERT_TRUE(WriteFileBytes(dir / "Report.trk", "the last good report"));
        EXPECT_FALSE(uu.decode((dir / "mail").c_str(), (dir / "Report.trk").c_str()));
        EXPECT_EQ(ReadFileBytes(dir / "Report.trk"), "the last good report");
        // Only the two files written here may remain: no temporary or partly decoded file is left
        // behind.
        EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"Report.trk", "mail"}));
    }
}

TEST(UUDecode, MissingFilesAndFailedWrites)
{
    TempDir dir;
    CUU uu;
    EXPECT_FALSE(uu.decode((dir / "no-mail").c_str(), (dir / "out").c_str()));
    // A null path for the mail, and below for the output, must return false.
    EXPECT_FALSE(uu.decode(nullptr, (dir / "out").c_str()));
    WriteFileBytes(dir / "mail", "begin 644 x\n\"86(`\n`\nend\n");
    EXPECT_FALSE(uu.decode((dir / "mail").c_str(), (dir / "no/dir/out").c_str()));
    EXPECT_FALSE(uu.decode((dir / "mail").c_str(), nullptr));
    WriteFileBytes(dir / "text", "no block here\n");
    EXPECT_FALSE(uu.decode((dir / "text").c_str(), (dir / "out").c_str()));
    // None of the failed calls above may create the output file.
    EXPECT_FALSE(FileExists(dir / "out"));

    // A full disk: the write fails, the last report stays.
    WriteFileBytes(dir / "orig", RandomBytes(200'000, 3));
    WriteFileBytes(dir / "big", UUEncode(dir / "orig", "big"));
    WriteFileBytes(dir / "Report.trk", "old");
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // SIGXFSZ is ignored, so a write past the file size limit fails with an error and does not end
    // the test process.
    const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = saved;
    // At a 50,000-byte limit, decoding the 200,000-byte block must fail part way through the
    // write.
    lim.rlim_cur = 50'000;
    ::setrlimit(RLIMIT_FSIZE, &lim);
    // The old limit and handler are put back before any expectation runs, so later writes in the
    // process are not limited.
    const bool ok = uu.decode((dir / "big").c_str(), (dir / "Report.trk").c_str());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(ok);
    EXPECT_EQ(ReadFileBytes(dir / "Report.trk"), "old");
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"Report.trk", "big", "mail", "orig", "text"}));
}

TEST(UUDecode, StreamFormAndGroups)
{
    CUU uu;
    const struct {
        std::string input;
        bool ok;
        std::string out;
    } cases[] = {
        {"\"86(`\n`\nend\n", true, "ab"},
        {"#86)C\r\n`\r\n", true, "abc"},
        {"#86)C\n", false, "abc"},     // no zero-count line: what was decoded stays
        {"&86)C9&5F\n \n", true, "abcdef"}, // a blank also counts as zero
        {"", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // An empty input is read from /dev/null instead, since fmemopen may refuse a zero-length
        // buffer.
        FILE* in = fmemopen(const_cast<char*>(c.input.data()), c.input.size(), "r");
        if (c.input.empty())
            in = fopen("/dev/null", "r");
        char* buf = nullptr;
        size_t len = 0;
        FILE* out = open_memstream(&buf, &len);
        ASSERT_TRUE(in && out);
        // The third case has no zero-count line, so decode returns false while the bytes it
        // decoded stay in the output. The fourth shows that a line holding only a blank counts as
        // zero.
        EXPECT_EQ(uu.decode(in, out), c.ok);
        std::fclose(in);
        // The memory stream's buffer and length are only final once the stream is closed.
        std::fclose(out);
        EXPECT_EQ(std::string(buf, len), c.out);
        std::free(buf);
    }

    char* buf = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&buf, &len);
    // outdec writes one decoded group cut to its count: 3, 2, 1 and 0 give "abc", "ab", "a" and
    // nothing, so together "abcaba".
    EXPECT_TRUE(uu.outdec("86)C", out, 3));
    EXPECT_TRUE(uu.outdec("86)C", out, 2));
    EXPECT_TRUE(uu.outdec("86)C", out, 1));
    EXPECT_TRUE(uu.outdec("86)C", out, 0));
    std::fclose(out);
    EXPECT_EQ(std::string(buf, len), "abcaba");
    std::free(buf);
}
