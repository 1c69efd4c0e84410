#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <wx/log.h>

#include "common/Latin1.h"
#include "common/MailTools.h"
#include "tests/support/TestSupport.h"

namespace {

// Writes mail (LF line ends) to a file, turning every LF into eol.
std::string WriteMail(const TempDir& dir, const std::string& name, const std::string& mail,
                      const std::string& eol = "\n")
{
    std::string bytes;
    for (char c : mail) {
        if (c == '\n')
            bytes += eol;
        else
            bytes += c;
    }
    const std::string path = dir / name;
    EXPECT_TRUE(WriteFileBytes(path, bytes));
    return path;
}

struct ItemCase {
    const char* what;
    const char* mail;
    const char* item;
    const char* expected;
};

const ItemCase kItemCases[] = {
    {"plain value", "From: a@b.c\nTo: x@y.z\n\nbody\n", "To: ", "x@y.z"},
    {"Reply-To before To does not answer To", "Reply-To: r@b.c\nTo: x@y.z\n\n", "To: ", "x@y.z"},
    {"only Reply-To", "Reply-To: r@b.c\n\n", "To: ", ""},
    {"X-Original-To is another field", "X-Original-To: o@b.c\nTo: t@b.c\n\n", "To: ", "t@b.c"},
    {"field in the body only", "From: a@b.c\n\nDate: Mon, 1 Jan 2001\n", "Date: ", ""},
    {"header field wins over the body", "Date: hdr\n\nDate: body\n", "Date: ", "hdr"},
    {"first of two", "To: one\nTo: two\n\n", "To: ", "one"},
    {"folded with a tab, joined without blank", "Subject: Hello\n\tworld\nTo: x\n\n", "Subject: ", "Helloworld"},
    {"folded several times, blanks", "Subject: a\n  b\n \t c\nTo: x\n", "Subject: ", "abc"},
    {"continuation ends at the empty line", "Subject: a\n\n b\n", "Subject: ", "a"},
    {"field name inside the value is removed", "Subject: Re: Subject: hi\n\n", "Subject: ", "Re: hi"},
    {"trailing white space stays", "Subject: hi  \n\n", "Subject: ", "hi  "},
    {"field name is case-sensitive", "subject: lower\nSUBJECT: upper\n\n", "Subject: ", ""},
    {"field without blank after colon", "Subject:nospace\n\n", "Subject: ", ""},
    {"caller's own item at the top", "Forward-Path: <a@b.c>,<d@e.f>\nReturn-Path: <s@b.c>\n\n", "Forward-Path: ",
     "<a@b.c>,<d@e.f>"},
    {"empty value", "Cc: \nTo: x\n\n", "Cc: ", ""},
    {"continuation of another field is not a field", "X-Note: a\n To: fake\nTo: real\n\n", "To: ", "real"},
    {"last line without line end", "From: a\nSubject: end", "Subject: ", "end"},
    {"file starting with an empty line has no header", "\nSubject: x\n", "Subject: ", ""},
    {"empty file", "", "Subject: ", ""},
    {"empty item finds nothing", "Subject: x\n\n", "", ""},
};

class HdrItem : public ::testing::TestWithParam<std::string> {};

} // namespace

// Every case with LF, CR LF and lone CR line ends, from a file and from memory.
TEST_P(HdrItem, Table)
{
    const std::string eol = GetParam();
    TempDir dir;
    for (const ItemCase& c : kItemCases) {
        SCOPED_TRACE(c.what);
        const std::string path = WriteMail(dir, "m.Mail", c.mail, eol);
        EXPECT_EQ(CMailTools::GetHdrItem(c.item, path), c.expected);
        EXPECT_EQ(CMailTools::ScanHdrItem(c.item, ReadFileBytes(path)), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(LineEnds, HdrItem, ::testing::Values("\n", "\r\n", "\r"), [](const auto& info) {
    return info.param == "\n" ? "LF" : info.param == "\r\n" ? "CRLF" : "CR";
});

TEST(MailTools, NamedReadersAndPathForms)
{
    TempDir dir;
    const std::string path = WriteMail(dir, "q\xe9.Mail",
                                       "Forward-Path: <x@y.z>\n"
                                       "Return-Path: <a@b.c>\n"
                                       "Received: from h by d ; now\n"
                                       "Date: Tue, 2 Jan 2024 10:00:00 +0100\n"
                                       "From: Crew <crew@ship.sea>\n"
                                       "To: Office <office@shore.land>\n"
                                       "Subject: Noon \xe9report\n"
                                       "\n"
                                       "From: not this\n");
    EXPECT_EQ(CMailTools::GetFrom(path), "Crew <crew@ship.sea>");
    EXPECT_EQ(CMailTools::GetTo(path), "Office <office@shore.land>");
    EXPECT_EQ(CMailTools::GetDate(path), "Tue, 2 Jan 2024 10:00:00 +0100");
    EXPECT_EQ(CMailTools::GetSubject(path), "Noon \xe9report"); // bytes, not decoded
    // A spool name held in a wxString reaches the same file.
    EXPECT_EQ(CMailTools::GetFrom(FromBytes(path)), "Crew <crew@ship.sea>");
    EXPECT_EQ(CMailTools::GetFrom(path.c_str()), "Crew <crew@ship.sea>");
}

TEST(MailTools, MissingFileGivesEmptyAndKeepsBoundary)
{
    wxLogNull quiet;
    TempDir dir;
    const std::string path = dir / "gone.Mail";
    EXPECT_EQ(CMailTools::GetFrom(path), "");
    EXPECT_EQ(CMailTools::GetHdrItem("X-BigMail: ", path), "");
    std::string boundary = "kept";
    EXPECT_EQ(CMailTools::GetContentType(path, boundary), "");
    EXPECT_EQ(boundary, "kept");
}

namespace {

struct ContentTypeCase {
    const char* what;
    const char* mail;
    const char* expected;
    const char* boundary; // after the call, starting from "old"
};

const ContentTypeCase kContentTypeCases[] = {
    {"one line, boundary untouched", "Content-Type: text/plain; charset=us-ascii\nTo: x\n\nbody\n",
     "Content-Type: text/plain; charset=us-ascii", "old"},
    {"quoted boundary on the continuation",
     "From: a\nContent-Type: multipart/mixed;\n\tboundary=\"------------0805\"\nTo: x\n\n--------------0805\n",
     "Content-Type: multipart/mixed;\n\tboundary=\"------------0805\"", "------------0805"},
    {"boundary on the first line is not taken", "Content-Type: multipart/mixed; boundary=\"b1\"\n\n",
     "Content-Type: multipart/mixed; boundary=\"b1\"", "old"},
    {"parameter name in any case, blanks around =", "Content-Type: multipart/alternative;\n Boundary = \"alt\"\n\n",
     "Content-Type: multipart/alternative;\n Boundary = \"alt\"", "alt"},
    {"unquoted boundary ends at ;", "Content-Type: multipart/mixed;\n\tboundary=simple;\n\tcharset=x\n\n",
     "Content-Type: multipart/mixed;\n\tboundary=simple;\n\tcharset=x", "simple"},
    {"unquoted boundary ends at a quote", "Content-Type: multipart/mixed;\n\tboundary=ab\"c\n\n",
     "Content-Type: multipart/mixed;\n\tboundary=ab\"c", "ab"},
    {"other quoted parameter before the boundary",
     "Content-Type: multipart/related;\n\ttype=\"text/html\"; boundary=\"rel\"\n\n",
     "Content-Type: multipart/related;\n\ttype=\"text/html\"; boundary=\"rel\"", "rel"},
    {"word boundary that is not the parameter", "Content-Type: text/plain;\n\tname=\"boundary.txt\"\n\n",
     "Content-Type: text/plain;\n\tname=\"boundary.txt\"", "old"},
    {"body parts' Content-Type is not the mail's",
     "Content-Type: multipart/mixed;\n\tboundary=\"outer\"\n\n--outer\nContent-Type: text/plain;\n\tboundary=\"inner\"\n",
     "Content-Type: multipart/mixed;\n\tboundary=\"outer\"", "outer"},
    {"no Content-Type in the header, one in the body", "Subject: x\n\nContent-Type: text/html\n", "", "old"},
    {"field name is case-sensitive", "Content-type: text/plain\n\n", "", "old"},
    {"the later of two Content-Type headers", "Content-Type: text/plain\nTo: x\nContent-Type: text/html\n\n",
     "Content-Type: text/html", "old"},
    {"header at the end of a file without line end", "To: x\nContent-Type: multipart/mixed;\n\tboundary=\"z\"",
     "Content-Type: multipart/mixed;\n\tboundary=\"z\"", "z"},
};

class ContentType : public ::testing::TestWithParam<std::string> {};

} // namespace

TEST_P(ContentType, Table)
{
    const std::string eol = GetParam();
    TempDir dir;
    for (const ContentTypeCase& c : kContentTypeCases) {
        SCOPED_TRACE(c.what);
        const std::string path = WriteMail(dir, "m.Mail", c.mail, eol);
        std::string boundary = "old";
        // Continuation lines are joined by LF whatever the file's line ends.
        EXPECT_EQ(CMailTools::GetContentType(path, boundary), c.expected);
        EXPECT_EQ(boundary, c.boundary);
        std::string memBoundary = "old";
        EXPECT_EQ(CMailTools::ScanContentType(ReadFileBytes(path), memBoundary), c.expected);
        EXPECT_EQ(memBoundary, c.boundary);
    }
}

INSTANTIATE_TEST_SUITE_P(LineEnds, ContentType, ::testing::Values("\n", "\r\n", "\r"), [](const auto& info) {
    return info.param == "\n" ? "LF" : info.param == "\r\n" ? "CRLF" : "CR";
});

// The readers stop at the end of the header block: fed through a pipe whose
// writer keeps the body coming and never closes until the reader is done, a
// reader that went on into the body would block and miss the deadline.
TEST(MailTools, StopsReadingAtTheEndOfTheHeader)
{
    TempDir dir;
    const std::string fifo = dir / "big.Mail";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> readerDone{false};
    std::atomic<bool> writerClosed{false};
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd < 0)
            return;
        const std::string head = "From: a@b.c\nSubject: big\n\n";
        if (::write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size())) {
            // Keep the body flowing (writes fail once the pipe is full or the
            // reader has gone) until the reader returns or the deadline passes.
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
            const std::string body(4096, 'x');
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!readerDone && std::chrono::steady_clock::now() < deadline) {
                if (::write(fd, body.data(), body.size()) < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        writerClosed = true;
        ::close(fd);
    });
    // A field the header lacks: only the end of the header can stop the scan.
    const std::string date = CMailTools::GetDate(fifo);
    const bool returnedWhileBodyFlowing = !writerClosed;
    readerDone = true;
    writer.join();
    EXPECT_EQ(date, "");
    EXPECT_TRUE(returnedWhileBodyFlowing);
}

// Files are read in pieces: a CR LF split across two pieces is one line end,
// not a line end followed by the empty line that would end the header.
TEST(MailTools, LineEndSplitAcrossReads)
{
    TempDir dir;
    for (size_t at : {16383u, 16384u, 32767u}) {
        SCOPED_TRACE(at);
        std::string mail = "X-Pad: ";
        mail += std::string(at - mail.size(), 'p');
        mail += "\r\nSubject: after\r\n\r\nbody\r\n";
        const std::string path = dir / "split.Mail";
        ASSERT_TRUE(WriteFileBytes(path, mail));
        EXPECT_EQ(CMailTools::GetSubject(path), "after");
    }
}

TEST(MailTools, OverlongLinesAndValuesAreBounded)
{
    wxLogNull quiet;
    // One folded header far beyond the bounds: the value keeps its start and
    // is cut at the value bound; a huge first line is cut at the line bound.
    std::string mail = "Subject: start";
    for (int i = 0; i < 40; ++i)
        mail += "\n\t" + std::string(64 * 1024, 'a');
    mail += "\nTo: " + std::string(CMailTools::kMaxLineBytes + 100, 'b') + "\nCc: after\n\n";
    const std::string subject = CMailTools::ScanHdrItem("Subject: ", mail);
    EXPECT_EQ(subject.size(), CMailTools::kMaxValueBytes - std::string("Subject: ").size());
    EXPECT_EQ(subject.compare(0, 5, "start"), 0);
    EXPECT_EQ(CMailTools::ScanHdrItem("To: ", mail).size(), CMailTools::kMaxLineBytes - 4);
    // The cut line is skipped whole: the next field is still found.
    EXPECT_EQ(CMailTools::ScanHdrItem("Cc: ", mail), "after");
}

// Readers share nothing: many threads on the same files give the same values.
TEST(MailTools, ConcurrentReaders)
{
    TempDir dir;
    const std::string a = WriteMail(dir, "a.Mail", "Subject: one\nContent-Type: multipart/mixed;\n\tboundary=\"A\"\n\n");
    const std::string b = WriteMail(dir, "b.Mail", "Subject: two\r\n\r\n", "\r\n");
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                std::string boundary;
                if (CMailTools::GetSubject(a) != "one" || CMailTools::GetSubject(b) != "two" ||
                    CMailTools::GetContentType(a, boundary).empty() || boundary != "A")
                    ++wrong;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
}
