// The local POP3 server on a free loopback port, driven byte by byte: logins
// against the users, passwords and sub-account files, the conversation
// states, bad input, commands split or run together, the wire form of RETR
// and TOP, sizes, and what QUIT removes from the mailbox. Real mail clients
// drive it in test_pop3_clients.py.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <arpa/inet.h>
#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <regex>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <wx/filename.h>

#include "common/Init.h"
#include "common/Latin1.h"
#include "common/Registry.h"
#include "common/RegistryBase.h"
#include "common/SafeName.h"
#include "common/SubAccounts.h"
#include "dialogs/AccountRules.h"
#include "localmail/MTSPop3.h"
#include "localmail/Pop3Server.h"
#include "tests/support/LineClient.h"
#include "tests/support/TestSupport.h"

namespace {

const std::string kGreeting = "+OK orvelmail.example Orvel Pop3 2.14 POP3 service ready\r\n";

// What a client must receive for a stored message: every line (up to LF, a
// CR before the LF being part of the line end; a last line without LF, a
// lone CR at the very end ending it) with CR LF, a leading "." doubled.
std::string WireForm(const std::string& stored, size_t* octets = nullptr) {
    std::string out;
    size_t kept = 0;
    size_t pos = 0;
    while (pos < stored.size()) {
        const size_t lf = stored.find('\n', pos);
        std::string line = lf == std::string::npos ? stored.substr(pos) : stored.substr(pos, lf - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '.')
            out += '.';
        out += line + "\r\n";
        kept += line.size() + 2;
        pos = lf == std::string::npos ? stored.size() : lf + 1;
    }
    if (octets)
        *octets = kept;
    return out;
}

// text with one letter made another Latin-1 letter: its first beyond ASCII,
// else its last.
wxString WithOneLetterChanged(wxString text) {
    size_t at = text.length() - 1;
    for (size_t i = 0; i < text.length(); ++i) {
        if (text[i] > 0x7F) {
            at = i;
            break;
        }
    }
    text[at] = text[at] == wxUniChar(0xF6) ? wxUniChar(0xE4) : wxUniChar(0xF6);
    return text;
}

class Pop3ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Refused logins answer at once here; the delay has tests of its own.
        SetFailedLoginWaitForTesting(+[] {});
        std::filesystem::copy(std::string(ORVEL_SOURCE_DIR) + "/dist/spool", app.spoolDir,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        std::string ini = ReadFileBytes(app.spoolDir + "Orvel.Ini");
        ini = std::regex_replace(ini, std::regex("MailPath=[^\n]*\n"), "MailPath=" + app.spoolDir + "\n");
        ASSERT_TRUE(WriteFileBytes(app.spoolDir + "Orvel.Ini", ini));
        // User5 is missing, User6 is not a plain name: neither may log in.
        // User8 and a sub-account have Latin-1 letters, stored as Latin-1.
        ASSERT_TRUE(WriteFileBytes(app.spoolDir + "users.ini",
                                   "[User]\nCount=9\nUser0=Postmaster\nUser1=Crew\nUser2=alice\nUser3=ghost\n"
                                   "User4=dotty\nUser6=../spool\nUser7=\nUser8=J\xF6rg\n"));
        ASSERT_TRUE(WriteFileBytes(app.spoolDir + "passwd.ini",
                                   "[Passwords]\nPostmaster=\nCrew=secret1pw\nalice=\ndotty=...\n"
                                   "../spool=escape1\nJ\xF6rg=p\xE4sswort\n"));
        // Sub-accounts of a user with an empty password, of a user of the
        // users file only and of no user at all: only a user of the
        // passwords file serves its sub-accounts.
        CSubAccounts subs;
        ASSERT_TRUE(subs.Add("crew", "bob", "bobpass1"));
        ASSERT_TRUE(subs.Add("crew", "m\xE4te", "m\xE4tepass"));
        ASSERT_TRUE(subs.Add("alice", "deck", "alicedeck1"));
        ASSERT_TRUE(subs.Add("ghost", "deck", "ghostdeck1"));
        ASSERT_TRUE(subs.Add("gone", "deck", "gonedeck1"));
        ASSERT_TRUE(subs.Write());
        port = FreeLoopbackPort();
        {
            CRegistryBase settings;
            settings.ovWriteProfileInt("Mail", "pop3port", port);
            settings.ovWriteProfileInt("Mail", "transread", false);
        }
        server = new CPop3Server(wxFileName(FromBytes(app.spoolDir + "Orvel.Ini")));
        ASSERT_TRUE(server->WaitUntilListening(10000)) << server->Result();
        ASSERT_EQ(server->Port(), port);
    }
    void TearDown() override {
        if (server) {
            EXPECT_EQ(server->Shutdown(), wxTHREAD_NO_ERROR);
        }
        SetFailedLoginWaitForTesting(nullptr);
        // Conversations use the application services; let them end first.
        for (int i = 0; i < 1000 && ActivePOP3Conversations() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(ActivePOP3Conversations(), 0);
    }

    std::string Box(const std::string& user = "Crew") { return app.spoolDir + user + "/"; }
    void Put(const std::string& name, const std::string& bytes, const std::string& user = "Crew") {
        MakeDirs(Box(user));
        ASSERT_TRUE(WriteFileBytes(Box(user) + name, bytes));
    }
    std::vector<std::string> Mails(const std::string& user = "Crew") {
        std::vector<std::string> out;
        for (const std::string& n : ListDir(Box(user)))
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ".Mail") == 0)
                out.push_back(n);
        return out;
    }

    // Greeting, USER and PASS accepted.
    void Login(LineClient& c, const std::string& user = "crew", const std::string& pass = "secret1pw") {
        ASSERT_TRUE(c.Connected());
        ASSERT_EQ(c.Reply(), kGreeting);
        ASSERT_EQ(c.Say("USER " + user + "\r\n").substr(0, 3), "+OK");
        ASSERT_EQ(c.Say("PASS " + pass + "\r\n").substr(0, 3), "+OK");
    }
    // Message number -> file name, from UIDL.
    std::map<int, std::string> Numbers(LineClient& c) {
        std::map<int, std::string> out;
        EXPECT_EQ(c.Say("UIDL\r\n").substr(0, 3), "+OK");
        std::istringstream body(c.Body());
        int n;
        std::string id;
        while (body >> n >> id)
            out[n] = id + ".Mail";
        return out;
    }
    void Quit(LineClient& c, const std::string& expect) {
        EXPECT_EQ(c.Say("QUIT\r\n"), expect);
        EXPECT_TRUE(c.ClosedByServer());
    }
    // USER and PASS in one conversation: the USER reply's first three
    // characters, a blank, the PASS reply.
    std::string PassReply(const std::string& user, const std::string& password) {
        LineClient c(port);
        EXPECT_EQ(c.Reply(), kGreeting);
        const std::string userReply = c.Say("USER " + user + "\r\n");
        const std::string passReply = c.Say("PASS " + password + "\r\n");
        c.Say("QUIT\r\n");
        return userReply.substr(0, 3) + " " + passReply;
    }
    // The account login, stored with the password as a dialog stores a typed
    // one (ToBytes), logs in from either kind of client, also one that sends
    // the name one way and the password the other; the conversation goes on
    // with the name as stored. A wrong password is refused in either form.
    void ExpectLogsInFromEitherClient(const std::string& login, const wxString& password) {
        const std::string typed = ToBytes(password);
        const std::string utf8Login = FromBytes(login).utf8_string();
        const std::set<std::pair<std::string, std::string>> sent = {
            {login, typed}, {utf8Login, password.utf8_string()}, {utf8Login, typed}, {login, password.utf8_string()}};
        for (const auto& [user, pass] : sent)
            EXPECT_EQ(PassReply(user, pass), "+OK +OK maildrop " + login + " accepted.\r\n")
                << EscapeForLog(user) << " / " << EscapeForLog(pass);
        const wxString wrong = WithOneLetterChanged(password);
        for (const std::string& pass : {ToBytes(wrong), wrong.utf8_string()})
            EXPECT_EQ(PassReply(utf8Login, pass), "+OK -ERR PASS not valid for USER.\r\n") << EscapeForLog(pass);
    }

    FakeAppServices app;
    CPop3Server* server = nullptr;
    int port = 0;
};

TEST_F(Pop3ServerTest, LoginTable) {
    struct Case {
        std::string user, pass;
        std::string userReply; // "" : the USER reply is "-ERR No such user here."
        bool accepted;
    } cases[] = {
        {"crew", "secret1pw", "+OK Username Crew accepted, send PASS.\r\n", true},
        {"CREW", "secret1pw", "+OK Username Crew accepted, send PASS.\r\n", true},
        {"crew", "secret1p", "+OK Username Crew accepted, send PASS.\r\n", false},
        {"crew", "secret1pw ", "+OK Username Crew accepted, send PASS.\r\n", false},
        {"crew", "", "+OK Username Crew accepted, send PASS.\r\n", false},
        // A users-file name is never checked against the sub-account store.
        {"crew", "bobpass1", "+OK Username Crew accepted, send PASS.\r\n", false},
        // Empty entry, no entry, the lookup's not-found text as password;
        // stored as an entry, that text is a password like any other.
        {"alice", "", "+OK Username alice accepted, send PASS.\r\n", false},
        {"alice", "...", "+OK Username alice accepted, send PASS.\r\n", false},
        {"ghost", "...", "+OK Username ghost accepted, send PASS.\r\n", false},
        {"ghost", "", "+OK Username ghost accepted, send PASS.\r\n", false},
        {"dotty", "...", "+OK Username dotty accepted, send PASS.\r\n", true},
        {"dotty", "..", "+OK Username dotty accepted, send PASS.\r\n", false},
        {"Postmaster", "", "+OK Username Postmaster accepted, send PASS.\r\n", false},
        // Sub-account keys: exact, lower case, their own password only.
        {"crew+bob", "bobpass1", "+OK Username crew+bob accepted, send PASS.\r\n", true},
        {"crew+bob", "secret1pw", "+OK Username crew+bob accepted, send PASS.\r\n", false},
        {"crew+bob", "", "+OK Username crew+bob accepted, send PASS.\r\n", false},
        {"CREW+BOB", "bobpass1", "", false},
        {"alice+deck", "alicedeck1", "+OK Username alice+deck accepted, send PASS.\r\n", true},
        {"ghost+deck", "ghostdeck1", "", false},
        {"gone+deck", "gonedeck1", "", false},
        // Latin-1 letters as Latin-1 or as UTF-8, in either part; the name
        // goes on as stored.
        {"J\xF6rg", "p\xE4sswort", "+OK Username J\xF6rg accepted, send PASS.\r\n", true},
        {"j\xC3\xB6rg", "p\xC3\xA4sswort", "+OK Username J\xF6rg accepted, send PASS.\r\n", true},
        {"j\xC3\xB6rg", "p\xE4sswort", "+OK Username J\xF6rg accepted, send PASS.\r\n", true},
        {"crew+m\xC3\xA4te", "m\xC3\xA4tepass", "+OK Username crew+m\xE4te accepted, send PASS.\r\n", true},
        {"crew+m\xE4te", "m\xC3\xA4tepass", "+OK Username crew+m\xE4te accepted, send PASS.\r\n", true},
        // UTF-8 twice over or cut inside a character is no other form of a
        // stored value; sub-account keys stay exact.
        {"j\xC3\xB6rg", "p\xC3\x83\xC2\xA4sswort", "+OK Username J\xF6rg accepted, send PASS.\r\n", false},
        {"j\xC3\xB6rg", "p\xC3sswort", "+OK Username J\xF6rg accepted, send PASS.\r\n", false},
        {"j\xC3\x83\xC2\xB6rg", "p\xE4sswort", "", false},
        {"j\xC3rg", "p\xE4sswort", "", false},
        {"crew+M\xC3\x84TE", "m\xC3\xA4tepass", "", false},
        // A longer spelling of a character is not that character, in a name
        // or a password of ASCII only as well.
        {"cr\xE0\x81\xA5w", "secret1pw", "", false},
        {"cr\xC1\xA5w", "secret1pw", "", false},
        {"crew", "secret1p\xE0\x81\xB7", "+OK Username Crew accepted, send PASS.\r\n", false},
        {"j\xE0\x83\xB6rg", "p\xE4sswort", "", false},
        {"j\xC3\xB6rg", "p\xE0\x83\xA4sswort", "+OK Username J\xF6rg accepted, send PASS.\r\n", false},
        {"crew+m\xE0\x83\xA4te", "m\xE4tepass", "", false},
        // Names that are no users, or no plain mailbox names.
        {"nobody", "x", "", false},
        {"...", "...", "", false},
        {"", "", "", false},
        {"../spool", "escape1", "", false},
        {"crew/../alice", "secret1pw", "", false},
        {std::string(300, 'c'), "x", "", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.user + " / " + k.pass);
        LineClient c(port);
        ASSERT_EQ(c.Reply(), kGreeting);
        const std::string userReply = c.Say("USER " + k.user + "\r\n");
        if (k.userReply.empty()) {
            EXPECT_EQ(userReply, "-ERR No such user here.\r\n");
            // Without a user no password is even looked at.
            EXPECT_EQ(c.Say("PASS " + k.pass + "\r\n"), "-ERR Must send USER first.\r\n");
        } else {
            EXPECT_EQ(userReply, k.userReply);
            const std::string name = k.userReply.substr(13, k.userReply.find(" accepted") - 13);
            EXPECT_EQ(c.Say("PASS " + k.pass + "\r\n"), k.accepted ? "+OK maildrop " + name + " accepted.\r\n"
                                                                   : "-ERR PASS not valid for USER.\r\n");
        }
        // Logged in or not shows in whether STAT is allowed.
        EXPECT_EQ(c.Say("STAT\r\n"), k.accepted ? "+OK 0 0\r\n" : "-ERR Command invalid in this state.\r\n");
        Quit(c, "+OK orvelmail.example POP3 service closing (0 msgs left), thank you.\r\n");
    }
    // No password and no unknown command's argument ever reaches the log.
    const std::string log = ReadFileBytes(app.spoolDir + "pop3.log");
    EXPECT_EQ(log.find("secret1"), std::string::npos);
    EXPECT_EQ(log.find("bobpass1"), std::string::npos);
    EXPECT_EQ(log.find("escape1"), std::string::npos);
    EXPECT_EQ(log.find("sswort"), std::string::npos);
    EXPECT_EQ(log.find("tepass"), std::string::npos);
    EXPECT_EQ(log.find("deck1"), std::string::npos);
    EXPECT_EQ(log.rfind("POP3 Server v2.14  Servicing domain: orvelmail.example\n", 0), 0u)
        << log.substr(0, 200);
}

// The names and passwords at the edges of the account rule, through the
// dialogs' own checks: each one they accept is stored as that dialog stores
// it and logs in; each one they refuse is refused with its message.
TEST_F(Pop3ServerTest, WhatTheAccountDialogsAcceptLogsIn) {
    enum Kind { Gateway, PrimaryUser, SubAccount };
    struct Case {
        std::string name;     // as typed (UTF-8)
        std::string password; // as typed (UTF-8)
        std::string message;  // "" when accepted; the words of the user dialogs
    };
    const std::string longest(kMaxPasswordLength, 'p');
    // Twice as many bytes in UTF-8 as stored.
    std::string longestLatin1Name, longestLatin1Password;
    for (size_t i = 0; i < kMaxUserNameLength; ++i)
        longestLatin1Name += "\xC3\xA9";
    for (size_t i = 0; i < kMaxPasswordLength; ++i)
        longestLatin1Password += "\xC3\xA4";
    const Case cases[] = {
        {"abc", "secret", ""},
        {"ab", "secret1", "Username must be 3 characters or longer."},
        {"abd", "secre", "Passwords must be 6 characters or longer."},
        {std::string(60, 'n') + "063", "secret1", ""},
        {std::string(60, 'n') + "0064", "secret1", "Username must be 63 characters or shorter."},
        {"maxpw", longest, ""},
        {"longpw", longest + "p", "Passwords must be 255 characters or shorter."},
        {"lead", " secret1", "A password cannot begin or end with a blank (space or tab)."},
        {"trail", "secret1 ", "A password cannot begin or end with a blank (space or tab)."},
        {"tabend", "secret1\t", "A password cannot begin or end with a blank (space or tab)."},
        {"blanks", "      ", "A password cannot begin or end with a blank (space or tab)."},
        {"inner", "sec ret\t1", ""},
        {"ctrl", "secret\x01", "A password cannot hold control characters."},
        {"del", "secret\x7f", "A password cannot hold control characters."},
        // Stored as Latin-1; clients send Latin-1 or UTF-8.
        {"jos\xC3\xA9", "p\xC3\xA4sswort", ""},
        {"\xE2\x82\xACuro", "secret1", "A user name can hold only Western European (Latin-1) characters."},
        {longestLatin1Name, "secret1", ""},
        {"umlauts", longestLatin1Password, ""},
        // Stored, and sent, as UTF-8 only; the limit counts its bytes.
        {"euro", "pass\xE2\x82\xACword", ""},
        {"euromax", std::string(252, 'p') + "\xE2\x82\xAC", ""},
        {"eurolong", std::string(253, 'p') + "\xE2\x82\xAC",
         "Passwords must be 255 bytes or shorter. This password holds characters beyond Western European (Latin-1), "
         "so it is stored as UTF-8 and takes 256 bytes."},
        // Characters that mean something in the passwords file's lines.
        {"eq=al", "=secret1", ""},
        {"semi;c", ";secret1", ""},
        {"#hash", "#secret1", ""},
        {"[brak]", "\"quoted\"", ""},
        {"dollar", "pa$HOME1", ""},
        {"back", "back\\slash", ""},
        {"pct%s", "pass%s%n", ""},
    };

    // The identity of the sub-accounts is as long as a name may be, so their
    // logins are as long as a login may be.
    const std::string identity = std::string(62, 'i') + "d";
    {
        CInit init;
        std::vector<std::string> names = init.GetUserNames();
        ASSERT_EQ(ToBytes(AddPrimaryUser(init, names, "crew", identity, "identity1")), "");
    }

    for (const Kind kind : {PrimaryUser, SubAccount, Gateway}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(kind) + ": " + EscapeForLog(c.name) + " / " + EscapeForLog(c.password));
            wxString name = wxString::FromUTF8(c.name);
            const wxString password = wxString::FromUTF8(c.password);
            std::string message;
            std::string login;
            switch (kind) {
            case PrimaryUser:
                message = ToBytes(CheckPrimaryUserEntry(name, password, password, "", false, ""));
                login = ToBytes(name);
                break;
            case SubAccount:
                message = ToBytes(CheckSubAccountEntry(name, password, ""));
                login = identity + "+" + ToBytes(name);
                break;
            case Gateway:
                message = ToBytes(CheckGatewayAccountEntry(name, password, "crew"));
                login = ToBytes(name.Lower());
                break;
            }
            // The Gateway page speaks of the password's lengths in its own words.
            std::string expected = c.message;
            if (kind == Gateway && expected.rfind("Passwords ", 0) == 0)
                expected.erase(8, 1);
            EXPECT_EQ(message, expected);
            if (!message.empty())
                continue;

            const std::string typed = ToBytes(password);
            switch (kind) {
            case PrimaryUser: {
                CInit init;
                std::vector<std::string> names = init.GetUserNames();
                ASSERT_EQ(ToBytes(AddPrimaryUser(init, names, "crew", login, typed)), "");
                // Edit takes the old password as typed.
                EXPECT_EQ(StoredPrimaryPassword(init, login), typed);
                break;
            }
            case SubAccount: {
                CSubAccounts store;
                store.Read();
                ASSERT_TRUE(store.Add(identity, ToBytes(name), typed));
                ASSERT_TRUE(store.Write());
                break;
            }
            case Gateway: {
                {
                    CRegistry settings;
                    settings.username = login;
                    settings.password = typed;
                    settings.WriteGatewayInfo();
                    ASSERT_TRUE(settings.Flush());
                }
                EXPECT_EQ(CRegistry().password, typed);
                CInit init;
                ASSERT_TRUE(init.UpdatePasswordEnt(login, typed));
                ASSERT_TRUE(init.UpdateUsers(init.GetUserNames()));
                EXPECT_EQ(StoredPrimaryPassword(init, login), typed);
                break;
            }
            }
            ExpectLogsInFromEitherClient(login, password);
        }
    }
    EXPECT_TRUE(app.Messages().empty());
}

// Sub-accounts imported from a CSV file log in as the same names and
// passwords typed into the entry dialog do, whether the file is in UTF-8 or
// in Latin-1.
TEST_F(Pop3ServerTest, ImportedSubAccountsLogInAsTypedOnes) {
    std::string longestLatin1Password; // twice as many bytes in UTF-8 as stored
    for (size_t i = 0; i < kMaxPasswordLength; ++i)
        longestLatin1Password += "\xC3\xA4";
    const struct {
        const char* what;
        std::string csv;
        std::string name, password; // as the file's text (UTF-8)
    } files[] = {
        {"UTF-8", "j\xC3\xB6rg,p\xC3\xA4ssw\xC3\xB6rd\n", "j\xC3\xB6rg", "p\xC3\xA4ssw\xC3\xB6rd"},
        {"Latin-1", "m\xF6we,m\xF6wenpass\n", "m\xC3\xB6we", "m\xC3\xB6wenpass"},
        {"the longest Latin-1 password in UTF-8", "umlauts," + longestLatin1Password + "\n", "umlauts",
         longestLatin1Password},
        {"beyond Latin-1", "euro,pass\xE2\x82\xACword\n", "euro", "pass\xE2\x82\xACword"},
    };
    TempDir dir;
    for (const auto& f : files) {
        SCOPED_TRACE(f.what);
        const std::string path = dir / "accounts.csv";
        ASSERT_TRUE(WriteFileBytes(path, f.csv));
        CSubAccounts store;
        store.Read();
        SubAccountImportResult result;
        ASSERT_TRUE(store.ImportFromCSV("crew", FromBytes(path), &result));
        ASSERT_EQ(result.added, 1u);
        ASSERT_TRUE(store.Write());
        ExpectLogsInFromEitherClient("crew+" + ToBytes(wxString::FromUTF8(f.name)), wxString::FromUTF8(f.password));
    }
}

// A power loss or a disk fault leaves the user files with NUL bytes, a hand
// edit a line without "=" or a user given twice. Once damaged bytes are kept
// aside, the start-up provisioning and the primary-user dialog write the
// files from what could be read plus their change, so the main identity, a
// user added in the dialog and every user on a line that could be read log
// in. Where no copy can be kept, nothing is written over and the dialog's
// message says why.
TEST_F(Pop3ServerTest, DamagedUserFilesAreWrittenAgainAndTheirUsersLogIn) {
    const std::string nul("\0", 1);
    const std::string sound = "[Passwords]\nPostmaster=\nCrew=secret1pw\n";
    const std::string damaged = sound + "ali=p" + nul + "w1\n";
    const std::string users = nul + nul + "[User]\nCount=2\nUser0=Postmaster\nUser1=Crew\n" + nul;
    using Logins = std::vector<std::pair<std::string, std::string>>; // user, password
    const Logins crew = {{"crew", "secret1pw"}};
    struct Case {
        const char* what;
        std::string passwords; // passwd.ini before the start
        bool usersDamaged, copyBlocked;
        Logins logIn, refused; // besides the main identity and the user added
    };
    const Case cases[] = {
        {"a NUL byte inside one line of the passwords file", damaged, false, false, crew, {}},
        {"NUL bytes in the users file", sound, true, false, crew, {}},
        {"both", damaged, true, false, crew, {}},
        {"a damaged passwords file whose bytes cannot be kept aside", damaged, false, true, {}, {}},
        {"a user line without \"=\"", sound + "alice=alicepw1\nbob bobpw2\ncarol=carolpw3\nanna=old\n", false,
         false, {{"crew", "secret1pw"}, {"alice", "alicepw1"}, {"carol", "carolpw3"}}, {{"bob", "bobpw2"}}},
        {"a run of NUL bytes on a line of its own",
         sound + "alice=alicepw1\nbob=bobpw2\n" + std::string(24, '\0') + "\ncarol=carolpw3\nanna=o\n", false,
         false, {{"crew", "secret1pw"}, {"alice", "alicepw1"}, {"bob", "bobpw2"}, {"carol", "carolpw3"}}, {}},
        {"a byte-order mark", "\xEF\xBB\xBF" + sound + "alice=alicepw1\n", false, false,
         {{"crew", "secret1pw"}, {"alice", "alicepw1"}}, {}},
        {"a user given twice", sound + "alice=firstpw1\nalice=alicepw1\n", false, false,
         {{"crew", "secret1pw"}, {"alice", "alicepw1"}}, {{"alice", "firstpw1"}}},
        {"an empty passwords file", "", false, false, {}, crew},
    };
    const std::string passwordsFile = app.spoolDir + "passwd.ini";
    const std::string usersFile = app.spoolDir + "users.ini";
    auto logsIn = [&](const std::string& user, const std::string& password) {
        LineClient c(port);
        EXPECT_EQ(c.Reply(), kGreeting);
        c.Say("USER " + user + "\r\n");
        const std::string reply = c.Say("PASS " + password + "\r\n");
        c.Say("QUIT\r\n");
        return reply.rfind("+OK", 0) == 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : ListDir(app.spoolDir))
            if (name.find(".damaged-") != std::string::npos)
                std::filesystem::remove(app.spoolDir + name);
        ASSERT_TRUE(WriteFileBytes(passwordsFile, c.passwords));
        ASSERT_TRUE(WriteFileBytes(usersFile, c.usersDamaged ? users : "[User]\nCount=2\nUser0=Postmaster\n"
                                                                       "User1=Crew\n"));
        const bool passwordsDamaged =
            ReadConfigText(passwordsFile, kPasswordsFileKind).state == ConfigTextRead::State::Damaged;
        if (c.copyBlocked) {
            ASSERT_FALSE(TakeEveryDamagedCopyName(passwordsFile, c.passwords).empty());
        }

        RecordingLog log;
        // The start: the main identity is provisioned.
        ProvisionMailServer("orvelmail.example", false, "anna", "annapass1");
        // A primary user added in the dialog.
        wxString name = "Dora";
        const wxString refusal = CheckPrimaryUserEntry(name, "dorapass1", "dorapass1", "", false, "");
        ASSERT_EQ(ToBytes(refusal), "");
        CInit init;
        std::vector<std::string> names = init.GetUserNames();
        const std::string added = ToBytes(AddPrimaryUser(init, names, "anna", ToBytes(name), "dorapass1"));

        if (c.copyBlocked) {
            EXPECT_EQ(added, passwordsFile + " could not be written: it is damaged (line 4 holds a NUL byte) and its "
                                             "bytes could not be kept aside (File exists), so they stay in it as "
                                             "they were; nothing was changed.");
            EXPECT_EQ(ReadFileBytes(passwordsFile), c.passwords);
            EXPECT_FALSE(logsIn("anna", "annapass1"));
            EXPECT_FALSE(logsIn("dora", "dorapass1"));
            continue;
        }
        EXPECT_EQ(added, "");
        EXPECT_EQ(ReadConfigText(passwordsFile, kPasswordsFileKind).state, ConfigTextRead::State::Sound);
        EXPECT_EQ(ReadConfigText(usersFile, kUsersFileKind).state, ConfigTextRead::State::Sound);
        EXPECT_TRUE(logsIn("anna", "annapass1"));
        EXPECT_TRUE(logsIn("dora", "dorapass1"));
        // What could be read stays; a line that could not is in the copy.
        for (const auto& [user, password] : c.logIn)
            EXPECT_TRUE(logsIn(user, password)) << user;
        for (const auto& [user, password] : c.refused)
            EXPECT_FALSE(logsIn(user, password)) << user;
        if (passwordsDamaged) {
            EXPECT_EQ(ReadFileBytes(DamagedCopyPath(passwordsFile, c.passwords)), c.passwords);
        }
        // No reader, on any thread, names the copy the toolkit parses.
        EXPECT_FALSE(log.Mentions("/proc/self/fd/"));
    }
}

// A user whose line is lost from the passwords file (damage, a hand edit)
// takes its sub-accounts' logins with it, also between USER and PASS, but
// not the sub-accounts: they log in again once the user is back.
TEST_F(Pop3ServerTest, ASubAccountLogsInOnlyWhileItsUserIsInThePasswordsFile) {
    const std::string passwords = app.spoolDir + "passwd.ini";
    const std::string withCrew = ReadFileBytes(passwords);
    const std::string withoutCrew = "[Passwords]\nPostmaster=\nalice=\n";
    const std::string refusedUser = "-ERR No such user here.\r\n";
    {
        LineClient c(port);
        ASSERT_EQ(c.Reply(), kGreeting);
        ASSERT_EQ(c.Say("USER crew+bob\r\n"), "+OK Username crew+bob accepted, send PASS.\r\n");
        ASSERT_TRUE(WriteFileBytes(passwords, withoutCrew));
        EXPECT_EQ(c.Say("PASS bobpass1\r\n"), "-ERR PASS not valid for USER.\r\n");
        EXPECT_EQ(c.Say("USER crew+bob\r\n"), refusedUser);
        EXPECT_EQ(c.Say("USER alice+deck\r\n"), "+OK Username alice+deck accepted, send PASS.\r\n");
        Quit(c, "+OK orvelmail.example POP3 service closing (0 msgs left), thank you.\r\n");
    }
    CSubAccounts store;
    store.Read();
    EXPECT_TRUE(store.isValidUser("crew+bob"));
    EXPECT_NE(ReadFileBytes(app.spoolDir + "pop3.log")
                  .find("POP: Refused user \"crew+bob\": its primary user is not in the passwords file..\n"),
              std::string::npos);

    ASSERT_TRUE(WriteFileBytes(passwords, withCrew));
    LineClient c(port);
    Login(c, "crew+bob", "bobpass1");
    Quit(c, "+OK orvelmail.example POP3 service closing (0 msgs left), thank you.\r\n");
}

TEST_F(Pop3ServerTest, AuthorizationStateRules) {
    LineClient c(port);
    ASSERT_EQ(c.Reply(), kGreeting);
    EXPECT_EQ(c.Say("CAPA\r\n"), "-ERR Command invalid in this state.\r\n");
    EXPECT_EQ(c.Say("AUTH PLAIN AGNyZXcAc2VjcmV0MXB3\r\n"), "-ERR Command invalid in this state.\r\n");
    EXPECT_EQ(c.Say("STAT\r\n"), "-ERR Command invalid in this state.\r\n");
    EXPECT_EQ(c.Say("NOOP\r\n"), "+OK\r\n");
    EXPECT_EQ(c.Say("PASS secret1pw\r\n"), "-ERR Must send USER first.\r\n");
    EXPECT_EQ(c.Say("USER crew\r\n"), "+OK Username Crew accepted, send PASS.\r\n");
    EXPECT_EQ(c.Say("USER alice\r\n"), "-ERR Command invalid in this state.\r\n");
    EXPECT_EQ(c.Say("PASS nope\r\n"), "-ERR PASS not valid for USER.\r\n");
    // After a refused PASS the user is forgotten: a new USER is taken.
    EXPECT_EQ(c.Say("PASS secret1pw\r\n"), "-ERR Must send USER first.\r\n");
    EXPECT_EQ(c.Say("user crew+bob\r\n"), "+OK Username crew+bob accepted, send PASS.\r\n");
    EXPECT_EQ(c.Say("pass bobpass1\r\n"), "+OK maildrop crew+bob accepted.\r\n");
    EXPECT_EQ(c.Say("USER crew\r\n"), "-ERR Invalid Command.\r\n");
    EXPECT_EQ(c.Say("PASS bobpass1\r\n"), "-ERR Invalid Command.\r\n");
    Quit(c, "+OK orvelmail.example POP3 service closing (0 msgs left), thank you.\r\n");
    EXPECT_EQ(ReadFileBytes(app.spoolDir + "pop3.log").find("AGNyZXcAc2VjcmV0MXB3"), std::string::npos);
}

TEST_F(Pop3ServerTest, TransactionListDeleteResetQuit) {
    for (int i = 0; i < 5; ++i)
        Put("0000000" + std::to_string(i) + "000000001.Mail",
            "Subject: m" + std::to_string(i) + "\n\nbody\n");
    LineClient c(port);
    Login(c);
    const std::map<int, std::string> num = Numbers(c);
    ASSERT_EQ(num.size(), 5u);
    // Each message: 13 + 2 + 6 octets as received ("Subject: mN", "", "body" with CR LF).
    EXPECT_EQ(c.Say("STAT\r\n"), "+OK 5 105\r\n");
    EXPECT_EQ(c.Say("UIDL 3\r\n"), "+OK 3 " + num.at(3).substr(0, num.at(3).size() - 5) + "\r\n");
    EXPECT_EQ(c.Say("DELE 2\r\n"), "+OK message 2 deleted.\r\n");
    EXPECT_EQ(c.Say("DELE 2\r\n"), "-ERR message 2 already deleted.\r\n");
    EXPECT_EQ(c.Say("LIST\r\n"), "+OK scan listing follows.\r\n");
    EXPECT_EQ(c.Body(), "1 21\r\n3 21\r\n4 21\r\n5 21\r\n.\r\n");
    EXPECT_EQ(c.Say("LIST 2\r\n"), "-ERR message 2 is deleted.\r\n");
    EXPECT_EQ(c.Say("UIDL 2\r\n"), "-ERR message 2 is deleted.\r\n");
    EXPECT_EQ(c.Say("RETR 2\r\n"), "-ERR message 2 deleted.\r\n");
    EXPECT_EQ(c.Say("TOP 2 0\r\n"), "-ERR message 2 deleted.\r\n");
    EXPECT_EQ(c.Say("LIST 4\r\n"), "+OK 4 21\r\n");
    EXPECT_EQ(c.Say("STAT\r\n"), "+OK 4 84\r\n");
    EXPECT_EQ(c.Say("RSET\r\n"), "+OK maildrop has 5 messages.\r\n");
    EXPECT_EQ(c.Say("STAT\r\n"), "+OK 5 105\r\n");
    EXPECT_EQ(c.Say("DELE 1\r\n"), "+OK message 1 deleted.\r\n");
    EXPECT_EQ(c.Say("DELE 5\r\n"), "+OK message 5 deleted.\r\n");
    // Mail that arrives meanwhile waits for the next conversation.
    Put("FFFFFFFF000000001.Mail", "late\n");
    EXPECT_EQ(c.Say("STAT\r\n"), "+OK 3 63\r\n");
    Quit(c, "+OK orvelmail.example POP3 service closing (3 msgs left), thank you.\r\n");
    std::vector<std::string> expect = {num.at(2), num.at(3), num.at(4), "FFFFFFFF000000001.Mail"};
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(Mails(), expect);
    const std::string log = ReadFileBytes(app.spoolDir + "pop3.log");
    EXPECT_NE(log.find("POP: deleting " + Box() + num.at(1) + "..\n"), std::string::npos);
}

TEST_F(Pop3ServerTest, NothingIsDeletedWithoutQuitOrAfterRset) {
    Put("A.Mail", "a\n");
    Put("B.Mail", "b\n");
    {
        LineClient c(port);
        Login(c);
        EXPECT_EQ(c.Say("DELE 1\r\n"), "+OK message 1 deleted.\r\n");
        EXPECT_EQ(c.Say("DELE 2\r\n"), "+OK message 2 deleted.\r\n");
        // The connection just drops.
    }
    {
        LineClient c(port);
        Login(c);
        EXPECT_EQ(c.Say("DELE 1\r\n"), "+OK message 1 deleted.\r\n");
        EXPECT_EQ(c.Say("RSET\r\n"), "+OK maildrop has 2 messages.\r\n");
        Quit(c, "+OK orvelmail.example POP3 service closing (2 msgs left), thank you.\r\n");
    }
    EXPECT_EQ(Mails(), (std::vector<std::string>{"A.Mail", "B.Mail"}));
    EXPECT_NE(ReadFileBytes(app.spoolDir + "pop3.log").find("POP: Nothing to delete.. :-)\n"),
              std::string::npos);
}

TEST_F(Pop3ServerTest, EmptyMaildropAndWhatIsNotOffered) {
    {
        LineClient c(port);
        Login(c);
        EXPECT_EQ(c.Say("STAT\r\n"), "+OK 0 0\r\n");
        EXPECT_EQ(c.Say("LIST\r\n"), "+OK scan listing follows.\r\n");
        EXPECT_EQ(c.Body(), ".\r\n");
        EXPECT_EQ(c.Say("UIDL\r\n"), "+OK empty scan list.\r\n");
        EXPECT_EQ(c.Body(), ".\r\n");
        EXPECT_EQ(c.Say("RETR 1\r\n"), "-ERR message 1 does not exist.\r\n");
        EXPECT_EQ(c.Say("RSET\r\n"), "+OK maildrop has 0 messages.\r\n");
        // An empty maildrop is looked at again by every command.
        Put("new.Mail", "x\n");
        EXPECT_EQ(c.Say("STAT\r\n"), "+OK 1 3\r\n");
        Quit(c, "+OK orvelmail.example POP3 service closing (1 msgs left), thank you.\r\n");
    }
    Put(".hidden.Mail", "h\n");
    Put("note.txt", "t\n");
    Put("UPPER.MAIL", "u\n");
    MakeDirs(Box() + "folder.Mail");
    Put("inner.Mail", "sub-account mail\n", "crew/bob");
    ASSERT_EQ(::mkfifo((Box() + "pipe.Mail").c_str(), 0644), 0);
    for (int i = 0; i < 24; ++i)
        Put("m" + std::to_string(100 + i) + ".Mail", "x\n");
    LineClient c(port);
    Login(c);
    // 25 messages: the listing grows past any first allocation; no FIFO
    // blocks the conversation, no subdirectory or hidden file is offered.
    EXPECT_EQ(c.Say("STAT\r\n"), "+OK 25 75\r\n");
    std::map<int, std::string> num = Numbers(c);
    ASSERT_EQ(num.size(), 25u);
    for (const auto& [n, name] : num)
        EXPECT_TRUE(name == "new.Mail" || name.rfind("m1", 0) == 0) << name;
    Quit(c, "+OK orvelmail.example POP3 service closing (25 msgs left), thank you.\r\n");

    // The sub-account sees its own directory only.
    LineClient b(port);
    Login(b, "crew+bob", "bobpass1");
    EXPECT_EQ(b.Say("UIDL\r\n"), "+OK scan listing follows.\r\n");
    EXPECT_EQ(b.Body(), "1 inner\r\n.\r\n");
    EXPECT_EQ(b.Say("RETR 1\r\n"), "+OK mail data follows.\r\n");
    EXPECT_EQ(b.Body(), "sub-account mail\r\n.\r\n");
    Quit(b, "+OK orvelmail.example POP3 service closing (1 msgs left), thank you.\r\n");
}

// Stored bytes and their wire form, through RETR, with the size LIST gives.
TEST_F(Pop3ServerTest, RetrSendsEachStoredLineUnchanged) {
    const std::string longLine(100000, 'L');
    const std::string eightBit = "Gr\xfc\xdf\x65 aus K\xf6ln \xe9\xe8\x80\xff";
    struct Case {
        const char* what;
        std::string stored;
    } cases[] = {
        {"lf lines", "From: a@b\nSubject: hi\n\nline one\nline two\n"},
        {"crlf lines", "From: a@b\r\nSubject: hi\r\n\r\nbody\r\n"},
        {"dot lines", ".\n..\n.hidden\nmid.dot\n. \n"},
        {"8-bit body", "Subject: x\n\n" + eightBit + "\n" + eightBit + "\n"},
        {"long line", "Subject: long\n\n" + longLine + "\nafter\n"},
        {"long dot line", "\n." + longLine + "\n"},
        {"no final line end", "Subject: x\n\nlast words"},
        {"lone CR inside", "a\rb\nc\r\r\nd\n"},
        {"CR at the very end", "x\ny\r"},
        {"NUL byte", std::string("a\0b\n", 4)},
        {"empty file", ""},
        {"only blank lines", "\n\n\r\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        for (const std::string& n : Mails())
            std::filesystem::remove(Box() + n);
        Put("only.Mail", k.stored);
        size_t octets = 0;
        const std::string wire = WireForm(k.stored, &octets);
        LineClient c(port);
        Login(c);
        EXPECT_EQ(c.Say("LIST 1\r\n"), "+OK 1 " + std::to_string(octets) + "\r\n");
        EXPECT_EQ(c.Say("RETR 1\r\n"), "+OK mail data follows.\r\n");
        EXPECT_EQ(c.Body(), wire + ".\r\n");
        Quit(c, "+OK orvelmail.example POP3 service closing (1 msgs left), thank you.\r\n");
        EXPECT_EQ(ReadFileBytes(Box() + "only.Mail"), k.stored);
    }
}

TEST_F(Pop3ServerTest, TopSendsHeaderAndSomeBodyLines) {
    Put("t.Mail", "Subject: t\n.dot: h\n\n.one\ntwo\r\nthree\n");
    LineClient c(port);
    Login(c);
    struct Case {
        std::string command, body;
    } cases[] = {
        {"TOP 1 0", "Subject: t\r\n..dot: h\r\n\r\n.\r\n"},
        {"TOP 1", "Subject: t\r\n..dot: h\r\n\r\n.\r\n"},
        {"TOP 1 2", "Subject: t\r\n..dot: h\r\n\r\n..one\r\ntwo\r\n.\r\n"},
        {"TOP 1 99", "Subject: t\r\n..dot: h\r\n\r\n..one\r\ntwo\r\nthree\r\n.\r\n"},
        {"top 1 -4", "Subject: t\r\n..dot: h\r\n\r\n.\r\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        EXPECT_EQ(c.Say(k.command + "\r\n"), "+OK mail data follows.\r\n");
        EXPECT_EQ(c.Body(), k.body);
    }
    // A message without the empty line is all header.
    Quit(c, "+OK orvelmail.example POP3 service closing (1 msgs left), thank you.\r\n");
    Put("t.Mail", "Subject: only\nX: y");
    LineClient d(port);
    Login(d);
    EXPECT_EQ(d.Say("TOP 1 3\r\n"), "+OK mail data follows.\r\n");
    EXPECT_EQ(d.Body(), "Subject: only\r\nX: y\r\n.\r\n");
    Quit(d, "+OK orvelmail.example POP3 service closing (1 msgs left), thank you.\r\n");
}

TEST_F(Pop3ServerTest, CommandsSplitRunTogetherOrTooLong) {
    Put("a.Mail", "a\n");
    LineClient c(port);
    ASSERT_EQ(c.Reply(), kGreeting);
    // One command over several segments, the CR and the LF apart.
    for (const char* piece : {"US", "ER cr", "ew\r"}) {
        c.Send(piece);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    c.Send("\n");
    EXPECT_EQ(c.Reply(), "+OK Username Crew accepted, send PASS.\r\n");
    // Several commands in one segment; lines ended by LF alone or CR alone.
    c.Send("PASS secret1pw\r\nSTAT\nNOOP\rLIST 1\r\n");
    EXPECT_EQ(c.Reply(), "+OK maildrop Crew accepted.\r\n");
    EXPECT_EQ(c.Reply(), "+OK 1 3\r\n");
    EXPECT_EQ(c.Reply(), "+OK\r\n");
    EXPECT_EQ(c.Reply(), "+OK 1 3\r\n");
    // Over-long lines get an error each and the conversation goes on; a
    // line of megabytes is read through without being held.
    EXPECT_EQ(c.Say("NOOP" + std::string(2000, ' ') + "\r\n"), "-ERR Command line too long.\r\n");
    c.Send("RETR " + std::string(8 << 20, '1'));
    c.Send("\r\nSTAT\r\n");
    EXPECT_EQ(c.Reply(), "-ERR Command line too long.\r\n");
    EXPECT_EQ(c.Reply(), "+OK 1 3\r\n");
    EXPECT_EQ(c.Say(std::string(1024, 'X') + "\r\n"), "-ERR Invalid Command.\r\n");
    Quit(c, "+OK orvelmail.example POP3 service closing (1 msgs left), thank you.\r\n");
}

TEST_F(Pop3ServerTest, BadInputTable) {
    Put("a.Mail", "first\n");
    Put("b.Mail", "second\n");
    LineClient c(port);
    Login(c);
    struct Case {
        std::string command, reply;
    } cases[] = {
        {"DELE", "-ERR message 0 does not exist.\r\n"},
        {"DELE 0", "-ERR message 0 does not exist.\r\n"},
        {"DELE 3", "-ERR message 3 does not exist.\r\n"},
        {"DELE x", "-ERR message 0 does not exist.\r\n"},
        {"RETR -1", "-ERR message -1 does not exist.\r\n"},
        {"RETR 99999999999999999999", "-ERR message 2147483647 does not exist.\r\n"},
        {"TOP", "-ERR message 0 does not exist.\r\n"},
        {"TOP x 1", "-ERR message 0 does not exist.\r\n"},
        {"UIDL 7", "-ERR message 7 does not exist.\r\n"},
        {"", "-ERR Invalid Command.\r\n"},
        {"   ", "-ERR Invalid Command.\r\n"},
        {"QUITTER", "-ERR Invalid Command.\r\n"},
        {"RETR1", "-ERR Invalid Command.\r\n"},
        {"CAPA", "-ERR Invalid Command.\r\n"},
        {std::string("RE\0TR 1", 7), "-ERR Invalid Command.\r\n"},
        {"\xff\xfe\x01", "-ERR Invalid Command.\r\n"},
        {"%s%n%s%n", "-ERR Invalid Command.\r\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        EXPECT_EQ(c.Say(k.command + "\r\n"), k.reply);
    }
    // The maildrop is as it was and nothing was marked.
    EXPECT_EQ(c.Say("STAT\r\n"), "+OK 2 15\r\n");
    Quit(c, "+OK orvelmail.example POP3 service closing (2 msgs left), thank you.\r\n");
    EXPECT_EQ(ReadFileBytes(Box() + "a.Mail"), "first\n");
    EXPECT_EQ(ReadFileBytes(Box() + "b.Mail"), "second\n");
}

// A refused password is answered late, and only its own conversation
// waits: a login on another connection goes through meanwhile.
TEST_F(Pop3ServerTest, RefusedPasswordWaitsAlone) {
    static std::mutex lock;
    static std::condition_variable changed;
    static bool waiting;
    static bool released;
    waiting = released = false;
    SetFailedLoginWaitForTesting(+[] {
        std::unique_lock<std::mutex> held(lock);
        waiting = true;
        changed.notify_all();
        changed.wait(held, [] { return released; });
    });
    const auto release = [&] {
        std::lock_guard<std::mutex> held(lock);
        released = true;
        changed.notify_all();
    };

    LineClient guesser(port);
    ASSERT_EQ(guesser.Reply(), kGreeting);
    ASSERT_EQ(guesser.Say("USER crew\r\n"), "+OK Username Crew accepted, send PASS.\r\n");
    guesser.Send("PASS wrong\r\n");
    {
        std::unique_lock<std::mutex> held(lock);
        ASSERT_TRUE(changed.wait_for(held, std::chrono::seconds(10), [] { return waiting; }));
    }
    {
        LineClient user(port);
        Login(user);
        EXPECT_EQ(user.Say("STAT\r\n"), "+OK 0 0\r\n");
        Quit(user, "+OK orvelmail.example POP3 service closing (0 msgs left), thank you.\r\n");
    }
    EXPECT_FALSE(guesser.ReplyWaiting());
    release();
    EXPECT_EQ(guesser.Reply(), "-ERR PASS not valid for USER.\r\n");

    // Without the test's hand on it the wait is the real one.
    SetFailedLoginWaitForTesting(nullptr);
    ASSERT_EQ(guesser.Say("USER crew\r\n"), "+OK Username Crew accepted, send PASS.\r\n");
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(guesser.Say("PASS wrong again\r\n"), "-ERR PASS not valid for USER.\r\n");
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(kFailedLoginDelayMillis));
}

// Only this computer and the trusted network ([SMTP] RelayNetAddr) reach the
// POP3 server; a stranger is closed before any greeting.
TEST_F(Pop3ServerTest, PeersOutsideTheTrustedNetworkAreClosedAtOnce) {
    struct Case {
        const char* net;
        const char* peer;
        bool served;
    } cases[] = {
        {"RelayNetAddr=0.0.0.0", "127.0.0.1", true},  {"RelayNetAddr=0.0.0.0", "127.0.0.2", false},
        {"RelayNetAddr=", "127.0.0.2", false},        {"RelayNetAddr=127.0.0.0", "127.0.0.2", true},
        {"RelayNetAddr=127.0.1.0", "127.0.0.2", false}, {"RelayNetAddr=127.0.0.2", "127.0.0.2", true},
    };
    const std::string iniPath = app.spoolDir + "Orvel.Ini";
    const std::string ini = ReadFileBytes(iniPath);
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.net) + " from " + k.peer);
        ASSERT_TRUE(WriteFileBytes(iniPath, std::regex_replace(ini, std::regex("RelayNetAddr=[^\n]*"), k.net)));
        LineClient c(port, k.peer);
        ASSERT_TRUE(c.Connected());
        if (k.served) {
            Login(c);
            Quit(c, "+OK orvelmail.example POP3 service closing (0 msgs left), thank you.\r\n");
        } else {
            EXPECT_TRUE(c.ClosedByServer());
        }
    }
    EXPECT_NE(ReadFileBytes(app.spoolDir + "pop3.log")
                  .find("POP: Refused connection from 127.0.0.2, not this computer nor the trusted network"),
              std::string::npos);
}

// A LIST or UIDL argument that reads as the number 0 (the digit itself, or
// text with no digits) is answered with the whole listing, as a bare LIST
// or UIDL is; mail clients that send "LIST 0" rely on it.
TEST_F(Pop3ServerTest, ListAndUidlOfZeroGiveTheWholeListing) {
    Put("a.Mail", "first\n");
    Put("b.Mail", "second\n");
    LineClient c(port);
    Login(c);
    const std::map<int, std::string> num = Numbers(c);
    ASSERT_EQ(num.size(), 2u);
    auto id = [&](int n) { return num.at(n).substr(0, num.at(n).size() - 5); };
    const std::string sizes = "1 " + std::string(num.at(1) == "a.Mail" ? "7" : "8") + "\r\n2 " +
                              std::string(num.at(2) == "a.Mail" ? "7" : "8") + "\r\n.\r\n";
    const std::string ids = "1 " + id(1) + "\r\n2 " + id(2) + "\r\n.\r\n";
    struct Case {
        std::string command, body;
    } cases[] = {
        {"LIST 0", sizes},  {"LIST abc", sizes}, {"LIST  0 ", sizes},
        {"UIDL 0", ids},    {"UIDL abc", ids},   {"list 0", sizes},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        EXPECT_EQ(c.Say(k.command + "\r\n"), "+OK scan listing follows.\r\n");
        EXPECT_EQ(c.Body(), k.body);
    }
    Quit(c, "+OK orvelmail.example POP3 service closing (2 msgs left), thank you.\r\n");
}

TEST_F(Pop3ServerTest, QuitReportsMarkedMessagesThatStay) {
    Put("a.Mail", "a\n");
    Put("b.Mail", "b\n");
    Put("c.Mail", "c\n");
    LineClient c(port);
    Login(c);
    std::map<int, std::string> num = Numbers(c);
    for (int n = 1; n <= 3; ++n)
        EXPECT_EQ(c.Say("DELE " + std::to_string(n) + "\r\n"),
                  "+OK message " + std::to_string(n) + " deleted.\r\n");
    // One file cannot be removed (a directory now stands under its name),
    // another is already gone.
    std::filesystem::remove(Box() + num.at(1));
    MakeDirs(Box() + num.at(1) + "/x");
    std::filesystem::remove(Box() + num.at(2));
    Quit(c, "-ERR orvelmail.example POP3 service closing, 1 deleted message not removed (1 msgs left).\r\n");
    EXPECT_EQ(Mails(), std::vector<std::string>{num.at(1)});
    EXPECT_NE(ReadFileBytes(app.spoolDir + "pop3.log").find("POP: Error deleting: " + Box() + num.at(1)),
              std::string::npos);
}

TEST_F(Pop3ServerTest, TwoConversationsOfOneUser) {
    Put("a.Mail", "a\n");
    Put("b.Mail", "b\n");
    LineClient one(port);
    LineClient two(port);
    Login(one);
    Login(two);
    EXPECT_EQ(one.Say("STAT\r\n"), "+OK 2 6\r\n");
    EXPECT_EQ(two.Say("STAT\r\n"), "+OK 2 6\r\n");
    std::map<int, std::string> num = Numbers(one);
    EXPECT_EQ(one.Say("DELE 1\r\n"), "+OK message 1 deleted.\r\n");
    EXPECT_EQ(two.Say("DELE 1\r\n"), "+OK message 1 deleted.\r\n");
    Quit(one, "+OK orvelmail.example POP3 service closing (1 msgs left), thank you.\r\n");
    // The message is gone as asked; a listed file that vanished cannot be read.
    EXPECT_EQ(two.Say("RETR 1\r\n"), "-ERR message 1 deleted.\r\n");
    EXPECT_EQ(two.Say("RSET\r\n"), "+OK maildrop has 2 messages.\r\n");
    EXPECT_EQ(two.Say("RETR 1\r\n"), "-ERR message 1 cannot be read.\r\n");
    EXPECT_EQ(two.Say("TOP 1 1\r\n"), "-ERR message 1 cannot be read.\r\n");
    EXPECT_EQ(two.Say("RETR 2\r\n"), "+OK mail data follows.\r\n");
    EXPECT_EQ(two.Body(), num.at(2) == "a.Mail" ? "a\r\n.\r\n" : "b\r\n.\r\n");
    EXPECT_EQ(two.Say("DELE 1\r\n"), "+OK message 1 deleted.\r\n");
    Quit(two, "+OK orvelmail.example POP3 service closing (1 msgs left), thank you.\r\n");
    EXPECT_EQ(Mails(), std::vector<std::string>{num.at(2)});
}

// What the server keeps of a maildrop between conversations never shows: each
// conversation lists the maildrop as it is when it starts, and keeps that
// listing to its end.
TEST_F(Pop3ServerTest, EachConversationListsTheMaildropAsItIsThen) {
    Put("a.Mail", "a\n");
    Put("b.Mail", "bb\n");
    LineClient one(port);
    Login(one);
    EXPECT_EQ(one.Say("STAT\r\n"), "+OK 2 7\r\n");
    const std::map<int, std::string> first = Numbers(one);
    // Behind the server's back: one replaced under its name, one removed,
    // one new.
    Put("a.Mail", "longer\nnow\n");
    std::filesystem::remove(Box() + "b.Mail");
    Put("c.Mail", ".c\n");
    EXPECT_EQ(one.Say("STAT\r\n"), "+OK 2 7\r\n");
    EXPECT_EQ(Numbers(one), first);
    LineClient two(port);
    Login(two);
    EXPECT_EQ(two.Say("STAT\r\n"), "+OK 2 17\r\n");
    const std::map<int, std::string> second = Numbers(two);
    ASSERT_EQ(second.size(), 2u);
    for (const auto& [n, name] : second) {
        const std::string stored = ReadFileBytes(Box() + name);
        size_t octets = 0;
        const std::string wire = WireForm(stored, &octets);
        EXPECT_EQ(two.Say("LIST " + std::to_string(n) + "\r\n"),
                  "+OK " + std::to_string(n) + " " + std::to_string(octets) + "\r\n");
        EXPECT_EQ(two.Say("RETR " + std::to_string(n) + "\r\n"), "+OK mail data follows.\r\n");
        EXPECT_EQ(two.Body(), wire + ".\r\n");
    }
    Quit(one, "+OK orvelmail.example POP3 service closing (2 msgs left), thank you.\r\n");
    Quit(two, "+OK orvelmail.example POP3 service closing (2 msgs left), thank you.\r\n");
}

// Conversations of one user at once while a delivery writes new mail into the
// maildrop: every conversation lists whole messages with their own sizes,
// every message delivered before it began, and sends each as stored. Also run
// under ThreadSanitizer (scripts/test).
TEST_F(Pop3ServerTest, ConversationsBesideADelivery) {
    constexpr int kDeliveries = 120;
    constexpr int kClients = 3;
    constexpr int kConversations = 6;
    std::mutex lock;
    std::map<std::string, std::string> stored; // name -> bytes, once delivered
    std::atomic<bool> delivering{true};
    MakeDirs(Box());
    std::thread delivery([&] {
        for (int i = 0; i < kDeliveries; ++i) {
            const std::string bytes = "Subject: " + std::to_string(i) + "\n\n" + (i % 3 ? "" : ".dot\n") +
                                      std::string(static_cast<size_t>(i) * 7, 'x') + "\n";
            std::string path;
            ASSERT_TRUE(CSubAccounts::WriteMailFile(Box(), bytes, &path));
            std::lock_guard<std::mutex> g(lock);
            stored[path.substr(path.rfind('/') + 1)] = bytes;
        }
        delivering = false;
    });
    struct Seen {
        std::set<std::string> before;          // delivered before STAT was sent
        std::map<std::string, int64_t> listed; // name -> LIST size
        std::string retrName, retrBody;
    };
    std::vector<std::vector<Seen>> seen(kClients);
    std::vector<std::thread> clients;
    for (int t = 0; t < kClients; ++t) {
        clients.emplace_back([&, t] {
            for (int k = 0; k < kConversations || delivering; ++k) {
                Seen s;
                LineClient c(port);
                Login(c);
                {
                    std::lock_guard<std::mutex> g(lock);
                    for (const auto& [name, bytes] : stored)
                        s.before.insert(name);
                }
                const std::string stat = c.Say("STAT\r\n");
                EXPECT_EQ(c.Say("LIST\r\n"), "+OK scan listing follows.\r\n");
                std::istringstream list(c.Body());
                const std::map<int, std::string> numbers = Numbers(c);
                int n = 0;
                int64_t size = 0;
                int64_t total = 0;
                while (list >> n >> size) {
                    s.listed[numbers.count(n) ? numbers.at(n) : "?"] = size;
                    total += size;
                }
                // The listing stays as STAT made it, except that an empty
                // maildrop is looked at again by the next command: mail
                // delivered between an empty STAT and LIST is listed.
                if (stat != "+OK 0 0\r\n") {
                    EXPECT_EQ(stat,
                              "+OK " + std::to_string(numbers.size()) + " " + std::to_string(total) + "\r\n");
                }
                EXPECT_EQ(s.listed.size(), numbers.size());
                if (!numbers.empty()) {
                    const int pick = 1 + (k * 7 + t) % static_cast<int>(numbers.size());
                    s.retrName = numbers.at(pick);
                    EXPECT_EQ(c.Say("RETR " + std::to_string(pick) + "\r\n"), "+OK mail data follows.\r\n");
                    s.retrBody = c.Body();
                }
                Quit(c, "+OK orvelmail.example POP3 service closing (" + std::to_string(numbers.size()) +
                            " msgs left), thank you.\r\n");
                seen[t].push_back(std::move(s));
            }
        });
    }
    delivery.join();
    for (std::thread& c : clients)
        c.join();
    ASSERT_EQ(stored.size(), static_cast<size_t>(kDeliveries));
    for (const std::vector<Seen>& conversations : seen) {
        for (const Seen& s : conversations) {
            for (const std::string& name : s.before)
                EXPECT_EQ(s.listed.count(name), 1u) << name << " was delivered before the conversation";
            for (const auto& [name, size] : s.listed) {
                ASSERT_EQ(stored.count(name), 1u) << name;
                size_t octets = 0;
                WireForm(stored.at(name), &octets);
                EXPECT_EQ(size, static_cast<int64_t>(octets)) << name;
            }
            if (!s.retrName.empty()) {
                EXPECT_EQ(s.retrBody, WireForm(stored.at(s.retrName)) + ".\r\n") << s.retrName;
            }
        }
    }
}

TEST_F(Pop3ServerTest, TransparentModeAsksForASessionAfterLogin) {
    {
        CRegistryBase settings;
        settings.ovWriteProfileInt("Mail", "transread", true);
        settings.ovWriteProfileInt("Mail", "transsilent", false);
    }
    {
        LineClient c(port);
        ASSERT_EQ(c.Reply(), kGreeting);
        EXPECT_EQ(c.Say("USER crew\r\n").substr(0, 3), "+OK");
        EXPECT_EQ(c.Say("PASS wrong\r\n").substr(0, 4), "-ERR");
        Quit(c, "+OK orvelmail.example POP3 service closing (0 msgs left), thank you.\r\n");
    }
    EXPECT_TRUE(app.sink.Events().empty());
    EXPECT_TRUE(app.appSink.Events().empty());
    LineClient c(port);
    Login(c);
    Quit(c, "+OK orvelmail.example POP3 service closing (0 msgs left), thank you.\r\n");
    ASSERT_EQ(app.sink.Events().size(), 1u);
    EXPECT_EQ(app.sink.Events()[0].id, 10033);
    ASSERT_EQ(app.appSink.Events().size(), 1u);
    EXPECT_EQ(app.appSink.Events()[0].id, 10101);
}

TEST(Pop3Encoder, AnySplitGivesTheSameWireForm) {
    const std::string stored = ".a\r\nb\rc\r\n\r\n..\n\rx\r\r\nlast\r";
    std::string whole;
    POP3MessageEncoder one;
    one.Feed(stored.data(), stored.size(), whole);
    one.Finish(whole);
    size_t octets = 0;
    EXPECT_EQ(whole, WireForm(stored, &octets));
    EXPECT_EQ(CountPOP3Octets(stored), static_cast<int64_t>(octets));
    for (size_t cut = 0; cut <= stored.size(); ++cut) {
        for (size_t cut2 = cut; cut2 <= stored.size(); ++cut2) {
            std::string out;
            POP3MessageEncoder e;
            e.Feed(stored.data(), cut, out);
            e.Feed(stored.data() + cut, cut2 - cut, out);
            e.Feed(stored.data() + cut2, stored.size() - cut2, out);
            e.Finish(out);
            ASSERT_EQ(out, whole) << cut << " " << cut2;
        }
    }
}

TEST(Pop3Parser, CommandsAndNumbers) {
    struct Case {
        std::string line;
        POP3Command::Verb verb;
        std::string arg;
    } cases[] = {
        {"USER crew", POP3Command::User, "crew"}, {"pass  two words ", POP3Command::Pass, " two words "},
        {"Quit", POP3Command::Quit, ""},          {"TOP 1 2", POP3Command::Top, "1 2"},
        {"TOPS 1", POP3Command::Unknown, ""},     {"STAT\t", POP3Command::Unknown, ""},
        {"", POP3Command::Unknown, ""},           {" USER crew", POP3Command::Unknown, ""},
    };
    for (const Case& k : cases) {
        const POP3Command cmd = ParsePOP3Command(k.line);
        EXPECT_EQ(cmd.verb, k.verb) << k.line;
        EXPECT_EQ(cmd.arg, k.arg) << k.line;
    }
    int n, m;
    ParseTopArguments("3 10", n, m);
    EXPECT_EQ(std::make_pair(n, m), std::make_pair(3, 10));
    ParseTopArguments(" 3", n, m);
    EXPECT_EQ(std::make_pair(n, m), std::make_pair(3, 0));
    ParseTopArguments("3x 5", n, m);
    EXPECT_EQ(std::make_pair(n, m), std::make_pair(3, 5));
    EXPECT_EQ(ParsePOP3Number("-12"), -12);
    EXPECT_EQ(ParsePOP3Number("-99999999999999"), -2147483647);
}

TEST(Pop3Listener, FailuresAreReturned) {
    FakeAppServices app;
    std::filesystem::copy(std::string(ORVEL_SOURCE_DIR) + "/dist/spool", app.spoolDir,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    std::string ini = ReadFileBytes(app.spoolDir + "Orvel.Ini");
    ini = std::regex_replace(ini, std::regex("MailPath=[^\n]*\n"), "MailPath=" + app.spoolDir + "\n");
    const wxFileName iniFile(FromBytes(app.spoolDir + "Orvel.Ini"));

    // A taken port.
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len);
    ::listen(taken, 1);
    {
        CRegistryBase settings;
        settings.ovWriteProfileInt("Mail", "pop3port", ntohs(addr.sin_port));
    }
    ASSERT_TRUE(WriteFileBytes(app.spoolDir + "Orvel.Ini", ini));
    auto* busy = new CPop3Server(iniFile);
    EXPECT_FALSE(busy->WaitUntilListening(10000));
    EXPECT_EQ(busy->Result(), -3);
    EXPECT_EQ(busy->Shutdown(), wxTHREAD_NO_ERROR);
    ::close(taken);
    EXPECT_NE(ReadFileBytes(app.spoolDir + "pop3.log").find("POP: Error binding to port"), std::string::npos);

    // A log that cannot be created: a folder holds its name.
    std::filesystem::create_directory(app.spoolDir + "taken.log");
    ASSERT_TRUE(WriteFileBytes(app.spoolDir + "Orvel.Ini",
                               std::regex_replace(ini, std::regex("PopLog=pop3.log"), "PopLog=taken.log")));
    auto* nolog = new CPop3Server(iniFile);
    EXPECT_FALSE(nolog->WaitUntilListening(10000));
    EXPECT_EQ(nolog->Result(), -1);
    EXPECT_EQ(nolog->Shutdown(), wxTHREAD_NO_ERROR);
}

} // namespace
