// The local SMTP server on a free loopback port, driven byte by byte: the
// conversation states, bad input, commands split or run together, the message
// data and what lands in the queue and the mailboxes, the peer check and
// transparent mode. Real mail clients drive it in test_smtp_clients.py.
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <regex>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <wx/filename.h>

#include "common/Latin1.h"
#include "common/RegistryBase.h"
#include "common/SubAccounts.h"
#include "localmail/LocalDelivery.h"
#include "localmail/MTSSmtp.h"
#include "localmail/SMTPServer.h"
#include "tests/support/LineClient.h"
#include "tests/support/TestSupport.h"

namespace {

// The exact banner the server sends on accept, CRLF included. Replies are compared whole, so a
// change to the server's greeting text has to be made here as well.
const std::string kGreeting = "220 orvelmail.example Orvel Smtp 2.14 SMTP service ready\r\n";
// The single-line success reply. HELO, EHLO, MAIL, RCPT, RSET, NOOP and the end of message data
// all answer with it in these tests.
const std::string kOk = "250 Ok\r\n";

// Each test starts from the installed spool copied into app.spoolDir, with three users, aliases,
// mailing lists and sub-accounts written over it, and a server listening on a free loopback port.
// TearDown stops the server and waits until no conversation is left.
class SmtpServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Recursive copy with overwrite, so files already in spoolDir are replaced by the
        // installed versions rather than making the copy fail.
        std::filesystem::copy(std::string(ORVEL_SOURCE_DIR) + "/dist/spool", app.spoolDir,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        // Replacing the line with itself changes nothing in that line. The call is there because
        // SetIni also points every MailPath line at this spool, and it asserts that the
        // RelayNetAddr line exists.
        SetIni("RelayNetAddr=0.0.0.0", "RelayNetAddr=0.0.0.0");
        // Count must match the number of UserN lines. crew and alice get mailboxes in the delivery
        // tests, and alice also serves as the local sender when relaying by domain.
        ASSERT_TRUE(WriteFileBytes(app.spoolDir + "users.ini", "[User]\nCount=3\nUser0=Postmaster\nUser1=crew\nUser2=alice\n"));
        // captain is an alias of crew. The key fleet.example is a whole domain, so any name at
        // that domain is accepted, in any letter case.
        ASSERT_TRUE(WriteFileBytes(app.spoolDir + "alias.ini",
                                   "[Alias]\npostmaster=Postmaster\ncaptain=crew\nfleet.example=crew\n"));
        // The list keys all and lists.example make the all address and the whole lists.example
        // domain acceptable recipients.
        ASSERT_TRUE(WriteFileBytes(app.spoolDir + "mlist.ini", "[MailingList]\nall=1\nlists.example=1\n"));
        CSubAccounts subs;
        // Makes crew+bob a known address, delivered into the crew/bob folder.
        ASSERT_TRUE(subs.Add("crew", "bob", "secret1"));
        // Kept for a user who is no user now (a line lost to damage).
        ASSERT_TRUE(subs.Add("gone", "deck", "secret2"));
        // Both entries must be written out before the server exists. The domain tests expect
        // crew+bob to pass and gone+deck to be refused, both as sender and as recipient.
        ASSERT_TRUE(subs.Write());
        // The port is chosen first and written to settings, and the server is later asserted to
        // have bound exactly this port.
        port = FreeLoopbackPort();
        {
            CRegistryBase settings;
            settings.ovWriteProfileInt("Mail", "smtpport", port);
            // Transparent mode is off by default. Only the transparent-mode test turns these flags
            // on, after the server has started.
            settings.ovWriteProfileInt("Mail", "transread", false);
            settings.ovWriteProfileInt("Mail", "transwrite", false);
        }
        // The server gets the ini whose MailPath SetIni rewrote, so its queue and mailboxes are
        // the ones under app.spoolDir.
        server = new CSMTPServer(wxFileName(FromBytes(app.spoolDir + "Orvel.Ini")));
        // The wait is bounded at 10000. On failure Result() is streamed; the listener tests show
        // -1 for an unusable log and -3 for a taken port.
        ASSERT_TRUE(server->WaitUntilListening(10000)) << server->Result();
        ASSERT_EQ(server->Port(), port);
    }
    void TearDown() override
    {
        // server is still null when an ASSERT in SetUp returned before it was constructed.
        if (server) {
            EXPECT_EQ(server->Shutdown(), wxTHREAD_NO_ERROR);
        }
        // Conversations use the application services; let them end first.
        for (int i = 0; i < 1000 && ActiveSMTPConversations() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The loop above waits at most 1000 × 10 ms, that is 10 s. A conversation still alive
        // after that would outlive the fixture's app services.
        EXPECT_EQ(ActiveSMTPConversations(), 0);
    }

    // Replaces one line of the installed Orvel.Ini; the MailPath is always ours.
    void SetIni(const std::string& from, const std::string& to)
    {
        std::string ini = ReadFileBytes(app.spoolDir + "Orvel.Ini");
        // regex_replace rewrites every MailPath line. [^\n]* also matches an existing value, so a
        // second call leaves the path pointing at this spool.
        ini = std::regex_replace(ini, std::regex("MailPath=[^\n]*\n"), "MailPath=" + app.spoolDir + "\n");
        // Only the first occurrence of from is replaced, and a missing one fails the test. Callers
        // that change a line more than once therefore keep track of its current text.
        const auto at = ini.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        ini.replace(at, from.size(), to);
        ASSERT_TRUE(WriteFileBytes(app.spoolDir + "Orvel.Ini", ini));
    }

    // The trailing slash lets callers append a file name directly.
    std::string Outbox() { return app.spoolDir + "OutBox/"; }
    // Queue files in OutBox, excluding the .keep placeholder, in whatever order ListDir returns
    // them.
    std::vector<std::string> Queued()
    {
        std::vector<std::string> out;
        for (const std::string& n : ListDir(Outbox()))
            if (n != ".keep")
                out.push_back(n);
        return out;
    }
    // Only names longer than five characters that end in .Mail count. Subfolders such as crew/bob
    // are left out of crew's list.
    std::vector<std::string> MailboxFiles(const std::string& box)
    {
        std::vector<std::string> out;
        for (const std::string& n : ListDir(app.spoolDir + box))
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ".Mail") == 0)
                out.push_back(n);
        return out;
    }

    // Greeting, HELO, MAIL FROM.
    void Begin(LineClient& c, const std::string& from = "<sender@far.example>")
    {
        // These are ASSERTs inside a void helper. A failure returns from Begin only, and the
        // calling test goes on with a fatal failure recorded.
        ASSERT_EQ(c.Reply(), kGreeting);
        ASSERT_EQ(c.Say("HELO client.test\r\n"), kOk);
        ASSERT_EQ(c.Say("MAIL FROM:" + from + "\r\n"), kOk);
    }

    // The queue file's bytes after its Received line.
    static std::string AfterEnvelope(const std::string& file)
    {
        // Skips the three LF-ended envelope lines: Forward-Path, Return-Path and Received. If a
        // line break is missing, find gives npos, and npos + 1 wraps to 0, so the search restarts
        // at the start instead of throwing.
        size_t pos = 0;
        for (int i = 0; i < 3; ++i)
            pos = file.find('\n', pos) + 1;
        return file.substr(pos);
    }

    // Supplies spoolDir and the two event sinks that the transparent-mode test reads.
    FakeAppServices app;
    CSMTPServer* server = nullptr;
    int port = 0;
};

TEST_F(SmtpServerTest, MessageBecomesQueueFile)
{
    LineClient c(port);
    ASSERT_TRUE(c.Connected());
    ASSERT_EQ(c.Reply(), kGreeting);
    EXPECT_EQ(c.Say("EHLO client.test\r\n"), kOk); // one line, no extensions
    // The parameter after the address is accepted. The whole raw argument, including its leading
    // space, lands in Return-Path, which is why that header shows two spaces.
    EXPECT_EQ(c.Say("MAIL FROM: <sender@far.example> BODY=8BITMIME\r\n"), kOk);
    EXPECT_EQ(c.Say("RCPT TO:<x@far.example>\r\n"), kOk);
    // Only the bracketed address is kept. Forward-Path lists both recipients comma-joined without
    // NOTIFY.
    EXPECT_EQ(c.Say("RCPT TO: <y@far.example> NOTIFY=NEVER\r\n"), kOk);
    EXPECT_EQ(c.Say("DATA\r\n"), "354 Start mail input, end with <CRLF>.<CRLF>\r\n");
    // The decoder turns "..dot" into ".dot", ". " into " " and ".x" into "x", so any leading dot
    // is dropped. CRLF and a bare LF both become LF, the bare CR in "in\rside" vanishes, and the
    // bytes E9 FF 01 pass unchanged.
    const std::string body = "Subject: t\r\n\r\n..dot\r\n. \r\nbare LF\nin\rside\r\n\xe9\xff\x01\r\n.x\r\n";
    EXPECT_EQ(c.Say(body + ".\r\n"), kOk);
    EXPECT_EQ(c.Say("QUIT\r\n"), "221 orvelmail.example SMTP service closing, thank you.\r\n");

    const auto q = Queued();
    ASSERT_EQ(q.size(), 1u);
    // Uppercase hex of at least 17 characters in all, then .Mail.
    EXPECT_TRUE(std::regex_match(q[0], std::regex("[0-9A-F]{8}[0-9A-F]{3,}[0-9A-F]{6,}\\.Mail"))) << q[0];
    const std::string file = ReadFileBytes(Outbox() + q[0]);
    // Envelope lines come in order: recipients, the raw MAIL argument, then Received with the HELO
    // name and a timestamp ending in a numeric zone offset. Every line ends in LF only.
    EXPECT_TRUE(std::regex_search(
        file, std::regex("^Forward-Path: <x@far.example>,<y@far.example>\nReturn-Path:  <sender@far.example> "
                         "BODY=8BITMIME\nReceived: from client.test by orvelmail.example \\(TLQ Orvel Smtp 2.14\\) ; "
                         "[^\n]+ [+-][0-9]{2}:[0-9]{2}\n")))
        << file;
    EXPECT_EQ(AfterEnvelope(file), "Subject: t\n\n.dot\n \nbare LF\ninside\n\xe9\xff\x01\nx\n");
}

// Each malformed or out-of-order command: its reply, and the server still
// serves the same connection afterwards.
TEST_F(SmtpServerTest, BadInputTable)
{
    // Each case runs on its own connection. In the NUL case the string is built with an explicit
    // length of 19 so the embedded zero byte survives: 12 bytes up to "a", 1 NUL, 4 for "b@c>", 2
    // for CRLF.
    struct Case {
        const char* name;
        std::vector<std::string> before; // sent first, each answered 250
        std::string line;
        std::string reply;
    } cases[] = {
        {"MAIL before HELO", {}, "MAIL FROM:<a@b>\r\n", "502 SMTP expecting HELO, try again\r\n"},
        {"empty line before HELO", {}, "\r\n", "502 SMTP expecting HELO, try again\r\n"},
        {"HELO with a control character", {}, "HELO a\x01" "b\r\n", "501 HELO name holds a control character\r\n"},
        {"HELO name too long", {}, "HELO " + std::string(300, 'h') + "\r\n", "501 HELO name too long\r\n"},
        {"second HELO", {"HELO c\r\n"}, "HELO c\r\n", "503 SMTP expecting MAIL FROM, try again\r\n"},
        {"DATA before MAIL", {"HELO c\r\n"}, "DATA\r\n", "503 SMTP expecting MAIL FROM, try again\r\n"},
        {"sender with NUL", {"HELO c\r\n"}, std::string("MAIL FROM:<a\0b@c>\r\n", 19),
         "501 Sender address holds a control character\r\n"},
        {"sender with TAB", {"HELO c\r\n"}, "MAIL FROM:<a@b>\tX\r\n", "501 Sender address holds a control character\r\n"},
        {"sender too long", {"HELO c\r\n"}, "MAIL FROM:<" + std::string(300, 's') + "@b>\r\n", "501 Sender address too long\r\n"},
        {"second MAIL", {"HELO c\r\n", "MAIL FROM:<a@b>\r\n"}, "MAIL FROM:<a@b>\r\n",
         "503 SMTP expecting RCPT TO or DATA, try again\r\n"},
        {"DATA without recipient", {"HELO c\r\n", "MAIL FROM:<a@b>\r\n"}, "DATA\r\n",
         "501 Receiver list empty, please send RCPT TO\r\n"},
        {"RCPT without brackets", {"HELO c\r\n", "MAIL FROM:<a@b>\r\n"}, "RCPT TO:x@far.example\r\n",
         "501 Syntax: RCPT TO:<address>\r\n"},
        {"RCPT without closing bracket", {"HELO c\r\n", "MAIL FROM:<a@b>\r\n"}, "RCPT TO:<x@far.example\r\n",
         "501 Syntax: RCPT TO:<address>\r\n"},
        {"RCPT empty", {"HELO c\r\n", "MAIL FROM:<a@b>\r\n"}, "RCPT TO:<>\r\n", "501 Syntax: RCPT TO:<address>\r\n"},
        {"RCPT with comma", {"HELO c\r\n", "MAIL FROM:<a@b>\r\n"}, "RCPT TO:<x@far.example,crew@orvelmail.example>\r\n",
         "501 Recipient address holds a character that is not allowed\r\n"},
        {"RCPT with control character", {"HELO c\r\n", "MAIL FROM:<a@b>\r\n"}, "RCPT TO:<x\x7f@far.example>\r\n",
         "501 Recipient address holds a character that is not allowed\r\n"},
        {"RCPT too long", {"HELO c\r\n", "MAIL FROM:<a@b>\r\n"}, "RCPT TO:<" + std::string(300, 'r') + "@x>\r\n",
         "501 Recipient address too long\r\n"},
        {"unknown verb", {"HELO c\r\n", "MAIL FROM:<a@b>\r\n"}, "VRFY crew\r\n",
         "503 SMTP expecting RCPT TO or DATA, try again\r\n"},
        {"over-long line", {"HELO c\r\n"}, std::string(100000, 'A') + "\r\n", "500 Command line too long\r\n"},
        {"over-long line ending in bare LF", {}, std::string(5000, 'B') + "\n", "500 Command line too long\r\n"},
    };
    // Unknown verbs such as VRFY get the reply for the state the conversation is in, not a
    // separate unknown-command reply.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        LineClient c(port);
        ASSERT_EQ(c.Reply(), kGreeting);
        for (const std::string& b : k.before)
            ASSERT_EQ(c.Say(b), kOk) << b;
        EXPECT_EQ(c.Say(k.line), k.reply);
        // A NOOP answered 250 shows the bad line neither closed the connection nor left a partial
        // line in the buffer.
        EXPECT_EQ(c.Say("NOOP\r\n"), kOk);
    }
    // None of the cases reaches DATA, so nothing may be queued.
    EXPECT_TRUE(Queued().empty());
}

TEST_F(SmtpServerTest, RsetNoopAndStates)
{
    LineClient c(port);
    ASSERT_EQ(c.Reply(), kGreeting);
    // RSET before HELO is accepted but does not count as a greeting.
    EXPECT_EQ(c.Say("RSET\r\n"), kOk); // state 1 stays 1
    EXPECT_EQ(c.Say("MAIL FROM:<a@b>\r\n"), "502 SMTP expecting HELO, try again\r\n");
    // Verbs are matched without regard to letter case.
    EXPECT_EQ(c.Say("helo lower.case\r\n"), kOk);
    EXPECT_EQ(c.Say("mail from:<sender@far.example>\r\n"), kOk);
    EXPECT_EQ(c.Say("rcpt to:<x@far.example>\r\n"), kOk);
    // RSET keeps the HELO, so MAIL FROM is the next command expected.
    EXPECT_EQ(c.Say("RSET\r\n"), kOk); // back to 2: sender and recipients gone
    EXPECT_EQ(c.Say("DATA\r\n"), "503 SMTP expecting MAIL FROM, try again\r\n");
    EXPECT_EQ(c.Say("MAIL FROM:<s@far.example>\r\n"), kOk);
    EXPECT_EQ(c.Say("NOOP\r\n"), kOk);
    EXPECT_EQ(c.Say("DATA\r\n"), "501 Receiver list empty, please send RCPT TO\r\n");
    EXPECT_EQ(c.Say("QUIT\r\n"), "221 orvelmail.example SMTP service closing, thank you.\r\n");
    // After 221 the server closes its end.
    EXPECT_TRUE(c.ClosedByServer());
}

TEST_F(SmtpServerTest, CommandsSplitOrRunTogether)
{
    // Every byte its own segment.
    {
        LineClient c(port);
        ASSERT_EQ(c.Reply(), kGreeting);
        // Each byte is sent separately with a pause, so the server has to assemble the command
        // across many reads.
        for (char ch : std::string("HELO slow.client\r\n")) {
            c.Send(std::string(1, ch));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(c.Reply(), kOk);
        // CR and LF in separate segments: the LF must not count as a line.
        c.Send("NOOP\r");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Together with the CR sent before, the leading LF completes one NOOP. Then a bare CR ends
        // the second and a bare LF the third, giving the three replies below.
        c.Send("\nNOOP\rNOOP\n");
        EXPECT_EQ(c.Reply(), kOk);
        EXPECT_EQ(c.Reply(), kOk);
        EXPECT_EQ(c.Reply(), kOk);
        // The conversation is still in step after the odd line endings.
        EXPECT_EQ(c.Say("MAIL FROM:<a@far.example>\r\n"), kOk);
    }
    // A whole transaction, two messages, in one segment.
    LineClient c(port);
    // Nothing is read before sending, so the greeting is the first of eleven replies. The server
    // must split commands and message data out of one buffer.
    c.Send("HELO fast\r\nMAIL FROM:<a@far.example>\r\nRCPT TO:<x@far.example>\r\nDATA\r\nm1\r\n.\r\n"
           "MAIL FROM:<b@far.example>\r\nRCPT TO:<y@far.example>\r\nDATA\r\nm2\r\n.\r\nQUIT\r\n");
    const std::vector<std::string> expected = {kGreeting, kOk, kOk, kOk, "354 Start mail input, end with <CRLF>.<CRLF>\r\n",
                                               kOk, kOk, kOk, "354 Start mail input, end with <CRLF>.<CRLF>\r\n", kOk,
                                               "221 orvelmail.example SMTP service closing, thank you.\r\n"};
    for (const std::string& e : expected)
        EXPECT_EQ(c.Reply(), e);
    const auto q = Queued();
    // Two transactions in the same second on the same connection still get separate file names.
    ASSERT_EQ(q.size(), 2u); // two files, two names
    std::set<std::string> bodies;
    for (const auto& n : q)
        bodies.insert(AfterEnvelope(ReadFileBytes(Outbox() + n)));
    // A set is used because the order of queue file names says nothing about which message came
    // first.
    EXPECT_EQ(bodies, (std::set<std::string>{"m1\n", "m2\n"}));
}

TEST_F(SmtpServerTest, DataInPiecesMatchesDataInOne)
{
    // The terminating line split at every offset gives the same file.
    const std::string data = "A: b\r\n\r\n.\xe9.\r\n..\r\nx\r\n.\r\n";
    // Every cut from 1 to size−1 is tried, including cuts that split CR from LF and the final dot
    // from its line end.
    for (size_t cut = 1; cut < data.size(); ++cut) {
        SCOPED_TRACE(cut);
        LineClient c(port);
        Begin(c);
        ASSERT_EQ(c.Say("RCPT TO:<x@far.example>\r\n"), kOk);
        ASSERT_EQ(c.Say("DATA\r\n"), "354 Start mail input, end with <CRLF>.<CRLF>\r\n");
        c.Send(data.substr(0, cut));
        // The pause makes the two halves likely to arrive in separate reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        c.Send(data.substr(cut));
        ASSERT_EQ(c.Reply(), kOk);
        ASSERT_EQ(c.Say("QUIT\r\n"), "221 orvelmail.example SMTP service closing, thank you.\r\n");
        const auto q = Queued();
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(AfterEnvelope(ReadFileBytes(Outbox() + q[0])), "A: b\n\n\xe9.\n.\nx\n");
        // Removing the file keeps the next iteration's count at one.
        std::filesystem::remove(Outbox() + q[0]);
    }
}

TEST_F(SmtpServerTest, DroppedConnectionLeavesNothing)
{
    // The second partial is 3 << 20 bytes, that is 3 MiB with no line break, so an unfinished line
    // is also left behind.
    for (const std::string& partial : {std::string("Subject: x\r\n\r\nhalf"), std::string(3 << 20, 'p')}) {
        LineClient c(port);
        Begin(c);
        ASSERT_EQ(c.Say("RCPT TO:<crew@orvelmail.example>\r\n"), kOk);
        ASSERT_EQ(c.Say("DATA\r\n"), "354 Start mail input, end with <CRLF>.<CRLF>\r\n");
        c.Send(partial);
        c.Close();
    }
    // The conversation threads notice the close on their own time.
    for (int i = 0; i < 500 && ActiveSMTPConversations() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Only the placeholder may remain; an unfinished message leaves no queue file.
    EXPECT_EQ(ListDir(Outbox()), (std::vector<std::string>{".keep"}));
    EXPECT_TRUE(MailboxFiles("crew").empty());
}

TEST_F(SmtpServerTest, LocalDeliveryThroughTheServer)
{
    LineClient c(port);
    Begin(c, "<sender@far.example>");
    // The list has crew twice, captain as an alias of crew, crew+bob as a sub-account, and two
    // remote recipients.
    for (const char* r : {"<crew@orvelmail.example>", "<captain@orvelmail.example>", "<crew+bob@orvelmail.example>",
                          "<x@far.example>", "<secret-bcc@far.example>", "<crew@orvelmail.example>"})
        ASSERT_EQ(c.Say(std::string("RCPT TO:") + r + "\r\n"), kOk) << r;
    ASSERT_EQ(c.Say("DATA\r\n"), "354 Start mail input, end with <CRLF>.<CRLF>\r\n");
    ASSERT_EQ(c.Say("Subject: all\r\n\r\nhello\r\n.\r\n"), kOk);

    const auto q = Queued();
    ASSERT_EQ(q.size(), 1u);
    const std::string queued = ReadFileBytes(Outbox() + q[0]);
    // The queue copy names only the remote recipients, in the order they were given.
    EXPECT_EQ(queued.substr(0, queued.find('\n')), "Forward-Path: <x@far.example>,<secret-bcc@far.example>");
    const auto crew = MailboxFiles("crew");
    // The mailbox copy carries the same file name as the queue file.
    ASSERT_EQ(crew, (std::vector<std::string>{q[0]}));
    const std::string copy = ReadFileBytes(app.spoolDir + "crew/" + crew[0]);
    // crew's copy names crew once and captain, with neither the duplicate nor crew+bob in its
    // list.
    EXPECT_EQ(copy.substr(0, copy.find('\n')), "Forward-Path: <crew@orvelmail.example>,<captain@orvelmail.example>");
    // A remote recipient's address must not show in a local copy.
    EXPECT_EQ(copy.find("secret-bcc"), std::string::npos);
    EXPECT_EQ(AfterEnvelope(copy), "Subject: all\n\nhello\n");
    EXPECT_EQ(MailboxFiles("crew/bob").size(), 1u);
    // An alias gets no mailbox folder of its own.
    EXPECT_FALSE(FileExists(app.spoolDir + "captain"));

    // All recipients local: nothing stays queued.
    ASSERT_EQ(c.Say("MAIL FROM:<sender@far.example>\r\n"), kOk);
    ASSERT_EQ(c.Say("RCPT TO:<alice@orvelmail.example>\r\n"), kOk);
    ASSERT_EQ(c.Say("DATA\r\n"), "354 Start mail input, end with <CRLF>.<CRLF>\r\n");
    ASSERT_EQ(c.Say("x\r\n.\r\n"), kOk);
    // The count is still one, the earlier file, so a mail with only local recipients added nothing
    // to the queue.
    EXPECT_EQ(Queued().size(), 1u);
    EXPECT_EQ(MailboxFiles("alice").size(), 1u);
}

TEST_F(SmtpServerTest, RecipientRulesByDomain)
{
    // The earlier cases show that a rejected recipient does not end the session, because a NOOP
    // still gets 250.
    SetIni("Relay=1", "Relay=0"); // relay by domain; applies from the next connection
    struct Case {
        const char* sender;
        const char* recipient;
        const char* reply;
    } cases[] = {
        {"<s@far.example>", "<x@other.example>", "550 no such user here\r\n"},
        {"<s@far.example>", "<crew@orvelmail.example>", "250 Ok\r\n"},
        {"<s@far.example>", "<crew@ORVELMAIL.EXAMPLE>", "250 Ok\r\n"},
        {"<s@far.example>", "<crew@orvelmail.example.evil.example>", "550 no such user here\r\n"},
        {"<s@far.example>", "<crew@orvelmail.examplex>", "550 no such user here\r\n"},
        {"<s@far.example>", "<crew+bob@orvelmail.example>", "250 Ok\r\n"},
        {"<s@far.example>", "<gone+deck@orvelmail.example>", "550 no such user here\r\n"},
        {"<s@far.example>", "<captain@orvelmail.example>", "250 Ok\r\n"},
        {"<s@far.example>", "<all@orvelmail.example>", "250 Ok\r\n"},
        {"<s@far.example>", "<nobody@orvelmail.example>", "550 no such user here\r\n"},
        {"<s@far.example>", "<anyone@fleet.example>", "250 Ok\r\n"}, // the domain is an alias key
        {"<s@far.example>", "<anyone@FLEET.Example>", "250 Ok\r\n"},  // in any letter case
        {"<s@far.example>", "<anyone@Lists.Example>", "250 Ok\r\n"},  // a mailing-list key, too
        {"<s@far.example>", "<anyone@fleet.example.org>", "550 no such user here\r\n"},
        {"<alice@orvelmail.example>", "<x@other.example>", "250 Ok\r\n"},
        {"alice@orvelmail.example", "<x@other.example>", "250 Ok\r\n"}, // no brackets: still alice
        {"<lice@orvelmail.example>", "<x@other.example>", "550 no such user here\r\n"},
        {"<crew+bob@orvelmail.example>", "<x@other.example>", "250 Ok\r\n"},
        {"<gone+deck@orvelmail.example>", "<x@other.example>", "550 no such user here\r\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.sender) + " -> " + k.recipient);
        LineClient c(port);
        Begin(c, k.sender);
        EXPECT_EQ(c.Say(std::string("RCPT TO:") + k.recipient + "\r\n"), k.reply);
        // The earlier cases show that a rejected recipient does not end the session, because a
        // NOOP still gets 250.
        EXPECT_EQ(c.Say("NOOP\r\n"), kOk);
    }
}

// An alias whose target is neither a user nor a sub-account (a cut line, a
// typo for carol) is no local recipient: its mail never lands in a mailbox
// named after the target, which nobody reads. It is what any other unknown
// name of the served domain is: queued for the gateway in relay mode, and
// refused when relaying by domain unless the sender is local.
TEST_F(SmtpServerTest, AnAliasToNoUserIsNoLocalRecipient)
{
    // car is neither a user nor a sub-account, so a3 points nowhere.
    ASSERT_TRUE(
        WriteFileBytes(app.spoolDir + "alias.ini", "[Alias]\npostmaster=Postmaster\ncaptain=crew\na3=car\n"));
    struct Case {
        const char* relay;
        const char* sender;
        const char* reply;
    } cases[] = {
        {"Relay=1", "<s@far.example>", "250 Ok\r\n"},
        {"Relay=0", "<s@far.example>", "550 no such user here\r\n"},
        {"Relay=0", "<alice@orvelmail.example>", "250 Ok\r\n"},
    };
    // Holds the current Relay line, since SetIni must find the exact text it replaces.
    std::string relay = "Relay=1";
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.relay) + " " + k.sender);
        SetIni(relay, k.relay);
        relay = k.relay;
        LineClient c(port);
        Begin(c, k.sender);
        ASSERT_EQ(c.Say("RCPT TO:<a3@orvelmail.example>\r\n"), k.reply);
        // captain reaches crew in every case, which gives the single crew file checked below.
        ASSERT_EQ(c.Say("RCPT TO:<captain@orvelmail.example>\r\n"), kOk);
        ASSERT_EQ(c.Say("DATA\r\n"), "354 Start mail input, end with <CRLF>.<CRLF>\r\n");
        ASSERT_EQ(c.Say("Subject: for a3\r\n\r\nhello\r\n.\r\n"), kOk);
        ASSERT_EQ(c.Say("QUIT\r\n"), "221 orvelmail.example SMTP service closing, thank you.\r\n");

        // The alias of a user is delivered; the other one waits for the
        // gateway when it was taken, and is nowhere when it was refused.
        const auto crew = MailboxFiles("crew");
        ASSERT_EQ(crew.size(), 1u);
        const auto q = Queued();
        if (std::string(k.reply) == kOk) {
            // The accepted a3 mail waits in the queue under the same name as crew's copy.
            ASSERT_EQ(q, crew);
            const std::string queued = ReadFileBytes(Outbox() + q[0]);
            EXPECT_EQ(queued.substr(0, queued.find('\n')), "Forward-Path: <a3@orvelmail.example>");
            EXPECT_EQ(AfterEnvelope(queued), "Subject: for a3\n\nhello\n");
            std::filesystem::remove(Outbox() + q[0]);
        } else {
            EXPECT_TRUE(q.empty());
        }
        // Clears crew's mailbox so the next case again expects exactly one file.
        std::filesystem::remove_all(app.spoolDir + "crew");
        EXPECT_FALSE(FileExists(app.spoolDir + "car"));
        // Neither the alias target nor the alias name gets a folder.
        EXPECT_FALSE(FileExists(app.spoolDir + "a3"));
    }
}

// The peer check applies in both relay modes, as soon as a connection
// arrives: a stranger gets no greeting at all. 127.0.0.1 always passes.
TEST_F(SmtpServerTest, PeerCheck)
{
    struct Case {
        const char* relay;
        const char* net;
        const char* peer;
        bool served;
    } cases[] = {
        {"Relay=1", "RelayNetAddr=127.0.0.0", "127.0.0.2", true},
        {"Relay=1", "RelayNetAddr=127.0.1.0", "127.0.0.2", false},
        {"Relay=1", "RelayNetAddr=127.0.0.2", "127.0.0.2", true},
        {"Relay=1", "RelayNetAddr=127.0.0.3", "127.0.0.2", false},
        {"Relay=1", "RelayNetAddr=0.0.0.0", "127.0.0.2", false},
        {"Relay=1", "RelayNetAddr=", "127.0.0.2", false},
        {"Relay=1", "RelayNetAddr=garbage", "127.0.0.2", false},
        {"Relay=0", "RelayNetAddr=0.0.0.0", "127.0.0.2", false}, // relay by domain checks the peer too
        {"Relay=0", "RelayNetAddr=127.0.0.0", "127.0.0.2", true},
        {"Relay=", "RelayNetAddr=", "127.0.0.2", false},
        {"Relay=1", "RelayNetAddr=0.0.0.0", "127.0.0.1", true},
        {"Relay=0", "RelayNetAddr=10.0.0.0", "127.0.0.1", true},
    };
    std::string relayLine = "Relay=1";
    std::string netLine = "RelayNetAddr=0.0.0.0";
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.relay) + " " + k.net + " from " + k.peer);
        SetIni(relayLine, k.relay);
        SetIni(netLine, k.net);
        relayLine = k.relay;
        netLine = k.net;
        LineClient c(port, k.peer);
        ASSERT_TRUE(c.Connected());
        if (k.served) {
            ASSERT_EQ(c.Reply(), kGreeting);
            EXPECT_EQ(c.Say("EHLO peer\r\n"), kOk);
            EXPECT_EQ(c.Say("MAIL FROM:<s@far.example>\r\n"), kOk);
        } else {
            // A refused peer gets a closed connection with no reply at all.
            EXPECT_TRUE(c.ClosedByServer());
        }
    }
}

TEST(RelayNet, AddressMatching)
{
    struct Case {
        const char* peer;
        const char* net;
        bool pass;
    } cases[] = {
        {"192.168.1.7", "192.168.1.0", true},   {"192.168.2.7", "192.168.1.0", false},
        {"10.9.8.7", "10.0.0.0", true},         {"11.9.8.7", "10.0.0.0", false},
        {"192.168.1.20", "192.168.1.20", true}, {"192.168.1.21", "192.168.1.20", false},
        {"192.168.0.5", "192.168.0.0", true},   {"127.0.0.1", "", true},
        {"1.2.3.4", "0.0.0.0", false},          {"0.1.2.3", "0.0.0.0", false},
        {"1.2.3.4", " 1.2.3.0 ", true},         {"1.2.3.4", "1.2.3", false},
        {"1.2.3.4", "1.2.3.0.0", false},        {"1.2.3.4", "1.2.3.256", false},
        {"::1", "1.2.3.0", false},              {"1.2.3.40", "1.2.3.4", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPeerInRelayNet(c.peer, c.net), c.pass) << c.peer << " in " << c.net;
}

TEST(SmtpParser, CommandsAndArguments)
{
    struct Case {
        std::string line;
        SMTPCommand::Verb verb;
        std::string arg;
    } cases[] = {
        {"QUIT", SMTPCommand::Quit, ""},
        {"quit now", SMTPCommand::Quit, " now"},
        {"HELO", SMTPCommand::Helo, ""},
        {"EHLO host.name", SMTPCommand::Ehlo, "host.name"},
        {"MAIL FROM:<a@b>", SMTPCommand::MailFrom, "<a@b>"},
        {"Mail From: <a@b>", SMTPCommand::MailFrom, " <a@b>"},
        {"MAIL FROM", SMTPCommand::Unknown, ""},
        {"RCPT TO:", SMTPCommand::RcptTo, ""},
        {"DATA", SMTPCommand::Data, ""},
        {"", SMTPCommand::Unknown, ""},
        {"RSE", SMTPCommand::Unknown, ""},
    };
    for (const Case& c : cases) {
        // The argument is everything after the verb keyword, with its leading space kept. A verb
        // with no colon, such as "MAIL FROM", or a short one such as "RSE" parses as Unknown.
        const SMTPCommand cmd = ParseSMTPCommand(c.line);
        EXPECT_EQ(cmd.verb, c.verb) << c.line;
        EXPECT_EQ(cmd.arg, c.arg) << c.line;
    }
    struct Rcpt {
        std::string arg;
        RcptSyntax result;
        std::string address;
    } rcpts[] = {
        {"<a@b>", RcptSyntax::Ok, "a@b"},
        {"  <a@b> NOTIFY=NEVER", RcptSyntax::Ok, "a@b"},
        {"<Postmaster>", RcptSyntax::Ok, "Postmaster"},
        {"a@b", RcptSyntax::NoBrackets, ""},
        {"x <a@b>", RcptSyntax::NoBrackets, ""},
        {"<a@b", RcptSyntax::NoBrackets, ""},
        {"<>", RcptSyntax::Empty, ""},
        {"<a@b,c@d>", RcptSyntax::BadCharacter, ""},
        {"<a<b@c>", RcptSyntax::BadCharacter, ""},
        {"<a@b>\t", RcptSyntax::BadCharacter, ""},
        {"<" + std::string(256, 'a') + ">", RcptSyntax::TooLong, ""},
    };
    for (const Rcpt& r : rcpts) {
        std::string address;
        // Leading spaces and anything after the closing bracket are ignored. Text before the
        // bracket or a missing ">" gives NoBrackets, and 256 characters gives TooLong. On every
        // failure the output address stays empty.
        EXPECT_EQ(ParseRcptArgument(r.arg, address), r.result) << r.arg;
        EXPECT_EQ(address, r.address) << r.arg;
    }
}

TEST(SmtpParser, DataDecoderAnyPieces)
{
    // The 16 bytes are "a\r\n" (3), "..b\r\n" (5), ".\r\r\n" (4) and "NEXT" (4). The stray CR is
    // dropped, so ".\r\r\n" still ends the data, and exactly 12 bytes are consumed.
    const std::string data = "a\r\n..b\r\n.\r\r\nNEXT";
    const std::string expected = "a\n.b\n";
    for (size_t piece = 1; piece <= data.size(); ++piece) {
        SMTPDataDecoder d;
        std::string out;
        size_t used = 0;
        // Feeding stops at Done, but a piece can reach past the terminator. Feed returns only the
        // bytes it used, so the sum must stop short of NEXT.
        for (size_t at = 0; at < data.size() && !d.Done(); at += piece) {
            const size_t n = std::min(piece, data.size() - at);
            used += d.Feed(data.data() + at, n, out);
        }
        EXPECT_TRUE(d.Done()) << piece;
        EXPECT_EQ(out, expected) << piece;
        EXPECT_EQ(data.substr(used), "NEXT") << piece;
    }
}

TEST_F(SmtpServerTest, QueueFailureKeepsConversationInStep)
{
    // Moving the folder away makes storing the message fail.
    std::filesystem::rename(Outbox(), app.spoolDir + "OutBox.away");
    LineClient c(port);
    Begin(c);
    ASSERT_EQ(c.Say("RCPT TO:<x@far.example>\r\n"), kOk);
    ASSERT_EQ(c.Say("DATA\r\n"), "354 Start mail input, end with <CRLF>.<CRLF>\r\n");
    EXPECT_EQ(c.Say("Subject: lost?\r\n\r\nbody\r\n.\r\n"),
              "451 Requested action aborted: the message could not be stored, try again later\r\n");
    // The terminating line was consumed even though storing failed, so the next command is read as
    // a command.
    EXPECT_EQ(c.Say("NOOP\r\n"), kOk);
    std::filesystem::rename(app.spoolDir + "OutBox.away", Outbox());
    // The client tries again and this time the message is stored.
    ASSERT_EQ(c.Say("MAIL FROM:<a@far.example>\r\n"), kOk);
    ASSERT_EQ(c.Say("RCPT TO:<x@far.example>\r\n"), kOk);
    ASSERT_EQ(c.Say("DATA\r\n"), "354 Start mail input, end with <CRLF>.<CRLF>\r\n");
    EXPECT_EQ(c.Say("Subject: again\r\n\r\nbody\r\n.\r\n"), kOk);
    EXPECT_EQ(Queued().size(), 1u);
}

TEST_F(SmtpServerTest, TransparentModeAsksForASession)
{
    {
        CRegistryBase settings;
        // Written after the server started; the next conversation sees the change.
        settings.ovWriteProfileInt("Mail", "transread", true);
        settings.ovWriteProfileInt("Mail", "transwrite", true);
    }
    LineClient c(port);
    Begin(c);
    ASSERT_EQ(c.Say("RCPT TO:<x@far.example>\r\n"), kOk);
    ASSERT_EQ(c.Say("DATA\r\n"), "354 Start mail input, end with <CRLF>.<CRLF>\r\n");
    // Nothing is posted while the message is still being received.
    EXPECT_TRUE(app.sink.Events().empty());
    ASSERT_EQ(c.Say("x\r\n.\r\n"), kOk);
    ASSERT_EQ(c.Say("NOOP\r\n"), kOk); // the request is posted before the next command is read
    ASSERT_EQ(app.sink.Events().size(), 1u);
    // Exactly one event on each sink, with the ids this test pins.
    EXPECT_EQ(app.sink.Events()[0].id, 10033);
    ASSERT_EQ(app.appSink.Events().size(), 1u);
    EXPECT_EQ(app.appSink.Events()[0].id, 10101);
}

TEST_F(SmtpServerTest, ConcurrentClientsGetDistinctFiles)
{
    constexpr int kClients = 8;
    constexpr int kMails = 15;
    std::atomic<int> stored{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t) {
        threads.emplace_back([&, t] {
            LineClient c(port);
            // A client that fails to start sends nothing, and the count check below then fails.
            if (c.Reply() != kGreeting || c.Say("HELO c\r\n") != kOk)
                return;
            for (int m = 0; m < kMails; ++m) {
                c.Say("MAIL FROM:<s@far.example>\r\n");
                c.Say("RCPT TO:<x@far.example>\r\n");
                c.Say("DATA\r\n");
                // Each body names its client and mail number, so all 120 bodies differ.
                if (c.Say("client " + std::to_string(t) + " mail " + std::to_string(m) + "\r\n.\r\n") == kOk)
                    ++stored;
            }
            c.Say("QUIT\r\n");
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(stored.load(), kClients * kMails);
    const auto q = Queued();
    EXPECT_EQ(q.size(), static_cast<size_t>(kClients * kMails));
    std::set<std::string> bodies;
    for (const auto& n : q)
        bodies.insert(AfterEnvelope(ReadFileBytes(Outbox() + n)));
    // 120 distinct bodies in 120 files show that no message overwrote another under a shared name.
    EXPECT_EQ(bodies.size(), static_cast<size_t>(kClients * kMails));
}

TEST(SmtpListener, NoLogNoService)
{
    FakeAppServices app;
    std::filesystem::copy(std::string(ORVEL_SOURCE_DIR) + "/dist/spool", app.spoolDir,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    std::string ini = ReadFileBytes(app.spoolDir + "Orvel.Ini");
    // This pattern only matches an empty MailPath line, unlike SetIni, which matches any value.
    ini = std::regex_replace(ini, std::regex("MailPath=\n"), "MailPath=" + app.spoolDir + "\n");
    // A folder holds the log's name.
    std::filesystem::create_directory(app.spoolDir + "taken.log");
    ini = std::regex_replace(ini, std::regex("SMTPLog=smtp.log\n"), "SMTPLog=taken.log\n");
    ASSERT_TRUE(WriteFileBytes(app.spoolDir + "Orvel.Ini", ini));
    {
        CRegistryBase settings;
        settings.ovWriteProfileInt("Mail", "smtpport", FreeLoopbackPort());
    }
    auto* server = new CSMTPServer(wxFileName(FromBytes(app.spoolDir + "Orvel.Ini")));
    EXPECT_FALSE(server->WaitUntilListening(10000));
    // A log that cannot be opened gives -1, and the server never listens.
    EXPECT_EQ(server->Result(), -1);
    // A server that never listened still shuts down cleanly.
    EXPECT_EQ(server->Shutdown(), wxTHREAD_NO_ERROR);
}

TEST(SmtpListener, TakenPortIsReported)
{
    FakeAppServices app;
    std::filesystem::copy(std::string(ORVEL_SOURCE_DIR) + "/dist/spool", app.spoolDir,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
    std::string ini = ReadFileBytes(app.spoolDir + "Orvel.Ini");
    ASSERT_TRUE(WriteFileBytes(app.spoolDir + "Orvel.Ini",
                               std::regex_replace(ini, std::regex("MailPath=\n"), "MailPath=" + app.spoolDir + "\n")));
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so sin_port is 0 and bind lets the system choose a free port, which getsockname
    // reads back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::listen(holder, 1);
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&addr), &len);
    {
        CRegistryBase settings;
        // The server is told to use the port the holder socket already owns.
        settings.ovWriteProfileInt("Mail", "smtpport", static_cast<int>(ntohs(addr.sin_port)));
    }
    auto* server = new CSMTPServer(wxFileName(FromBytes(app.spoolDir + "Orvel.Ini")));
    EXPECT_FALSE(server->WaitUntilListening(10000));
    // A port that cannot be bound gives -3.
    EXPECT_EQ(server->Result(), -3);
    EXPECT_EQ(server->Shutdown(), wxTHREAD_NO_ERROR);
    ::close(holder);
    const std::string log = ReadFileBytes(app.spoolDir + "smtp.log");
    // rfind starting at position 0 checks that the log begins with this header line.
    EXPECT_EQ(log.rfind("SMTP Server v2.14  Servicing domain: orvelmail.example\n", 0), 0u) << log;
    // The bind failure is written to the default log after the header.
    EXPECT_NE(log.find("SMTP: Error binding to port"), std::string::npos) << log;
}

} // namespace
