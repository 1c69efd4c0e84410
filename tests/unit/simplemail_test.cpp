// The simple mailer's mail: address checks, the remembered sender, the UTC
// date line, the composed text and the exact queue file it becomes.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/Init.h"
#include "common/RegistryBase.h"
#include "localmail/SimpleMail.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(CheckSimpleMail, ToIsCheckedBeforeFrom)
{
    struct Case {
        const char* to;
        const char* from;
        SimpleMailProblem problem;
        const char* text;
    };
    // TO is checked first, so a case where both addresses are bad reports InvalidTo. A
    // comma-separated list passes as a single address.
    const Case cases[] = {
        {"shore@x.example", "crew@sea.example", SimpleMailProblem::None, ""},
        {"shore", "crew", SimpleMailProblem::InvalidTo, "Invalid TO email address."},
        {"", "crew@sea.example", SimpleMailProblem::InvalidTo, "Invalid TO email address."},
        {"shore@x.example", "crew", SimpleMailProblem::InvalidFrom, "Invalid FROM email address"},
        {"@", "@", SimpleMailProblem::None, ""}, // nothing beyond the "@" is checked
        {"a@x, b@y", "crew@sea.example", SimpleMailProblem::None, ""},
    };
    for (const Case& c : cases) {
        SimpleMail mail;
        mail.to = c.to;
        mail.from = c.from;
        EXPECT_EQ(CheckSimpleMail(mail), c.problem) << c.to << " / " << c.from;
        EXPECT_STREQ(SimpleMailProblemText(CheckSimpleMail(mail)), c.text);
    }
}

TEST(FormatMailDate, UtcWithEnglishNamesInAnyLocale)
{
    struct Case {
        time_t when;
        const char* text;
    };
    const Case cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 -0000"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 -0000"},
        {1736848805, "Tue, 14 Jan 2025 10:00:05 -0000"},
        {1767225599, "Wed, 31 Dec 2025 23:59:59 -0000"},
    };
    // Copied into a std::string because the pointer setlocale returns can be overwritten by the
    // next setlocale call.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    ::setenv("TZ", "America/St_Johns", 1); // a zone with a half-hour offset must not show
    ::tzset();
    for (const char* locale : {"C", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
        // Locales not installed on the machine are skipped instead of failing, so the English
        // names are checked only in the locales present.
        if (!std::setlocale(LC_ALL, locale))
            continue;
        for (const Case& c : cases)
            EXPECT_EQ(FormatMailDate(c.when), c.text) << locale;
    }
    // Restoring the locale and TZ keeps later tests in this process from seeing them.
    std::setlocale(LC_ALL, saved.c_str());
    ::unsetenv("TZ");
    ::tzset();
}

TEST(ComposeSimpleMail, SixLinesEndedByLineFeeds)
{
    SimpleMail mail{"shore@x.example", "crew@sea.example", "Hi", "Hello"};
    // Each header line ends with a single LF, an empty line separates header from body, and the
    // body gets a closing LF of its own.
    EXPECT_EQ(ComposeSimpleMail(mail, 1736848805),
              "To: shore@x.example\nFrom: crew@sea.example\nDate: Tue, 14 Jan 2025 10:00:05 -0000\nSubject: Hi\n\n"
              "Hello\n");

    struct Case {
        SimpleMail mail;
        std::string expected;
    };
    // In a header field a CR LF pair becomes one space, just as a lone CR or LF does.
    const Case cases[] = {
        // Empty subject and body are allowed.
        {{"a@b", "c@d", "", ""}, "To: a@b\nFrom: c@d\nDate: Thu, 01 Jan 1970 00:00:00 -0000\nSubject: \n\n\n"},
        // Every line break of the body becomes one LF.
        {{"a@b", "c@d", "s", "one\r\ntwo\rthree\nfour\r\n"},
         "To: a@b\nFrom: c@d\nDate: Thu, 01 Jan 1970 00:00:00 -0000\nSubject: s\n\none\ntwo\nthree\nfour\n\n"},
        // A line break pasted into a field cannot end the header or add one.
        {{"a@b\r\nBcc: spy@x", "c@d\n", "s\rt", "b"},
         "To: a@b Bcc: spy@x\nFrom: c@d \nDate: Thu, 01 Jan 1970 00:00:00 -0000\nSubject: s t\n\nb\n"},
        // Bytes pass unchanged.
        {{"a@b", "Ren\xE9 <c@d>", "caf\xE9", "\xE9t\xE9"},
         "To: a@b\nFrom: Ren\xE9 <c@d>\nDate: Thu, 01 Jan 1970 00:00:00 -0000\nSubject: caf\xE9\n\n\xE9t\xE9\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ComposeSimpleMail(c.mail, 0), c.expected);
}

TEST(SenderAddress, StoredAddressWinsOverTheIdentity)
{
    ::unlink(CRegistryBase::LocalFilePath().c_str());
    {
        // The file was removed first, so the address falls back to user@domain. The block ends
        // this object before reread opens the file, and the stored value then beats the new
        // identity.
        CRegistryBase settings;
        EXPECT_EQ(InitialSenderAddress(settings, "crew", "sea.example"), "crew@sea.example");
        EXPECT_TRUE(RememberSenderAddress(settings, "captain@ship.example"));
    }
    CRegistryBase reread;
    EXPECT_EQ(InitialSenderAddress(reread, "other", "new.example"), "captain@ship.example");
    // The address is stored as the eaddr key of a [simplemailer] section.
    EXPECT_NE(ReadFileBytes(CRegistryBase::LocalFilePath()).find("[simplemailer]\neaddr=captain@ship.example\n"),
              std::string::npos);
}

// The queue file name starts with this value as eight upper-case hex digits, and the Date line is
// composed from it.
time_t FixedClock() { return 0x67864E25; }

TEST(SimpleMailQueue, TheComposedMailBecomesOneQueueFile)
{
    FakeAppServices app;
    // InboxName in Orvel.Ini names the folder under the spool directory where CreateOutBoundEMail
    // puts the file.
    ASSERT_TRUE(WriteFileBytes(app.spoolDir + "Orvel.Ini", "[All]\nInboxName=OutBox\n"));
    MakeDirs(app.spoolDir + "OutBox");
    // A fixed clock and a reset counter make the file name predictable; the clock goes back to
    // null right after so other tests see real time.
    CInit::SetClockForTesting(&FixedClock);
    CInit::ResetMailCounterForTesting();

    const SimpleMail mail{"shore@x.example", "crew@sea.example", "Hi", "Hello"};
    ASSERT_TRUE(CInit().CreateOutBoundEMail(ComposeSimpleMail(mail, FixedClock())));
    CInit::SetClockForTesting(nullptr);

    const std::vector<std::string> files = ListDir(app.spoolDir + "OutBox");
    ASSERT_EQ(files.size(), 1u);
    // Time, the number drawn after seeding with it, the first call's counter.
    EXPECT_EQ(files[0].substr(0, 8), "67864E25");
    // Only the ends of the name are fixed; the drawn number in the middle is not checked.
    EXPECT_EQ(files[0].substr(files[0].size() - 11), "0000SM.Mail");
    // The queue file holds the composed text with one more LF appended after the body's own.
    EXPECT_EQ(ReadFileBytes(app.spoolDir + "OutBox/" + files[0]),
              "To: shore@x.example\nFrom: crew@sea.example\nDate: Tue, 14 Jan 2025 11:44:37 -0000\nSubject: Hi\n\n"
              "Hello\n\n");
    // The call must finish without showing any message through the fake services.
    EXPECT_TRUE(app.Messages().empty());
}

} // namespace
