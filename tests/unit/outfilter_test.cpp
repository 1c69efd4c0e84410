// The outgoing size filter: the limit in 64 bits, the "+bigmail@" way out,
// the rejection notice byte for byte, who gets it, and that a queued mail is
// never removed unless its notice lies in a mailbox.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "common/Latin1.h"
#include "common/RegistryBase.h"
#include "common/SubAccounts.h"
#include "session/OutFilter.h"
#include "tests/support/TestSupport.h"

namespace {

// Stands in for the real clock so notice names and Message-IDs are predictable;
// TheNoticeByteForByte expects a notice name to begin with its hex digits, "5F5E1000".
time_t FixedClock() {
    return 0x5F5E1000;
}

// The filter with the queued file's length given by the test.
class SizedFilter : public COutFilter {
public:
    using COutFilter::COutFilter;
    // Reaches the base class's own length reading, so tests can check it on real files even while
    // `length` overrides what Filter sees.
    int64_t RealLength(const std::string& path) { return COutFilter::QueuedFileLength(path); }
    // Any other value, including -1, is handed to the filter as the queued file's length, so a
    // test can claim sizes no test file has.
    int64_t length = -2; // -2: the real length
protected:
    // Filter asks this for the length; only the marker -2 falls through to reading the file.
    int64_t QueuedFileLength(const std::string& path) override {
        return length == -2 ? COutFilter::QueuedFileLength(path) : length;
    }
};

// Accepts every user name, knows no sub-accounts or aliases, records each user a notice is offered
// to and refuses every copy, so the filter's behaviour when the notice cannot be delivered can be
// observed.
class RefusingMailboxes : public IRejectionMailboxes {
public:
    bool isSubAccount(const std::string&) override { return false; }
    bool isValidUserName(const std::string&) override { return true; }
    std::string GetAliasName(const std::string&) override { return {}; }
    bool CopyToUserSpool(const std::string& user, const std::string&) override {
        asked.push_back(user);
        return false;
    }
    std::vector<std::string> asked;
};

// Builds the notice's explanation from the cutoff and mail size in Kb and the application name;
// the notice tests compare whole files against this text, so any wording change in the filter must
// be made here too.
std::string Explanation(const std::string& cutoff, const std::string& kb, const std::string& appName) {
    return "\n\nThe following message has been rejected by the server because it exceeds the maximum allowed "
           "size "
           "limit for outgoing e-mail.\n\n"
           "Your current filter cutoff size is set to " +
           cutoff + " Kb and your e-mail is " + kb +
           " Kb\n"
           "You have two options should you want to send this e-mail\n"
           "a) Change the out going filter cutoff size using the Filter->Configure in the " +
           appName +
           " menu and then resend the original e-mail.\n"
           "or\n"
           "b) readdress and send the original e-mail appending '+bigmail' to the user name portion of the "
           "email "
           "address\n"
           "e.g. johndoe+bigmail@example.com.\n\n"
           "See attachment for original e-mail content. Please refer to the help file for details.\n\n\n"
           "------ Original Message Header ------\n\n";
}

class OutFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock is fixed before anything is filtered so every notice name in the test derives
        // from the same time.
        COutFilter::SetClockForTesting(&FixedClock);
        CRegistryBase::SetGlobalFilePathForTesting(app.spoolDir + "none.conf");
        // Default limit of 250 Kb, that is 250 * 1024 = 256000 bytes; individual tests overwrite
        // it.
        SetCutoff("250");
        // The ini names the users file, the tmp and OutBox folders, the domain used in
        // Message-IDs, and the application name "Skipper" that appears in every notice.
        ASSERT_TRUE(
            WriteFileBytes(app.spoolDir + "Orvel.Ini",
                           "[All]\nUsers=users.ini\nTmpDir=tmp\nInboxName=OutBox\nDomain0=sea.example\n"
                           "[Agent]\nAgent=TLQ\nAppName=Skipper\nAlias=alias.ini\n"));
        // ident and crew are the only plain users; ident is also the gateway user in SetCutoff,
        // which receives notices nobody else matches.
        ASSERT_TRUE(WriteFileBytes(app.spoolDir + "users.ini", "[User]\nCount=2\nUser0=ident\nUser1=crew\n"));
        // mate points at a user and deckhand at a sub-account; escape and typo point at no listed
        // user, so TheSenderGetsTheNotice can show such aliases fall back to ident.
        ASSERT_TRUE(WriteFileBytes(app.spoolDir + "alias.ini",
                                   "[Alias]\nmate=crew\nescape=../../x\ntypo=car\ndeckhand=ident+deck\n"));
        // Registers the sub-account deck under ident, giving the mailbox ident/deck.
        CSubAccounts store;
        ASSERT_TRUE(store.Add("ident", "deck", "secret1"));
        ASSERT_TRUE(store.Write());
        // Both folders must exist before filtering; TheMailStaysWhenItsNoticeIsNotWritten replaces
        // tmp with a file to show what happens when it cannot be used.
        MakeDirs(Tmp());
        MakeDirs(OutBox());
    }
    void TearDown() override {
        // The filter must raise no message through the application services in any test.
        EXPECT_TRUE(app.Messages().empty()); // no box from a worker's filter
        // Hooks are reset so tests outside this fixture see the real clock and global file path.
        COutFilter::SetClockForTesting(nullptr);
        CRegistryBase::SetGlobalFilePathForTesting("");
    }

    // Rewrites the whole local registry file each time, keeping the gateway user and domain; the
    // cutoff is written verbatim, so malformed text such as " 1x" reaches the filter's parser
    // unchanged.
    void SetCutoff(const std::string& cutoff) {
        ASSERT_TRUE(
            WriteFileBytes(CRegistryBase::LocalFilePath(),
                           "[Gateway]\nusername=ident\ngateway=gw.sea.example\n[Sat]\ndomain=sea.example\n"
                           "[MailFilter]\noutcutoffsize=" +
                               cutoff + "\n"));
    }
    std::string Tmp() const { return app.spoolDir + "tmp"; }
    std::string OutBox() const { return app.spoolDir + "OutBox"; }
    // Reusing the default name overwrites the previous case's file, so each loop iteration queues
    // exactly one mail.
    std::string Queue(const std::string& bytes, const std::string& name = "00000001000000001.Mail") {
        const std::string path = OutBox() + "/" + name;
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        return path;
    }
    // Pads with 'x' up to exactly `size` bytes, or truncates the head when it is longer; the
    // padding lands in the body after the blank line.
    static std::string Sized(std::string head, size_t size) {
        head.resize(size, 'x');
        return head;
    }
    // Every mail file below the spool's mailbox directories, as
    // "<mailbox>/<name>".
    std::vector<std::string> Notices() const {
        // Sub-account mailboxes are one folder deeper, so a single inner level is entered: a
        // notice for ident+deck appears as "ident/deck/<name>". Plain files in the spool, such as
        // users.ini, are skipped.
        std::vector<std::string> found;
        for (const std::string& user : ListDir(app.spoolDir)) {
            const std::string dir = app.spoolDir + user;
            if (user == "OutBox" || user == "tmp" || !IsDir(dir))
                continue;
            for (const std::string& name : ListDir(dir)) {
                if (IsDir(dir + "/" + name)) {
                    for (const std::string& inner : ListDir(dir + "/" + name))
                        found.push_back(user + "/" + name + "/" + inner);
                } else {
                    found.push_back(user + "/" + name);
                }
            }
        }
        return found;
    }
    // A path that cannot be stat'ed counts as not a folder.
    static bool IsDir(const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    // Supplies the spool folder the whole fixture writes under, and collects messages that
    // TearDown requires to stay empty.
    FakeAppServices app;
};

} // namespace

// The text is read like atoi and multiplied by 1024: leading spaces and a sign are accepted,
// reading stops at the first non-digit, and nothing readable gives 0. "4194304" gives 4294967296,
// which needs more than 32 bits.
TEST(OutFilterLimit, ReadsTheCutoffLikeAtoiInKb) {
    const std::pair<std::string, int64_t> cases[] = {
        {"250", 256000},
        {" 250", 256000},
        {"250 Kb", 256000},
        {"+3", 3072},
        {"-1", -1024},
        {"", 0},
        {"abc", 0},
        {"0", 0},
        {"4194304", 4294967296LL},
        {"8388608", 8589934592LL},
    };
    // The case text is streamed so a failure names the input.
    for (const auto& [text, bytes] : cases)
        EXPECT_EQ(COutFilter::CutoffBytes(text), bytes) << text;
    // Absurd values saturate instead of wrapping round to small limits.
    EXPECT_GT(COutFilter::CutoffBytes("99999999999999999999999"), int64_t{1} << 62);
    EXPECT_LT(COutFilter::CutoffBytes("-99999999999999999999999"), -(int64_t{1} << 62));
}

// Mail passes only when strictly smaller than the cutoff in bytes: 255999 < 256000 passes, 256000
// does not; a cutoff of 0 or below rejects even an empty file, and " 1x" reads as 1 Kb, so 1023
// bytes pass and 1024 do not.
TEST_F(OutFilterTest, SendsWhatIsBelowTheLimit) {
    const std::string head = "Forward-Path: <far@away.example>\nReturn-Path: <crew@sea.example>\n"
                             "From: crew@sea.example\nSubject: big\n\n";
    struct Case {
        std::string cutoff;
        size_t size;
        bool sent;
    };
    const Case cases[] = {
        {"250", 255999, true}, {"250", 256000, false}, {"0", 0, false},      {"-5", 100, false},
        {"abc", 100, false},   {" 1x", 1023, true},    {" 1x", 1024, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cutoff + " / " + std::to_string(c.size));
        SetCutoff(c.cutoff);
        const std::string bytes = c.size == 0 ? std::string() : Sized(head, c.size);
        const std::string path = Queue(bytes);
        COutFilter filter;
        // true means the mail is passed on to be sent; false means it was removed and a notice was
        // delivered instead.
        EXPECT_EQ(filter.Filter(FromBytes(path)), c.sent);
        if (c.sent) {
            EXPECT_EQ(ReadFileBytes(path), bytes);
            EXPECT_TRUE(Notices().empty());
        } else {
            EXPECT_FALSE(FileExists(path));
            ASSERT_EQ(Notices().size(), 1u);
            // Removing the notice lets the next case expect exactly one again.
            unlink((app.spoolDir + Notices()[0]).c_str());
        }
        // Whichever way a case goes, no temporary file may be left behind.
        EXPECT_TRUE(ListDir(Tmp()).empty());
    }
}

TEST_F(OutFilterTest, SizesBeyondFourGigabytes) {
    const std::string path = Queue("From: crew@sea.example\nSubject: huge\n\nbody\n");
    SizedFilter filter;
    // (4 << 30) + 100 = 4294967396 bytes; cut to 32 bits it would be 100, under 250 Kb, so the
    // rejection shows the length is kept whole. The notice reports 4294967396 / 1024 = 4194304 Kb,
    // rounded down.
    filter.length = (int64_t{4} << 30) + 100; // 100 in 32 bits
    SetCutoff("250");
    EXPECT_FALSE(filter.Filter(FromBytes(path)));
    ASSERT_EQ(Notices().size(), 1u);
    EXPECT_NE(ReadFileBytes(app.spoolDir + Notices()[0]).find("your e-mail is 4194304 Kb"),
              std::string::npos);

    const std::string again = Queue("From: crew@sea.example\nSubject: huge\n\nbody\n", "again.Mail");
    // 4194305 Kb is 4294968320 bytes, above the claimed 4294967396, so the same length now passes.
    SetCutoff("4194305");
    EXPECT_TRUE(filter.Filter(FromBytes(again)));
    // 4194304 Kb is exactly 4 << 30 bytes; one byte less is strictly below it and passes.
    SetCutoff("4194304");
    filter.length = (int64_t{4} << 30) - 1;
    EXPECT_TRUE(filter.Filter(FromBytes(again)));
    // A mail that passes stays in OutBox for the send step.
    EXPECT_TRUE(FileExists(again));

    // The real length of a sparse file beyond 4 GB.
    const std::string sparse = app.spoolDir + "sparse";
    // ftruncate makes the file claim 5 GiB + 7 bytes without writing them; file systems that
    // refuse make the test skip this part.
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    const bool grown = ::ftruncate(fd, (int64_t{5} << 30) + 7) == 0;
    ::close(fd);
    if (!grown)
        GTEST_SKIP() << "no sparse files here";
    SizedFilter real;
    EXPECT_EQ(real.RealLength(sparse), (int64_t{5} << 30) + 7);
    // A file that does not exist reads as length -1.
    EXPECT_EQ(real.RealLength(app.spoolDir + "missing"), -1);
    unlink(sparse.c_str());
}

// "+bigmail@" lets an oversized mail out. When the mail has a Forward-Path envelope only its
// recipients count, so the marker in To is ignored there; without one the To and Cc headers are
// searched. The match is case-sensitive and needs the "@" right after.
TEST_F(OutFilterTest, BigmailRecipientsTakeItOut) {
    struct Case {
        const char* what;
        std::string head;
        bool sent;
    };
    const Case cases[] = {
        {"envelope names a +bigmail@ recipient among others",
         "Forward-Path: <a@far.example>,<crew+bigmail@far.example>\nReturn-Path: <crew@sea.example>\n"
         "From: crew@sea.example\nTo: a@far.example\n\n",
         true},
        {"program-written mail, +bigmail@ only in Cc",
         "From: crew@sea.example\nTo: a@far.example\nCc: b+bigmail@x.example\n\n", true},
        {"program-written mail, +bigmail@ in To", "From: crew@sea.example\nTo: b+bigmail@x.example\n\n",
         true},
        {"the envelope decides when there is one",
         "Forward-Path: <a@far.example>\nFrom: crew@sea.example\nTo: b+bigmail@x.example\n\n", false},
        {"exact case only", "From: crew@sea.example\nTo: b+BIGMAIL@x.example\n\n", false},
        {"+bigmail without @", "From: crew@sea.example\nTo: b+bigmail\n\n", false},
    };
    // At 1 Kb every 5000-byte mail is over the limit, so only the marker decides.
    SetCutoff("1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Queue(Sized(c.head, 5000));
        EXPECT_EQ(COutFilter().Filter(FromBytes(path)), c.sent);
        EXPECT_EQ(FileExists(path), c.sent);
        // Notices of rejected cases and the queued files of sent ones are removed before the next
        // case.
        for (const std::string& n : Notices())
            unlink((app.spoolDir + n).c_str());
        unlink(path.c_str());
    }
}

// The notice goes from and to the original sender, with "Rejected - " before the subject and the
// original boundary plus "/Orvel-Wireless-Gateway" as its own. CR LF and a lone CR both become LF,
// and the attached mail gains a final newline. The mail is about 1790 bytes, so 1790 / 1024 gives
// "1" Kb, like the cutoff.
TEST_F(OutFilterTest, TheNoticeByteForByte) {
    SetCutoff("1");
    const std::string mail = "Forward-Path: <far@away.example>\n"
                             "Return-Path: <crew@sea.example>\n"
                             "Received: from pc by sea.example\n"
                             "Date: Mon, 1 Jan 2024 10:00:00 +0000\r\n"
                             "From: Crew Member <crew@sea.example>\r\n"
                             "To: far@away.example\r\n"
                             "Subject: Holiday photos\r"
                             "Content-Type: multipart/mixed;\n"
                             "\tboundary=\"XyZ\"\n"
                             "\n"
                             "--XyZ\r\n" +
                             std::string(1500, 'p') +
                             "\r\n"
                             "--XyZ--";
    const std::string path = Queue(mail);
    ASSERT_FALSE(COutFilter().Filter(FromBytes(path)));
    const auto notices = Notices();
    ASSERT_EQ(notices.size(), 1u);
    // The users file names crew, so crew's mailbox gets it.
    const std::string prefix = "crew/5F5E1000";
    ASSERT_EQ(notices[0].compare(0, prefix.size(), prefix), 0) << notices[0];
    // Dropping "crew/" leaves the file name alone.
    const std::string name = notices[0].substr(5);
    ASSERT_GE(name.size(), 8u + 3u + 6u + 5u);
    EXPECT_EQ(name.substr(name.size() - 5), ".Mail");
    // The name without ".Mail" must be hex digits only; it is also the Message-ID's local part.
    const std::string stem = name.substr(0, name.size() - 5);
    EXPECT_EQ(stem.find_first_not_of("0123456789ABCDEF"), std::string::npos) << stem;

    // Derived from the original boundary "XyZ".
    const std::string b = "XyZ/Orvel-Wireless-Gateway";
    const std::string expected = "Date: Mon, 1 Jan 2024 10:00:00 +0000\n"
                                 "From: Crew Member <crew@sea.example>\n"
                                 "To: Crew Member <crew@sea.example>\n"
                                 "Subject: Rejected - Holiday photos\n"
                                 "Message-ID: <" +
                                 stem +
                                 "@sea.example>\n"
                                 "MIME-Version: 1.0\n"
                                 "Content-Type: multipart/report; report-type=delivery-status;\n"
                                 "\tboundary=\"" +
                                 b +
                                 "\"\n"
                                 "\n"
                                 "This is a MIME-encapsulated message.\n"
                                 "\n"
                                 "\n"
                                 "--" +
                                 b +
                                 "\n"
                                 "Content-Description: Notification\n"
                                 "Content-Type: text/plain\n"
                                 "\n" +
                                 Explanation("1", "1", "Skipper") +
                                 "\n"
                                 "Date: Mon, 1 Jan 2024 10:00:00 +0000\n"
                                 "To: far@away.example\n"
                                 "Subject: Rejected - Holiday photos\n"
                                 "\n"
                                 "--" +
                                 b +
                                 "\n"
                                 "Content-Description: Undelivered Message\n"
                                 "Content-Type: message/rfc822\n"
                                 "\n"
                                 "Forward-Path: <far@away.example>\n"
                                 "Return-Path: <crew@sea.example>\n"
                                 "Received: from pc by sea.example\n"
                                 "Date: Mon, 1 Jan 2024 10:00:00 +0000\n"
                                 "From: Crew Member <crew@sea.example>\n"
                                 "To: far@away.example\n"
                                 "Subject: Holiday photos\n"
                                 "Content-Type: multipart/mixed;\n"
                                 "\tboundary=\"XyZ\"\n"
                                 "\n"
                                 "--XyZ\n" +
                                 std::string(1500, 'p') +
                                 "\n"
                                 "--XyZ--\n"
                                 "\n"
                                 "--" +
                                 b +
                                 "--\n"
                                 "\n";
    // The header block keeps Date and From, drops the envelope lines, and the notification part
    // repeats Date, the original To and the new Subject after the explanation.
    EXPECT_EQ(ReadFileBytes(app.spoolDir + notices[0]), expected);
    // The rejected mail is gone only because its notice now lies in a mailbox.
    EXPECT_FALSE(FileExists(path));
    EXPECT_TRUE(ListDir(Tmp()).empty());
}

// With no Date, To or Content-Type the notice still carries empty "Date: " and "To: " lines, omits
// MIME-Version and Content-Type, and its boundary is the suffix alone. The mail is about 40 bytes,
// reported as 0 Kb.
TEST_F(OutFilterTest, ANoticeWithoutMimeLines) {
    SetCutoff("0");
    const std::string path = Queue("From: nobody\nSubject: s\n\nline one\nline two\n\n");
    ASSERT_FALSE(COutFilter().Filter(FromBytes(path)));
    const auto notices = Notices();
    ASSERT_EQ(notices.size(), 1u);
    ASSERT_EQ(notices[0].compare(0, 6, "ident/"), 0) << notices[0]; // no "@": the main identity
    // Strips "ident/" in front and ".Mail" behind to get the Message-ID stem.
    const std::string stem = notices[0].substr(6, notices[0].size() - 6 - 5);
    const std::string b = "/Orvel-Wireless-Gateway";
    EXPECT_EQ(ReadFileBytes(app.spoolDir + notices[0]),
              "Date: \nFrom: nobody\nTo: nobody\nSubject: Rejected - s\nMessage-ID: <" + stem +
                  "@sea.example>\n\n\n--" + b +
                  "\nContent-Description: Notification\nContent-Type: text/plain\n\n" +
                  Explanation("0", "0", "Skipper") + "\nDate: \nTo: \nSubject: Rejected - s\n\n--" + b +
                  "\nContent-Description: Undelivered Message\nContent-Type: message/rfc822\n\n"
                  "From: nobody\nSubject: s\n\nline one\nline two\n\n\n--" +
                  b + "--\n\n");
}

// The user part of the address, inside any angle brackets, must match a users-file name exactly,
// be a sub-account "user+sub", or be an alias leading to one of these; the domain is not checked.
// Everything else, including path-like names and an empty From, goes to ident.
TEST_F(OutFilterTest, TheSenderGetsTheNotice) {
    struct Case {
        std::string from;
        std::string mailbox;
    };
    const Case cases[] = {
        {"Crew Member <crew@sea.example>", "crew/"}, // a user of the users file
        {"crew@elsewhere.example", "crew/"},
        {"Deck <ident+deck@sea.example>", "ident/deck/"}, // a sub-account
        {"mate@sea.example", "crew/"},                    // an alias, delivered to its target
        {"deckhand@sea.example", "ident/deck/"},          // an alias of a sub-account
        {"stranger@far.example", "ident/"},               // anyone else: the main identity
        {"Crew@sea.example", "ident/"},                   // user names match exactly
        {"../../etc@x.example", "ident/"},                // never a path
        {"typo@sea.example", "ident/"}, // an alias to no user ("car" for "crew"): main identity
        {"escape@x.example", "ident/"}, // an alias to no plain name is no user: main identity
        {"", "ident/"},
    };
    SetCutoff("0");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        const std::string path = Queue("From: " + c.from + "\nSubject: s\n\nbody\n");
        const bool sent = COutFilter().Filter(FromBytes(path));
        const auto notices = Notices();
        EXPECT_FALSE(sent);
        ASSERT_EQ(notices.size(), 1u);
        // The notice must sit directly in the expected mailbox: "ident/" must not match a notice
        // under ident/deck/.
        EXPECT_EQ(notices[0].compare(0, c.mailbox.size(), c.mailbox), 0) << notices[0];
        EXPECT_EQ(notices[0].find('/', c.mailbox.size()), std::string::npos) << notices[0];
        unlink((app.spoolDir + notices[0]).c_str());
    }
    // Neither an alias's path-like target nor its unknown target may create a folder.
    EXPECT_FALSE(FileExists(app.spoolDir + "../x"));
    EXPECT_FALSE(FileExists(app.spoolDir + "car"));
}

// A rejected mail is removed only once its notice lies in a mailbox. When tmp is a file, when
// crew's mailbox cannot be created, or when the copy is refused, Filter passes the mail on
// unchanged and leaves nothing in tmp.
TEST_F(OutFilterTest, TheMailStaysWhenItsNoticeIsNotWritten) {
    SetCutoff("0");
    const std::string mail = "From: crew@sea.example\nSubject: s\n\nbody\n";
    struct Case {
        const char* what;
        std::function<void()> breakIt;
        std::function<void()> repair;
    };
    const std::string tmp = Tmp();
    const std::string crewBox = app.spoolDir + "crew";
    const Case cases[] = {
        {"no restart folder to write it in",
         [&] {
             // tmp is replaced by a plain file of the same name, so nothing can be written inside
             // it.
             rmdir(tmp.c_str());
             WriteFileBytes(tmp, "a file, not a folder");
         },
         [&] {
             unlink(tmp.c_str());
             MakeDirs(tmp);
         }},
        {"the mailbox cannot be made", [&] { WriteFileBytes(crewBox, "a file, not a folder"); },
         [&] { unlink(crewBox.c_str()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.breakIt();
        const std::string path = Queue(mail);
        // Failing to deliver the notice turns into sending the mail rather than losing it.
        EXPECT_TRUE(COutFilter().Filter(FromBytes(path)));
        EXPECT_EQ(ReadFileBytes(path), mail);
        c.repair();
        // Checked after the repair, so a half-written notice in the now-restored folders would
        // still be found.
        EXPECT_TRUE(Notices().empty());
        EXPECT_TRUE(ListDir(Tmp()).empty());
    }

    // Every copy attempt is refused and recorded.
    RefusingMailboxes refusing;
    const std::string path = Queue(mail);
    EXPECT_TRUE(COutFilter(refusing).Filter(FromBytes(path)));
    // crew was asked exactly once; the filter tries no other mailbox, such as ident, after a
    // refusal.
    EXPECT_EQ(refusing.asked, std::vector<std::string>{"crew"});
    EXPECT_EQ(ReadFileBytes(path), mail);
    EXPECT_TRUE(ListDir(Tmp()).empty());

    // A queued file that cannot be read is passed on for the send step.
    EXPECT_TRUE(COutFilter().Filter(FromBytes(OutBox() + "/missing.Mail")));
}
