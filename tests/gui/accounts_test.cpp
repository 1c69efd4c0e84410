// The primary-user and sub-account dialogs on a real display: their
// controls and exact texts, Add, Edit, Delete and Delete ALL with every
// refusal, what each action leaves in the passwords file, the users file and
// xsubacc.dat, sorting, CSV import with its report, welcome and broadcast
// mails, the welcome file's editor, stores that cannot be read or written,
// and, against the running mail servers, logins that work and stop working
// at once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <map>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/mimetype.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "common/Init.h"
#include "common/Registry.h"
#include "common/SubAccounts.h"
#include "dialogs/DialogKit.h"
#include "dialogs/caccounts.h"
#include "dialogs/cbroadcastdlg.h"
#include "dialogs/csubaccountsdlg.h"
#include "dialogs/csubuserinfo.h"
#include "dialogs/userinfo.h"
#include "tests/gui/DialogTestTools.h"

namespace {

// gtest takes ownership of the environment and runs its SetUp once before any test. The pointer is
// kept only so that the registration happens during static initialisation.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DialogTestEnvironment);

using Box = std::pair<std::string, std::string>;
using Entries = std::map<std::string, std::string>; // store key -> password

// The starting passwords file holds the reserved Postmaster, the main identity crew and bob. The
// primary-user list leaves out the first two, so bob is the only listed user.
const char kPasswords[] = "[Passwords]\nPostmaster=\ncrew=secret1\nbob=secret2\n";
// Count matches the three UserN keys that follow; the add and delete tables check how both the
// count and the keys change.
const char kUsers[] = "[User]\nCount=3\nUser0=Postmaster\nUser1=crew\nUser2=bob\n";
// Box texts are compared byte for byte with what the dialogs show, so these constants must match
// the dialogs' wording exactly.
const char kShortName[] = "Username must be 3 characters or longer.";
const char kShortPassword[] = "Passwords must be 6 characters or longer.";
const char kRule[] = "A user name cannot begin with \".\" and cannot hold blanks, \"+\", \"/\", \"\\\", \"..\" or "
                     "control characters.";

// SetUp installs this clock, so welcome and broadcast mails get a known Date line. The expected
// welcome mail file name also begins with this value written in hex.
time_t FixedClock() { return 0x5F5E1000; } // Sun, 13 Sep 2020 12:26:40 UTC

// The store file's bytes hold exactly these entries: the header, the count
// and one key and password item each, nothing else. Entries may stand in
// any order (the store is a hash map), so the file is read back item by item
// and rebuilt.
void ExpectStoreFile(const std::string& path, const Entries& expected)
{
    // The store is compared as raw bytes, not through CSubAccounts, so a store that reads back but
    // is laid out wrongly is still caught.
    const std::string bytes = ReadFileBytes(path);
    // The head: two 32-bit values, the tag "l" and the entry count. It is built with the same
    // helpers the expected bytes use, so a wrong count fails here first.
    const std::string head = ArchiveU32(0) + ArchiveU32(1) + "l" + ArchiveU32(static_cast<uint32_t>(expected.size()));
    ASSERT_EQ(bytes.substr(0, head.size()), head);
    std::string rebuilt = head;
    size_t pos = head.size();
    Entries found;
    // Reads one string item: the tag 's', a four-byte big-endian length n, then n two-byte
    // characters. It returns false when the tag is wrong or the bytes run out.
    auto item = [&](std::string& out) {
        if (pos + 5 > bytes.size() || bytes[pos] != 's')
            return false;
        // The length is assembled most significant byte first. For example, the bytes 00 00 00 08
        // give n = 8.
        const uint32_t n = (uint32_t(uint8_t(bytes[pos + 1])) << 24) | (uint32_t(uint8_t(bytes[pos + 2])) << 16) |
                           (uint32_t(uint8_t(bytes[pos + 3])) << 8) | uint32_t(uint8_t(bytes[pos + 4]));
        pos += 5;
        // The bounds check comes before any read, so a store that is cut short fails the ASSERT
        // below instead of reading past the end.
        if (pos + 2 * n > bytes.size())
            return false;
        // Only the second byte of each character pair is kept, so this reads ASCII keys and
        // passwords only. The rebuilt comparison below catches any first byte that ArchiveStr
        // would not have written.
        for (uint32_t i = 0; i < n; ++i)
            out += bytes[pos + 2 * i + 1];
        pos += 2 * n;
        return true;
    };
    // Exactly expected.size() key and password pairs are read; running out earlier fails with the
    // index of the entry that could not be read.
    for (size_t i = 0; i < expected.size(); ++i) {
        std::string key, password;
        ASSERT_TRUE(item(key) && item(password)) << "entry " << i;
        found[key] = password;
        // Re-encoding what was read and comparing it with the file proves that nothing follows the
        // last pair and that every byte is one ArchiveStr would write.
        rebuilt += ArchiveStr(key) + ArchiveStr(password);
    }
    EXPECT_EQ(found, expected);
    EXPECT_EQ(rebuilt, bytes);
    // If stat fails, st stays zeroed and the mode check fails rather than passing by accident.
    struct stat st {};
    ::stat(path.c_str(), &st);
    // The store holds passwords, so only its owner may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// ChangeValue sends no text event; the dialogs read their fields when OK is handled, so setting
// the value is enough.
void Type(wxWindow* dialog, int id, const wxString& value)
{
    auto* field = dynamic_cast<wxTextCtrl*>(dialog->FindWindow(id));
    // In a void function an ASSERT only returns from this helper; the test still goes on with the
    // failure recorded.
    ASSERT_NE(field, nullptr) << id;
    field->ChangeValue(value);
}

// What a nested entry dialog is given: its fields by id, then OK (or
// Cancel). A dialog that stays open after OK was refused; it is then closed
// with Cancel and counted.
struct Entry {
    // The fields are typed in ascending id order, because the map is sorted by key.
    std::map<int, wxString> fields;
    // When cancel is set, the fields are still typed but Cancel is clicked instead of OK.
    bool cancel = false;
};

// The entry is copied into the lambda, so a temporary Entry may be passed. stayedOpen must outlive
// the nested dialog.
std::function<void(wxDialog*)> Answer(const Entry& entry, int* stayedOpen)
{
    return [entry, stayedOpen](wxDialog* dialog) {
        for (const auto& [id, value] : entry.fields)
            Type(dialog, id, value);
        // Click runs the handler at once. An accepted OK ends the nested modal loop, while a
        // refusal shows its box and leaves the dialog open.
        Click(*dialog, entry.cancel ? wxID_CANCEL : wxID_OK);
        // A dialog that is still modal after OK counts as a refusal. Closing it here lets the
        // outer script go on past its Click.
        if (dialog->IsModal()) {
            ++*stayedOpen;
            dialog->EndModal(wxID_CANCEL);
        }
    };
}

// The boxes and dialogs that the dialog under test opens; the account
// dialogs themselves are left to RunModal.
class NestedHook : public BoxHook {
public:
    int Enter(wxDialog* dialog) override
    {
        // wxID_NONE lets the two account dialogs run their real modal loops under RunModal. Every
        // other dialog or box goes through BoxHook's recording and queued answers.
        if (dynamic_cast<CAccounts*>(dialog) || dynamic_cast<CSubAccountsDlg*>(dialog))
            return wxID_NONE;
        return BoxHook::Enter(dialog);
    }
};

// The local mail servers over the test's application directory, as the
// program runs them; a POP3 client that says USER and PASS.
class MailServers {
public:
    // Forks the test mail server on the application directory with both ports set to 0. The ports
    // it actually uses are read from its standard output.
    explicit MailServers(const std::string& appDir)
    {
        const std::string program = std::string(ORVEL_BINARY_DIR) + "/tests/orvel_testmailserver";
        int in[2], out[2];
        // If a pipe cannot be made, pid_ stays -1 and pop3Port_ stays 0, which the tests'
        // Pop3Port() > 0 assertions catch.
        if (::pipe(in) != 0 || ::pipe(out) != 0)
            return;
        pid_ = ::fork();
        // In the child, the pipe ends become stdin and stdout, and all four original descriptors
        // are closed. Afterwards only the parent's stdin_ keeps the server's input open.
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            for (int fd : {in[0], in[1], out[0], out[1]})
                ::close(fd);
            ::execl(program.c_str(), program.c_str(), appDir.c_str(), "--smtp-port", "0", "--pop3-port", "0",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // Nothing is ever written to stdin_; the destructor closes it before waiting for the
        // child.
        stdin_ = in[1];
        std::string line;
        char c;
        // Reads byte by byte up to "READY". If the child's program cannot start, _exit closes the
        // pipe, the loop ends at end of file and the port stays 0.
        while (::read(out[0], &c, 1) == 1) {
            if (c != '\n') {
                line += c;
                continue;
            }
            // rfind with position 0 tests for the prefix. For example, a line "POP3 40123" gives
            // the port 40123.
            if (line.rfind("POP3 ", 0) == 0)
                pop3Port_ = std::stoi(line.substr(5));
            if (line == "READY")
                break;
            line.clear();
        }
        ::close(out[0]);
    }
    ~MailServers()
    {
        if (stdin_ >= 0)
            ::close(stdin_);
        // waitpid blocks until the child has exited, so no server outlives its test.
        if (pid_ > 0) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    // A result of 0 means the server never reported its POP3 port.
    int Pop3Port() const { return pop3Port_; }

    // The reply to PASS after USER, with the messages that RETR gives when
    // it is "+OK".
    struct Login {
        std::string pass;
        std::vector<std::string> messages;
    };
    // A minimal POP3 client: greeting, USER, then PASS. Only when PASS is answered with +OK does
    // it go on to STAT and a RETR for each message, then QUIT.
    Login Pop3(const std::string& user, const std::string& password) const
    {
        Login login;
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // With a 20-second receive timeout, a server that stops answering ends the recv loop
        // instead of hanging the test.
        timeval tv{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(pop3Port_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect returns an empty pass, which never begins with "+OK ", so the login
        // counts as refused.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return login;
        }
        std::string pending;
        // Collects replies in pending until end appears, then returns everything through end and
        // keeps the rest for the next call. On timeout or close it returns whatever has arrived.
        auto readUntil = [&](const std::string& end) {
            char buf[4096];
            while (pending.find(end) == std::string::npos) {
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                pending.append(buf, static_cast<size_t>(n));
            }
            const size_t at = pending.find(end);
            std::string got = at == std::string::npos ? pending : pending.substr(0, at + end.size());
            pending.erase(0, got.size());
            return got;
        };
        // Single-line replies end at CR LF; RETR passes "\r\n.\r\n" so that the whole multi-line
        // reply is read.
        auto say = [&](const std::string& line, const std::string& end = "\r\n") {
            ::send(fd, (line + "\r\n").data(), line.size() + 2, MSG_NOSIGNAL);
            return readUntil(end);
        };
        // The server's greeting is read first so that each later reply lines up with the command
        // that caused it.
        readUntil("\r\n");
        say("USER " + user);
        login.pass = say("PASS " + password);
        if (login.pass.rfind("+OK", 0) == 0) {
            const std::string stat = say("STAT");
            // Skipping the four bytes of "+OK " lets atoi read the message count. For example,
            // "+OK 2 340\r\n" gives 2.
            const int count = std::atoi(stat.c_str() + 4);
            for (int i = 1; i <= count; ++i) {
                std::string message = say("RETR " + std::to_string(i), "\r\n.\r\n");
                // Drops the status line of the RETR reply; the message keeps its CR LF line ends
                // and the terminating dot line.
                message.erase(0, message.find("\r\n") + 2);
                login.messages.push_back(message);
            }
        }
        say("QUIT");
        ::close(fd);
        return login;
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int pop3Port_ = 0;
};

// Each test gets its own spool through app, a passwords file and users file with three users, and
// a store with one sub-account each for crew and bob.
class AccountsTest : public ::testing::Test {
protected:
    // The local registry file is removed so that settings written by an earlier test cannot leak
    // into this one.
    void SetUp() override
    {
        ::unlink(CRegistryBase::LocalFilePath().c_str());
        // The configuration starts from the distributed Orvel.Ini, with MailPath pointed at this
        // test's spool.
        std::string ini = ReadFileBytes(std::string(ORVEL_SOURCE_DIR) + "/dist/spool/Orvel.Ini");
        // 10 is the length of "MailPath=\n". If the line were missing, find would return npos and
        // replace would throw std::out_of_range.
        ini.replace(ini.find("MailPath=\n"), 10, "MailPath=" + spool + "\n");
        ASSERT_TRUE(WriteFileBytes(spool + "Orvel.Ini", ini));
        ASSERT_TRUE(WriteFileBytes(spool + "passwd.ini", kPasswords));
        ASSERT_TRUE(WriteFileBytes(spool + "users.ini", kUsers));
        MakeDirs(spool + "OutBox");
        {
            // The scope ends the settings object before any dialog opens. The main identity crew
            // and the domain sea.example appear later in labels and mail headers.
            CRegistry settings;
            settings.username = "crew";
            settings.WriteGatewayInfo();
            settings.domain = "sea.example";
            settings.WriteSatInfo();
        }
        // The default store: crew+deck and bob+galley. Most tests compare the store against these
        // two entries.
        WriteStore({{"crew+deck", "pw-deck1"}, {"bob+galley", "pw-galley"}});
        // The sort direction is shared by every sub-account dialog and outlives each one, so it is
        // reset to give each test the same first click.
        CSubAccountsDlg::ResetSortDirection();
        // The fixed clock and the reset counter make the welcome mail's file name and Date line
        // predictable.
        CSubAccounts::SetClockForTesting(&FixedClock);
        CSubAccounts::ResetFileCounterForTesting();
        ::setenv("ORVEL_STANDIN_RECORD", record.c_str(), 1);
    }
    // Undoes what SetUp and the tests install: the recording variable, the test clock and the file
    // chooser replacement.
    void TearDown() override
    {
        ::unsetenv("ORVEL_STANDIN_RECORD");
        CSubAccounts::SetClockForTesting(nullptr);
        SetFileChooserForTesting(nullptr);
    }

    // Splits each key at its first '+' into the identity and the short name. For example,
    // "crew+deck" gives "crew" and "deck".
    static void WriteStore(const Entries& entries)
    {
        CSubAccounts store;
        for (const auto& [key, password] : entries) {
            const size_t plus = key.find('+');
            // A key without '+' gives npos, and npos + 1 wraps to 0, so the whole key would be
            // passed as both parts.
            ASSERT_TRUE(store.Add(key.substr(0, plus), key.substr(plus + 1), password));
        }
        ASSERT_TRUE(store.Write());
    }

    std::string Passwords() const { return ReadFileBytes(spool + "passwd.ini"); }
    std::string Users() const { return ReadFileBytes(spool + "users.ini"); }
    std::string StorePath() const { return spool + "xsubacc.dat"; }

    // The dialog lives on this stack frame. RunModal runs the script inside its modal loop and
    // returns what ShowModal returned.
    int RunAccounts(const std::function<void(CAccounts&)>& script)
    {
        CAccounts dialog(nullptr, ID_CACCOUNTS, "Primary User Account Management", wxDefaultPosition,
                         wxSize(400, 300), kAccountDialogStyle);
        return RunModal<CAccounts>(dialog, script);
    }
    int RunSubAccounts(const std::function<void(CSubAccountsDlg&)>& script)
    {
        CSubAccountsDlg dialog(nullptr, ID_CSUBACCOUNTSDLG, "Sub Account Management", wxDefaultPosition,
                               wxSize(400, 300), kAccountDialogStyle);
        return RunModal<CSubAccountsDlg>(dialog, script);
    }

    // The static_cast trusts that the control with this id exists and is a wxListBox.
    static wxListBox& UserList(CAccounts& d) { return *static_cast<wxListBox*>(d.FindWindow(ID_ACCOUNTS_LIST)); }
    static std::vector<std::string> Listed(CAccounts& d)
    {
        std::vector<std::string> out;
        for (const wxString& s : UserList(d).GetStrings())
            out.push_back(ToBytes(s));
        return out;
    }
    static wxListCtrl& List(CSubAccountsDlg& d) { return *static_cast<wxListCtrl*>(d.FindWindow(ID_SUBACC_LIST)); }
    static wxChoice& Identity(CSubAccountsDlg& d) { return *static_cast<wxChoice*>(d.FindWindow(ID_SUBACC_IDENTITY)); }
    // Every row as "name|password column", top to bottom.
    static std::vector<std::string> Rows(CSubAccountsDlg& d)
    {
        std::vector<std::string> rows;
        for (long r = 0; r < List(d).GetItemCount(); ++r)
            rows.push_back(ToBytes(List(d).GetItemText(r, 0) + "|" + List(d).GetItemText(r, 1)));
        return rows;
    }
    static std::set<std::string> RowSet(CSubAccountsDlg& d)
    {
        const auto rows = Rows(d);
        return {rows.begin(), rows.end()};
    }
    // GetNextItem from -1 returns the first selected row, or -1 when no row is selected.
    static long Selected(CSubAccountsDlg& d) { return List(d).GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); }
    static void Select(CSubAccountsDlg& d, const std::string& name)
    {
        // FindItem matches the first column's text exactly, so name must be the short name as the
        // row shows it (for example "mate", not "crew+mate").
        const long row = List(d).FindItem(-1, FromBytes(name));
        ASSERT_GE(row, 0) << name;
        List(d).SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
    static void Unselect(CSubAccountsDlg& d)
    {
        for (long r = 0; r < List(d).GetItemCount(); ++r)
            List(d).SetItemState(r, 0, wxLIST_STATE_SELECTED);
    }
    // SetStringSelection sends no event, so a choice event carrying the new index is built and
    // processed, as a user's pick would be, and the dialog reloads its rows.
    static void ChooseIdentity(CSubAccountsDlg& d, const wxString& identity)
    {
        ASSERT_TRUE(Identity(d).SetStringSelection(identity));
        wxCommandEvent event(wxEVT_CHOICE, ID_SUBACC_IDENTITY);
        event.SetEventObject(&Identity(d));
        event.SetInt(Identity(d).GetSelection());
        Identity(d).ProcessWindowEvent(event);
    }
    // Sends the column-click event a header click would send; the column number picks which header
    // was clicked.
    static void ColumnClick(CSubAccountsDlg& d, int column)
    {
        wxListEvent event(wxEVT_LIST_COL_CLICK, ID_SUBACC_LIST);
        event.SetEventObject(&List(d));
        event.SetColumn(column);
        List(d).ProcessWindowEvent(event);
    }
    // A mailbox folder that does not exist counts as holding no mails.
    std::vector<std::string> Mails(const std::string& mailbox) const
    {
        return FileExists(spool + mailbox) ? ListDir(spool + mailbox) : std::vector<std::string>{};
    }

    // Members are initialised in declaration order. app must come before spool, which copies
    // app.spoolDir.
    DialogTestServices app;
    const std::string spool = app.spoolDir;
    TempDir scratch;
    // The recording program writes its arguments to this file; SetUp exports the path as
    // ORVEL_STANDIN_RECORD.
    const std::string record = scratch / "editor-args";
};

// --- Primary users ----------------------------------------------------------------------

TEST_F(AccountsTest, PrimaryUsersDialogControlsAndTexts)
{
    // alice is added to the passwords file only, not users.ini, yet she is listed: the list comes
    // from the passwords file.
    ASSERT_TRUE(WriteFileBytes(spool + "passwd.ini", std::string(kPasswords) + "alice=secret3\n"));
    int stayed = 0;
    NestedHook hook;
    RunAccounts([&](CAccounts& d) {
        EXPECT_EQ(d.GetId(), 10114);
        EXPECT_EQ(d.GetTitle(), "Primary User Account Management");
        EXPECT_EQ(ToBytes(static_cast<wxStaticText*>(d.FindWindow(ID_ACCOUNTS_MAINIDENTITY))->GetLabel()), "crew");
        // Sorted; neither the reserved user nor the main identity.
        EXPECT_EQ(Listed(d), (std::vector<std::string>{"alice", "bob"}));
        EXPECT_TRUE(UserList(d).HasFlag(wxLB_SINGLE));
        const std::pair<int, const char*> buttons[] = {
            {ID_ACCOUNTS_ADD, "Add"}, {ID_ACCOUNTS_EDIT, "Edit"}, {ID_ACCOUNTS_DELETE, "Delete"}, {wxID_OK, "&OK"}};
        for (const auto& [id, label] : buttons) {
            auto* button = dynamic_cast<wxButton*>(d.FindWindow(id));
            ASSERT_NE(button, nullptr) << label;
            EXPECT_EQ(button->GetLabel(), label);
            // Every button stands to the right of the list.
            EXPECT_GT(button->GetPosition().x, UserList(d).GetRect().GetRight()) << label;
        }
        // Add is the default button, and the dialog has no Cancel button.
        EXPECT_EQ(d.GetDefaultItem(), d.FindWindow(ID_ACCOUNTS_ADD));
        EXPECT_EQ(d.FindWindow(wxID_CANCEL), nullptr);
        SaveScreenshot(d, "accounts");

        // The entry dialog in add mode: no old password, every password masked.
        hook.onDialog = [&](wxDialog* info) {
            EXPECT_EQ(info->GetTitle(), "User Information");
            EXPECT_EQ(info->GetId(), 10119);
            const std::pair<int, long> fields[] = {{ID_USERINFO_USERNAME, 0},
                                                   {ID_USERINFO_OLDPASSWORD, wxTE_PASSWORD},
                                                   {ID_USERINFO_PASSWORD, wxTE_PASSWORD},
                                                   {ID_USERINFO_CONFIRM, wxTE_PASSWORD}};
            for (const auto& [id, masked] : fields)
                EXPECT_EQ(info->FindWindow(id)->GetWindowStyleFlag() & wxTE_PASSWORD, masked) << id;
            EXPECT_TRUE(info->FindWindow(ID_USERINFO_USERNAME)->IsEnabled());
            EXPECT_FALSE(info->FindWindow(ID_USERINFO_OLDPASSWORD)->IsEnabled());
            Type(info, ID_USERINFO_USERNAME, "cook");
            Type(info, ID_USERINFO_PASSWORD, "secret9");
            SaveScreenshot(*info, "userinfo");
            // An Entry with no fields and cancel set closes the entry dialog with Cancel, so
            // nothing is added.
            Answer({{}, true}, &stayed)(info);
        };
        Click(d, ID_ACCOUNTS_ADD);
    });
    // Exactly one nested dialog opened and no message box appeared.
    EXPECT_EQ(hook.dialogs, std::vector<wxString>{"User Information"});
    EXPECT_TRUE(app.boxes.empty());
}

TEST_F(AccountsTest, AddTable)
{
    struct Case {
        const char* what;
        Entry entry;
        std::vector<Box> boxes;
        // True when OK in the entry dialog was refused and the dialog stayed open. False when the
        // entry closed, whether or not the list then refused the name.
        bool refusedInEntry; // the entry dialog stayed open
        std::vector<std::string> listed;
        // An empty string means the file must still hold kPasswords, or kUsers for users.
        std::string passwords; // "" when unchanged
        std::string users;
    };
    auto fields = [](const char* name, const char* password, const char* confirm) {
        return Entry{{{ID_USERINFO_USERNAME, name}, {ID_USERINFO_PASSWORD, password}, {ID_USERINFO_CONFIRM, confirm}}};
    };
    const std::vector<std::string> unchanged{"bob"};
    const Case cases[] = {
        {"a name with capitals and an address part", fields("Cook@galley.example", "secret9", "secret9"), {}, false,
         {"bob", "cook"}, std::string(kPasswords) + "cook=secret9\n",
         "[User]\nCount=4\nUser0=Postmaster\nUser1=crew\nUser2=bob\nUser3=cook\n"},
        {"the shortest name and password", fields("abc", "123456", "123456"), {}, false, {"abc", "bob"},
         std::string(kPasswords) + "abc=123456\n",
         "[User]\nCount=4\nUser0=Postmaster\nUser1=crew\nUser2=bob\nUser3=abc\n"},
        {"name too short", fields("ab", "123456", "123456"), {{"Message", kShortName}}, true, unchanged, "", ""},
        {"password too short", fields("cook", "12345", "12345"), {{"Message", kShortPassword}}, true, unchanged, "",
         ""},
        {"confirmation differs", fields("cook", "123456", "654321"), {{"Message", "Passwords do not match"}}, true,
         unchanged, "", ""},
        {"the reserved name", fields("postMaster", "123456", "123456"),
         {{"Message", "\"postMaster\" is reserved for the mail server. Choose another user name."}}, true, unchanged,
         "", ""},
        {"a name with a blank", fields("the cook", "123456", "123456"), {{"Message", kRule}}, true, unchanged, "", ""},
        {"a name with a plus", fields("cook+1", "123456", "123456"), {{"Message", kRule}}, true, unchanged, "", ""},
        {"a name with a slash", fields("../cook", "123456", "123456"), {{"Message", kRule}}, true, unchanged, "", ""},
        {"a hidden name", fields(".cook", "123456", "123456"), {{"Message", kRule}}, true, unchanged, "", ""},
        {"a name too long", fields("abcdefghijklmnopqrstuvwxyz-abcdefghijklmnopqrstuvwxyz-0123456789", "123456",
                                   "123456"),
         {{"Message", "Username must be 63 characters or shorter."}}, true, unchanged, "", ""},
        {"a blank at the end of the password", fields("cook", "123456 ", "123456 "),
         {{"Message", "A password cannot begin or end with a blank (space or tab)."}}, true, unchanged, "", ""},
        {"the main identity",
         fields("Crew", "123456", "123456"),
         {{"Message",
           "The main identity user already exists. Use the options->settings menu to change its properties."}},
         false, unchanged, "", ""},
        {"a listed name in other letters", fields("BOB", "123456", "123456"), {{"Message", "Username must be unique."}},
         false, unchanged, "", ""},
        {"cancelled", Entry{{{ID_USERINFO_USERNAME, "cook"}}, true}, {}, false, unchanged, "", ""},
    };
    // Both files and the box record are reset for every case, so each case starts from the
    // fixture's three users.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFileBytes(spool + "passwd.ini", kPasswords));
        ASSERT_TRUE(WriteFileBytes(spool + "users.ini", kUsers));
        app.boxes.clear();
        int stayed = 0;
        NestedHook hook;
        hook.onDialog = Answer(c.entry, &stayed);
        RunAccounts([&](CAccounts& d) {
            Click(d, ID_ACCOUNTS_ADD);
            // Neither an add nor a refusal closes the list dialog.
            EXPECT_TRUE(d.IsModal()); // a refusal never closes the list
            EXPECT_EQ(Listed(d), c.listed);
        });
        EXPECT_EQ(stayed, c.refusedInEntry ? 1 : 0);
        EXPECT_EQ(app.boxes, c.boxes);
        EXPECT_EQ(Passwords(), c.passwords.empty() ? std::string(kPasswords) : c.passwords);
        EXPECT_EQ(Users(), c.users.empty() ? std::string(kUsers) : c.users);
        // Adding a primary user never touches the sub-account store.
        ExpectStoreFile(StorePath(), {{"crew+deck", "pw-deck1"}, {"bob+galley", "pw-galley"}});
    }
}

TEST_F(AccountsTest, EditTable)
{
    struct Case {
        const char* what;
        // A case with no selection must open no entry dialog and show no box.
        const char* select; // nullptr: nothing selected
        Entry entry;
        bool opened;
        std::vector<Box> boxes;
        bool refusedInEntry;
        std::string passwords;
    };
    auto fields = [](const char* old, const char* password, const char* confirm) {
        return Entry{
            {{ID_USERINFO_OLDPASSWORD, old}, {ID_USERINFO_PASSWORD, password}, {ID_USERINFO_CONFIRM, confirm}}};
    };
    // After a successful edit only bob's password line changes, and it stays in place.
    const std::string changed = "[Passwords]\nPostmaster=\ncrew=secret1\nbob=newpass1\n";
    // In the wrong-old-password case both the old password and the confirmation are wrong, yet
    // only "Invalid password entered" is shown: the old password is checked first.
    const Case cases[] = {
        {"nothing selected", nullptr, fields("secret2", "newpass1", "newpass1"), false, {}, false, kPasswords},
        {"new password", "bob", fields("secret2", "newpass1", "newpass1"), true, {}, false, changed},
        {"wrong old password, checked before the confirmation", "bob", fields("wrong", "newpass1", "other"), true,
         {{"Message", "Invalid password entered"}}, true, kPasswords},
        {"confirmation differs", "bob", fields("secret2", "newpass1", "other"), true,
         {{"Message", "Passwords do not match"}}, true, kPasswords},
        {"password too short", "bob", fields("secret2", "short", "short"), true, {{"Message", kShortPassword}}, true,
         kPasswords},
        {"cancelled", "bob", Entry{{}, true}, true, {}, false, kPasswords},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFileBytes(spool + "passwd.ini", kPasswords));
        app.boxes.clear();
        int stayed = 0;
        NestedHook hook;
        wxString shownName;
        // These start as the opposite of the expected values, so the checks after an opened dialog
        // pass only if the hook really ran.
        bool nameEnabled = true, oldEnabled = false;
        const auto answer = Answer(c.entry, &stayed);
        hook.onDialog = [&](wxDialog* info) {
            shownName = static_cast<wxTextCtrl*>(info->FindWindow(ID_USERINFO_USERNAME))->GetValue();
            nameEnabled = info->FindWindow(ID_USERINFO_USERNAME)->IsEnabled();
            oldEnabled = info->FindWindow(ID_USERINFO_OLDPASSWORD)->IsEnabled();
            // The password fields start empty: the stored one is never shown.
            for (int id : {ID_USERINFO_OLDPASSWORD, ID_USERINFO_PASSWORD, ID_USERINFO_CONFIRM})
                EXPECT_EQ(static_cast<wxTextCtrl*>(info->FindWindow(id))->GetValue(), "") << id;
            answer(info);
        };
        RunAccounts([&](CAccounts& d) {
            if (c.select)
                UserList(d).SetStringSelection(c.select);
            Click(d, ID_ACCOUNTS_EDIT);
            // No edit case changes the list.
            EXPECT_EQ(Listed(d), std::vector<std::string>{"bob"});
        });
        EXPECT_EQ(hook.dialogs.size(), c.opened ? 1u : 0u);
        if (c.opened) {
            EXPECT_EQ(shownName, "bob");
            EXPECT_FALSE(nameEnabled);
            EXPECT_TRUE(oldEnabled);
        }
        EXPECT_EQ(stayed, c.refusedInEntry ? 1 : 0);
        EXPECT_EQ(app.boxes, c.boxes);
        EXPECT_EQ(Passwords(), c.passwords);
        // Editing a password never touches the users file.
        EXPECT_EQ(Users(), kUsers);
    }
}

TEST_F(AccountsTest, DeleteTable)
{
    struct Case {
        const char* what;
        std::string passwordsBefore;
        const char* select;
        std::vector<Box> boxes;
        std::vector<std::string> listed;
        std::string passwords;
        std::string users;
        // The store expected after the delete; deleting a user also deletes that user's
        // sub-accounts.
        Entries store;
    };
    const Entries whole{{"crew+deck", "pw-deck1"}, {"bob+galley", "pw-galley"}};
    // With an empty password entry the user counts as not existing, so nothing is removed and a
    // box says so.
    const Case cases[] = {
        {"nothing selected", kPasswords, nullptr, {}, {"bob"}, kPasswords, kUsers, whole},
        // The last key of the longer list stays beyond the new count.
        {"a user and its sub accounts", kPasswords, "bob", {}, {}, "[Passwords]\nPostmaster=\ncrew=secret1\n",
         "[User]\nCount=2\nUser0=Postmaster\nUser1=crew\nUser2=bob\n", {{"crew+deck", "pw-deck1"}}},
        {"a user whose password entry is empty", "[Passwords]\nPostmaster=\ncrew=secret1\nbob=\n", "bob",
         {{"Message", "User does not exist."}}, {"bob"}, "[Passwords]\nPostmaster=\ncrew=secret1\nbob=\n", kUsers,
         whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFileBytes(spool + "passwd.ini", c.passwordsBefore));
        ASSERT_TRUE(WriteFileBytes(spool + "users.ini", kUsers));
        // The store is rewritten for each case, because a delete that succeeds removes bob+galley.
        WriteStore(whole);
        app.boxes.clear();
        NestedHook hook;
        RunAccounts([&](CAccounts& d) {
            if (c.select)
                UserList(d).SetStringSelection(c.select);
            Click(d, ID_ACCOUNTS_DELETE);
            EXPECT_EQ(Listed(d), c.listed);
        });
        EXPECT_TRUE(hook.dialogs.empty());
        // Delete asks no confirmation question.
        EXPECT_TRUE(hook.boxes.empty()); // no question asked
        EXPECT_EQ(app.boxes, c.boxes);
        EXPECT_EQ(Passwords(), c.passwords);
        EXPECT_EQ(Users(), c.users);
        ExpectStoreFile(StorePath(), c.store);
    }
}

TEST_F(AccountsTest, DeleteChangesADamagedStoreOnceItsBytesAreKept)
{
    // The count says three entries; two follow.
    std::string damaged = ReadFileBytes(StorePath());
    damaged[12] = 3;
    ASSERT_TRUE(WriteFileBytes(StorePath(), damaged));
    // The path where the dialog is expected to keep the damaged bytes, computed from the store
    // path and those bytes.
    const std::string copy = DamagedCopyPath(StorePath(), damaged);
    RunAccounts([&](CAccounts& d) {
        UserList(d).SetStringSelection("bob");
        Click(d, ID_ACCOUNTS_DELETE);
        EXPECT_TRUE(Listed(d).empty());
    });
    EXPECT_EQ(app.boxes, (std::vector<Box>{{"Message", StorePath() + " was damaged (it is cut short): only the sub "
                                                       "accounts before the damage could be read. The damaged file "
                                                       "is kept as " + copy + "; what could be read is written back "
                                                       "with the changes."}}));
    // The kept copy holds the damaged bytes exactly. The store is rewritten from what could be
    // read, minus bob's sub-account.
    EXPECT_EQ(ReadFileBytes(copy), damaged);
    ExpectStoreFile(StorePath(), {{"crew+deck", "pw-deck1"}});
    EXPECT_EQ(Passwords(), "[Passwords]\nPostmaster=\ncrew=secret1\n");
}

TEST_F(AccountsTest, AWriteThatFailsIsReportedAndNotListed)
{
    // A directory where the users file is written: the add is undone.
    std::filesystem::remove(spool + "users.ini");
    // A directory with the users file's name makes the write fail after the passwords file has
    // been changed.
    MakeDirs(spool + "users.ini");
    int stayed = 0;
    NestedHook hook;
    hook.onDialog = Answer({{{ID_USERINFO_USERNAME, "cook"}, {ID_USERINFO_PASSWORD, "secret9"},
                             {ID_USERINFO_CONFIRM, "secret9"}}},
                           &stayed);
    RunAccounts([&](CAccounts& d) {
        Click(d, ID_ACCOUNTS_ADD);
        EXPECT_TRUE(d.IsModal());
        EXPECT_EQ(Listed(d), std::vector<std::string>{"bob"});
    });
    // The configuration layer's own box for the file it could not open, then ours.
    EXPECT_EQ(app.boxes, (std::vector<Box>{{"Message", spool + "users.ini does not exist"},
                                           {"Message", spool + "users.ini could not be written; nothing was changed."}}));
    // The passwords file is back as it was, so the add left nothing behind in either file.
    EXPECT_EQ(Passwords(), kPasswords);
}

// --- Sub accounts --------------------------------------------------------------------------

TEST_F(AccountsTest, SubAccountDialogOpensOnTheMainIdentity)
{
    // gone+x1y belongs to an identity that is not in the passwords file, so it is shown under no
    // identity.
    WriteStore({{"crew+deck", "pw-deck1"}, {"crew+mate", "pw-mate1"}, {"bob+galley", "pw-galley"},
                {"gone+x1y", "pw-gone1"}});
    {
        CRegistryBase settings;
        settings.ovWriteProfileString("SubAccounts", "welcome", "/srv/Welcome.txt");
    }
    // The store's bytes are kept to prove that Cancel writes nothing.
    const std::string before = ReadFileBytes(StorePath());
    RunSubAccounts([&](CSubAccountsDlg& d) {
        EXPECT_EQ(d.GetId(), 10129);
        EXPECT_EQ(d.GetTitle(), "Sub Account Management");
        // Two identities are offered, the main identity crew first and then bob; the reserved
        // Postmaster is not offered.
        ASSERT_EQ(Identity(d).GetCount(), 2u);
        EXPECT_EQ(Identity(d).GetString(0), "crew");
        EXPECT_EQ(Identity(d).GetString(1), "bob");
        EXPECT_EQ(Identity(d).GetStringSelection(), "crew");
        EXPECT_EQ(static_cast<wxStaticText*>(d.FindWindow(ID_SUBACC_SUBDOMAIN))->GetLabel(), "+user@sea.example");
        EXPECT_EQ(FieldText(&d, ID_SUBACC_WELCOME), "/srv/Welcome.txt");
        wxListItem column;
        column.SetMask(wxLIST_MASK_TEXT);
        ASSERT_EQ(List(d).GetColumnCount(), 2);
        List(d).GetColumn(0, column);
        EXPECT_EQ(column.GetText(), "Sub Account");
        List(d).GetColumn(1, column);
        EXPECT_EQ(column.GetText(), "Password");
        // No password on the screen: every row shows the same mask.
        EXPECT_EQ(RowSet(d), (std::set<std::string>{"deck|********", "mate|********"}));
        // The first row is selected when the dialog opens.
        EXPECT_EQ(Selected(d), 0);
        EXPECT_TRUE(List(d).HasFlag(wxLC_SINGLE_SEL));
        const std::pair<int, const char*> buttons[] = {
            {ID_SUBACC_BROWSE_WELCOME, "..."}, {ID_SUBACC_EDIT_WELCOME, "Edit"}, {ID_SUBACC_ADD, "Add"},
            {ID_SUBACC_IMPORT, "Import"},      {ID_SUBACC_DELETE, "Delete"},      {ID_SUBACC_DELETE_ALL, "Delete ALL "},
            {ID_SUBACC_EDIT, "Edit"},          {ID_SUBACC_BROADCAST, "Broadcast"}, {wxID_OK, "&OK"},
            {wxID_CANCEL, "&Cancel"}};
        for (const auto& [id, label] : buttons) {
            auto* button = dynamic_cast<wxButton*>(d.FindWindow(id));
            ASSERT_NE(button, nullptr) << label;
            EXPECT_EQ(button->GetLabel(), label);
            EXPECT_TRUE(button->IsEnabled()) << label;
        }
        EXPECT_GT(d.FindWindow(ID_SUBACC_ADD)->GetPosition().x, List(d).GetRect().GetRight());
        EXPECT_GT(List(d).GetPosition().y, d.FindWindow(ID_SUBACC_WELCOME)->GetRect().GetBottom());
        SaveScreenshot(d, "subaccounts");

        ChooseIdentity(d, "bob");
        // Choosing another identity reloads the list with only that identity's sub-accounts.
        EXPECT_EQ(Rows(d), std::vector<std::string>{"galley|********"});
        Click(d, wxID_CANCEL);
    });
    EXPECT_TRUE(app.boxes.empty());
    // Cancel keeps the store as it was.
    EXPECT_EQ(ReadFileBytes(StorePath()), before);
}

TEST_F(AccountsTest, SubAccountAddTable)
{
    const std::string welcome = scratch / "Welcome.txt";
    ASSERT_TRUE(WriteFileBytes(welcome, "Welcome aboard.\nMeals at 12.\n"));
    struct Case {
        const char* what;
        Entry entry;
        std::vector<Box> boxes;
        bool refusedInEntry;
        std::set<std::string> rows;
        std::vector<std::string> mail; // files in spool/crew/cook
    };
    auto fields = [](const char* name, const char* password) {
        return Entry{{{ID_SUBUSERINFO_USERNAME, name}, {ID_SUBUSERINFO_PASSWORD, password}}};
    };
    const std::set<std::string> before{"deck|********"};
    // In the first case "Cook@anywhere" is stored as cook and gets a welcome mail. The duplicate
    // name is refused by the list after the entry dialog has closed, so refusedInEntry is false
    // there.
    const Case cases[] = {
        {"a name with capitals and an address part", fields("Cook@anywhere", "secret5"), {}, false,
         {"deck|********", "cook|********"}, {"5F5E1000000000001.Mail"}},
        {"name too short", fields("co", "secret5"), {{"Message", kShortName}}, true, before, {}},
        {"password too short", fields("cook", "12345"), {{"Message", kShortPassword}}, true, before, {}},
        {"a name with a plus", fields("co+ok", "secret5"), {{"Message", kRule}}, true, before, {}},
        {"a name with a blank", fields("the cook", "secret5"), {{"Message", kRule}}, true, before, {}},
        {"a password of blanks", fields("cook", "      "),
         {{"Message", "A password cannot begin or end with a blank (space or tab)."}}, true, before, {}},
        {"a password too long", fields("cook", std::string(256, 'p').c_str()),
         {{"Message", "Passwords must be 255 characters or shorter."}}, true, before, {}},
        {"an existing name in capitals", fields("DECK", "secret5"), {{"Message", "User already exists. "}}, false,
         before, {}},
        {"cancelled", Entry{{{ID_SUBUSERINFO_USERNAME, "cook"}}, true}, {}, false, before, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing crew's mail folders lets Mails see only the mail of this case.
        std::filesystem::remove_all(spool + "crew");
        // The counter is reset so every accepted case writes a mail numbered ...0001.
        CSubAccounts::ResetFileCounterForTesting();
        app.boxes.clear();
        int stayed = 0;
        NestedHook hook;
        wxString ident;
        bool masked = false;
        const auto answer = Answer(c.entry, &stayed);
        hook.onDialog = [&](wxDialog* info) {
            ident = static_cast<wxStaticText*>(info->FindWindow(ID_SUBUSERINFO_IDENT))->GetLabel();
            masked = info->FindWindow(ID_SUBUSERINFO_PASSWORD)->HasFlag(wxTE_PASSWORD);
            answer(info);
        };
        const int rc = RunSubAccounts([&](CSubAccountsDlg& d) {
            // A path typed into the field is taken by Add.
            Type(&d, ID_SUBACC_WELCOME, FromBytes(welcome));
            Click(d, ID_SUBACC_ADD);
            EXPECT_TRUE(d.IsModal());
            EXPECT_EQ(RowSet(d), c.rows);
            Click(d, wxID_CANCEL);
        });
        EXPECT_EQ(rc, wxID_CANCEL);
        // The entry dialog names the identity the sub-account is added to.
        EXPECT_EQ(ident, "Sub Account for crew");
        EXPECT_TRUE(masked);
        EXPECT_EQ(stayed, c.refusedInEntry ? 1 : 0);
        EXPECT_EQ(app.boxes, c.boxes);
        // The welcome mail is written at once and stays after Cancel; the
        // store keeps what it had.
        EXPECT_EQ(Mails("crew/cook"), c.mail);
        if (!c.mail.empty()) {
            // The Date line comes from FixedClock, From is the main identity and To is the new
            // address. The body is the welcome file followed by one more newline.
            EXPECT_EQ(ReadFileBytes(spool + "crew/cook/" + c.mail[0]),
                      "Date: Sun, 13 Sep 2020 12:26:40 -0000\nFrom: crew@sea.example\nTo: crew+cook@sea.example\n"
                      "Subject: Welcome\nX-Mailer: Orvel\n\nWelcome aboard.\nMeals at 12.\n\n");
        }
        // Add keeps its change in the dialog only; Cancel leaves the store's entries as they were.
        ExpectStoreFile(StorePath(), {{"crew+deck", "pw-deck1"}, {"bob+galley", "pw-galley"}});
    }

    // OK stores the new sub-account with the others, and the welcome path.
    NestedHook hook;
    int stayed = 0;
    hook.onDialog = Answer(fields("cook", "secret5"), &stayed);
    const int rc = RunSubAccounts([&](CSubAccountsDlg& d) {
        Type(&d, ID_SUBACC_WELCOME, "");
        Click(d, ID_SUBACC_ADD);
        Click(d, wxID_OK);
    });
    EXPECT_EQ(rc, wxID_OK);
    ExpectStoreFile(StorePath(), {{"crew+deck", "pw-deck1"}, {"crew+cook", "secret5"}, {"bob+galley", "pw-galley"}});
    CRegistryBase settings;
    EXPECT_EQ(settings.ovGetProfileString("SubAccounts", "welcome", "<none>"), "");
}

TEST_F(AccountsTest, SubAccountEditDeleteAndDeleteAllTable)
{
    const Entries three{{"crew+deck", "pw-deck1"}, {"crew+mate", "pw-mate1"}, {"bob+galley", "pw-galley"}};
    struct Case {
        const char* what;
        std::function<void(CSubAccountsDlg&, BoxHook&, int*)> act;
        std::vector<Box> boxes;
        // The texts of the Yes/No questions the hook answered, in the order they were asked.
        std::vector<std::string> confirm; // texts of Confirm questions
        Entries store;                    // after OK
    };
    // A nullptr row clears the selection, so Edit must refuse with its box and open no entry
    // dialog.
    auto edit = [](const char* row, Entry entry) {
        return [row, entry](CSubAccountsDlg& d, BoxHook& hook, int* stayed) {
            if (row)
                Select(d, row);
            else
                Unselect(d);
            hook.onDialog = Answer(entry, stayed);
            Click(d, ID_SUBACC_EDIT);
        };
    };
    // Renaming keeps the old password. Renaming onto an existing name is refused from the list
    // with a box, and the store stays as it was. Delete all asks first, and Yes removes only
    // crew's sub-accounts.
    const Case cases[] = {
        {"edit with nothing selected", edit(nullptr, {}), {{"Message", "Select and item then push \"Edit\""}}, {},
         three},
        {"edit: a new password only", edit("deck", {{{ID_SUBUSERINFO_PASSWORD, "newpass1"}}}), {}, {},
         {{"crew+deck", "newpass1"}, {"crew+mate", "pw-mate1"}, {"bob+galley", "pw-galley"}}},
        {"edit: renamed, password kept", edit("deck", {{{ID_SUBUSERINFO_USERNAME, "Bosun"}}}), {}, {},
         {{"crew+bosun", "pw-deck1"}, {"crew+mate", "pw-mate1"}, {"bob+galley", "pw-galley"}}},
        {"edit: renamed onto another", edit("deck", {{{ID_SUBUSERINFO_USERNAME, "mate"}}}),
         {{"Message", "User already exists. "}}, {}, three},
        {"edit: cancelled", edit("deck", {{{ID_SUBUSERINFO_PASSWORD, "newpass1"}}, true}), {}, {}, three},
        {"delete with nothing selected",
         [](CSubAccountsDlg& d, BoxHook&, int*) {
             Unselect(d);
             Click(d, ID_SUBACC_DELETE);
         },
         {{"Message", "Select and item then push \"Delete\""}}, {}, three},
        {"delete",
         [](CSubAccountsDlg& d, BoxHook&, int*) {
             Select(d, "mate");
             Click(d, ID_SUBACC_DELETE);
         },
         {}, {}, {{"crew+deck", "pw-deck1"}, {"bob+galley", "pw-galley"}}},
        {"delete all, answered No",
         [](CSubAccountsDlg& d, BoxHook& hook, int*) {
             hook.answers = {wxID_NO};
             Click(d, ID_SUBACC_DELETE_ALL);
             EXPECT_EQ(List(d).GetItemCount(), 2);
         },
         {}, {"Delete all sub accounts for crew? "}, three},
        {"delete all, answered Yes",
         [](CSubAccountsDlg& d, BoxHook& hook, int*) {
             hook.answers = {wxID_YES};
             Click(d, ID_SUBACC_DELETE_ALL);
             EXPECT_EQ(List(d).GetItemCount(), 0);
         },
         {}, {"Delete all sub accounts for crew? "}, {{"bob+galley", "pw-galley"}}},
    };
    // Every case ends with OK, so the expected store is what OK writes after the action.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteStore(three);
        app.boxes.clear();
        int stayed = 0;
        NestedHook hook;
        RunSubAccounts([&](CSubAccountsDlg& d) {
            c.act(d, hook, &stayed);
            EXPECT_TRUE(d.IsModal());
            Click(d, wxID_OK);
        });
        // No case leaves an entry dialog open after OK.
        EXPECT_EQ(stayed, 0);
        EXPECT_EQ(app.boxes, c.boxes);
        std::vector<std::string> questions;
        // Every box the hook took is a Yes/No question captioned "Confirm".
        for (const auto& box : hook.boxes) {
            EXPECT_EQ(box.caption, "Confirm");
            EXPECT_TRUE(box.style & wxYES_NO);
            questions.push_back(ToBytes(box.text));
        }
        EXPECT_EQ(questions, c.confirm);
        ExpectStoreFile(StorePath(), c.store);
    }
}

// Unlike the primary-user edit, the sub-account entry dialog is filled with the stored password,
// masked.
TEST_F(AccountsTest, SubAccountEditTakesThePasswordFromTheStore)
{
    WriteStore({{"crew+deck", "pw-deck1"}, {"crew+mate", "pw-mate1"}});
    NestedHook hook;
    wxString name, password;
    hook.onDialog = [&](wxDialog* info) {
        name = FieldText(info, ID_SUBUSERINFO_USERNAME);
        password = FieldText(info, ID_SUBUSERINFO_PASSWORD);
        EXPECT_TRUE(info->FindWindow(ID_SUBUSERINFO_PASSWORD)->HasFlag(wxTE_PASSWORD));
        SaveScreenshot(*info, "subuserinfo");
        // The entry dialog is closed from the hook without any click, so no change is made.
        info->EndModal(wxID_CANCEL);
    };
    RunSubAccounts([&](CSubAccountsDlg& d) {
        Select(d, "mate");
        // A double click on the row edits it too.
        wxListEvent activated(wxEVT_LIST_ITEM_ACTIVATED, ID_SUBACC_LIST);
        activated.SetEventObject(&List(d));
        List(d).ProcessWindowEvent(activated);
    });
    EXPECT_EQ(name, "mate");
    EXPECT_EQ(password, "pw-mate1");
}

TEST_F(AccountsTest, DeleteSelectsTheRowThatMovesUp)
{
    WriteStore({{"crew+aaa", "pw-aaa11"}, {"crew+bbb", "pw-bbb11"}, {"crew+ccc", "pw-ccc11"}});
    RunSubAccounts([&](CSubAccountsDlg& d) {
        // Two clicks in a row fix the order independently of the store's order, because SetUp
        // reset the direction.
        ColumnClick(d, 0); // descending: ccc bbb aaa
        ColumnClick(d, 0); // ascending: aaa bbb ccc
        ASSERT_EQ(Rows(d), (std::vector<std::string>{"aaa|********", "bbb|********", "ccc|********"}));
        Unselect(d);
        Select(d, "bbb");
        Click(d, ID_SUBACC_DELETE);
        EXPECT_EQ(Rows(d), (std::vector<std::string>{"aaa|********", "ccc|********"}));
        // After bbb at row 1 is deleted, ccc moves up into row 1 and is selected.
        EXPECT_EQ(Selected(d), 1);
        Click(d, ID_SUBACC_DELETE);
        EXPECT_EQ(Rows(d), std::vector<std::string>{"aaa|********"});
        // Deleting the last row leaves no row selected; aaa above it is not selected instead.
        EXPECT_EQ(Selected(d), -1);
    });
    EXPECT_TRUE(app.boxes.empty());
}

TEST_F(AccountsTest, SortingByEachColumnFlipsOneDirectionForEveryDialog)
{
    // "crew+Echo" is shown as "echo". The short password "x" can stand in the store because
    // WriteStore adds the entry directly rather than through the dialog.
    WriteStore({{"crew+mike", "pw-1aaaa"}, {"crew+alfa", "pw-2aaaa"}, {"crew+zulu", "pw-3aaaa"}, {"crew+Echo", "x"}});
    const std::vector<std::string> descending{"zulu|********", "mike|********", "echo|********", "alfa|********"};
    const std::vector<std::string> ascending(descending.rbegin(), descending.rend());
    RunSubAccounts([&](CSubAccountsDlg& d) {
        ColumnClick(d, 0);
        EXPECT_EQ(Rows(d), descending);
        // Every column shares one direction, so clicking the second column flips descending to
        // ascending and still sorts by name.
        ColumnClick(d, 1); // the password column sorts by name too
        EXPECT_EQ(Rows(d), ascending);
        ColumnClick(d, 1);
        EXPECT_EQ(Rows(d), descending);
    });
    // The direction outlives the dialog.
    RunSubAccounts([&](CSubAccountsDlg& d) {
        // The direction left by the first dialog was descending, so the first click in a new
        // dialog sorts ascending.
        ColumnClick(d, 0);
        EXPECT_EQ(Rows(d), ascending);
    });
}

TEST_F(AccountsTest, ImportReportsWhatWasAddedAndEachSkippedLine)
{
    const std::string csv = scratch / "crew list.csv";
    ASSERT_TRUE(WriteFileBytes(csv, "\"Mate\",\"pass, word1\"\n"
                                    "cook,short\n"
                                    "bosun,secret3\n"
                                    "x,secret4\n"
                                    "deck,secret5\n"
                                    "never,secret6\n"));
    std::vector<FileChoice> choices;
    // Every request the dialog makes of the file chooser is recorded and answered with the CSV
    // path.
    SetFileChooserForTesting([&](const FileChoice& choice) {
        choices.push_back(choice);
        return FromBytes(csv);
    });
    const int rc = RunSubAccounts([&](CSubAccountsDlg& d) {
        Click(d, ID_SUBACC_IMPORT);
        // The two imported rows appear next to deck, and crew's sub-accounts were only deck
        // before.
        EXPECT_EQ(RowSet(d), (std::set<std::string>{"deck|********", "mate|********", "bosun|********"}));
        Click(d, wxID_OK);
    });
    EXPECT_EQ(rc, wxID_OK);
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(choices[0].message, "Import Sub Accounts from CSV");
    EXPECT_EQ(choices[0].wildcard, "Comma Separated Text Files (*.csv)|*.csv|ALL Files (*.*)|*");
    EXPECT_EQ(choices[0].defaultDir, "");
    EXPECT_EQ(choices[0].defaultFile, "");
    EXPECT_EQ(choices[0].style, long(wxFD_OPEN | wxFD_FILE_MUST_EXIST));
    EXPECT_EQ(app.boxes,
              (std::vector<Box>{{"Message", "Imported 2 sub accounts from " + csv + ".\n"
                                            "Line 2 skipped: the password of \"cook\" is shorter than 6 characters.\n"
                                            "Line 4 skipped: the short name \"x\" is shorter than 3 characters.\n"
                                            "Stopped at line 5: the sub-account \"crew+deck\" already exists; the "
                                            "lines after it were not read."}}));
    // Imported sub-accounts get no welcome mail.
    EXPECT_FALSE(FileExists(spool + "crew/mate"));
    // The quoted field "pass, word1" is stored as "pass,word1". The imported entries join the
    // others at OK.
    ExpectStoreFile(StorePath(), {{"crew+deck", "pw-deck1"}, {"crew+mate", "pass,word1"},
                                  {"crew+bosun", "secret3"}, {"bob+galley", "pw-galley"}});

    // A chooser that is cancelled imports nothing and says nothing.
    app.boxes.clear();
    // An empty wxString is how the chooser replacement answers a cancelled chooser.
    SetFileChooserForTesting([](const FileChoice&) { return wxString(); });
    RunSubAccounts([&](CSubAccountsDlg& d) { Click(d, ID_SUBACC_IMPORT); });
    EXPECT_TRUE(app.boxes.empty());
}

TEST_F(AccountsTest, FilesThatAreNoRegularFileOrTooLargeAreRefusedWithTheReason)
{
    const std::string big = scratch / "big.csv";
    // One byte over 1 MiB, the limit the refusal names.
    ASSERT_TRUE(WriteFileBytes(big, std::string(1024 * 1024 + 1, 'x')));
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {"/dev/null", "it is not a regular file"},
        {scratch.path(), "it is not a regular file"},
        {big, "it is larger than 1 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // cook's mailbox is removed so each case starts without a welcome mail.
        std::filesystem::remove_all(spool + "crew/cook");
        app.boxes.clear();
        SetFileChooserForTesting([&](const FileChoice&) { return FromBytes(c.path); });
        NestedHook hook;
        int stayed = 0;
        hook.onDialog = Answer({{{ID_SUBUSERINFO_USERNAME, "cook"}, {ID_SUBUSERINFO_PASSWORD, "secret5"}}}, &stayed);
        RunSubAccounts([&](CSubAccountsDlg& d) {
            Click(d, ID_SUBACC_IMPORT);
            // The same path is then used as the welcome file for an Add, so the import and the
            // welcome mail both meet the refused file.
            Type(&d, ID_SUBACC_WELCOME, FromBytes(c.path));
            Click(d, ID_SUBACC_ADD);
            // The sub-account is still added when its welcome mail cannot be written.
            EXPECT_EQ(RowSet(d), (std::set<std::string>{"deck|********", "cook|********"}));
            Click(d, wxID_CANCEL);
        });
        EXPECT_EQ(app.boxes, (std::vector<Box>{
                                 {"Message", "Could not import " + c.path + ": " + c.reason + "."},
                                 {"Message", "The welcome mail from " + c.path + " could not be written for "
                                             "crew+cook: " + c.reason + "."},
                             }));
        EXPECT_TRUE(Mails("crew/cook").empty());
    }
}

TEST_F(AccountsTest, BroadcastWritesIntoEveryMailboxOfTheIdentity)
{
    WriteStore({{"crew+deck", "pw-deck1"}, {"crew+mate", "pw-mate1"}, {"bob+galley", "pw-galley"}});
    NestedHook hook;
    hook.onDialog = [&](wxDialog* broadcast) {
        EXPECT_EQ(broadcast->GetTitle(), "Broadcast a Message to All Sub Accounts");
        EXPECT_EQ(broadcast->GetId(), 10142);
        auto* body = static_cast<wxTextCtrl*>(broadcast->FindWindow(ID_BROADCAST_MESSAGE));
        EXPECT_TRUE(body->IsMultiLine());
        EXPECT_GE(body->GetSize().x, 500);
        Type(broadcast, ID_BROADCAST_SUBJECT, "Drill");
        Type(broadcast, ID_BROADCAST_MESSAGE, "Muster at 14:00.");
        SaveScreenshot(*broadcast, "broadcast");
        Click(*broadcast, wxID_OK);
    };
    // The script returns without closing the dialog, so RunModal ends it with Cancel; the
    // broadcast mails are written before that.
    const int rc = RunSubAccounts([&](CSubAccountsDlg& d) { Click(d, ID_SUBACC_BROADCAST); });
    EXPECT_EQ(rc, wxID_CANCEL);
    EXPECT_TRUE(app.boxes.empty());
    for (const char* mailbox : {"deck", "mate"}) {
        const std::vector<std::string> mails = Mails(std::string("crew/") + mailbox);
        ASSERT_EQ(mails.size(), 1u) << mailbox;
        // Each sub-account of crew gets one mail addressed to itself, and the body is the message
        // followed by one newline.
        EXPECT_EQ(ReadFileBytes(spool + "crew/" + mailbox + "/" + mails[0]),
                  std::string("Date: Sun, 13 Sep 2020 12:26:40 -0000\nFrom: crew@sea.example\nTo: crew+") + mailbox +
                      "@sea.example\nSubject: Drill\nX-Mailer: Orvel\n\nMuster at 14:00.\n");
    }
    // bob's sub-account is under another identity and gets nothing.
    EXPECT_TRUE(Mails("bob/galley").empty());

    // Cancel writes nothing; an identity without sub-accounts gets nothing.
    std::filesystem::remove_all(spool + "crew");
    hook.onDialog = [](wxDialog* broadcast) { Click(*broadcast, wxID_CANCEL); };
    RunSubAccounts([&](CSubAccountsDlg& d) { Click(d, ID_SUBACC_BROADCAST); });
    // With only bob's sub-account stored, crew, the chosen identity, has none, so OK must write
    // nothing.
    WriteStore({{"bob+galley", "pw-galley"}});
    hook.onDialog = [](wxDialog* broadcast) { Click(*broadcast, wxID_OK); };
    RunSubAccounts([&](CSubAccountsDlg& d) { Click(d, ID_SUBACC_BROADCAST); });
    EXPECT_FALSE(FileExists(spool + "crew"));
    EXPECT_TRUE(app.boxes.empty());
}

// A primary user spelled with capitals in the passwords file ("Bob", as the
// provider spells it), whose sub-accounts the store keys in lower case:
// the dialog lists those just added for it, a broadcast reaches each, and
// "Delete ALL" deletes them, and only them.
TEST_F(AccountsTest, ACapitalisedIdentityListsBroadcastsToAndDeletesItsSubAccounts)
{
    // The passwords file spells the user "Bob"; the store keys its sub-account as "bob+galley".
    ASSERT_TRUE(WriteFileBytes(spool + "passwd.ini", "[Passwords]\nPostmaster=\ncrew=secret1\nBob=secret2\n"));
    WriteStore({{"crew+deck", "pw-deck1"}, {"bob+galley", "pw-galley"}});
    NestedHook hook;
    int stayed = 0;
    RunSubAccounts([&](CSubAccountsDlg& d) {
        // The choice offers "Bob" as spelled, and the rows come from the lower-case keys.
        ChooseIdentity(d, "Bob");
        EXPECT_EQ(Rows(d), std::vector<std::string>{"galley|********"});
        hook.onDialog = Answer({{{ID_SUBUSERINFO_USERNAME, "cook"}, {ID_SUBUSERINFO_PASSWORD, "pw-cook1"}}}, &stayed);
        Click(d, ID_SUBACC_ADD);
        EXPECT_EQ(RowSet(d), (std::set<std::string>{"galley|********", "cook|********"}));
        hook.onDialog = [](wxDialog* broadcast) {
            Type(broadcast, ID_BROADCAST_SUBJECT, "Drill");
            Click(*broadcast, wxID_OK);
        };
        Click(d, ID_SUBACC_BROADCAST);
        EXPECT_TRUE(app.boxes.empty());
        // The mailbox folders are made under the lower-case bob.
        EXPECT_EQ(Mails("bob/galley").size(), 1u);
        EXPECT_EQ(Mails("bob/cook").size(), 1u);
        hook.answers = {wxID_YES};
        Click(d, ID_SUBACC_DELETE_ALL);
        EXPECT_EQ(List(d).GetItemCount(), 0);
        Click(d, wxID_OK);
    });
    EXPECT_EQ(stayed, 0);
    // crew's sub-account got no broadcast and was not deleted.
    EXPECT_EQ(Mails("crew/deck").size(), 0u);
    ExpectStoreFile(StorePath(), {{"crew+deck", "pw-deck1"}});
}

TEST_F(AccountsTest, WelcomeFileIsChosenCreatedAndEditedNeverRun)
{
    // The desktop's editor for text files: the stand-in, which records how
    // it was started.
    wxArrayString info;
    // The wxFileTypeInfo fields: MIME type, open command (the recording program with --edit), an
    // empty print command, a description, then the extension.
    for (const wxString& field : {wxString("text/plain"), "'" + FromBytes(DialogTestEnvironment::StandInViewer()) +
                                                               "' --edit",
                                  wxString(), wxString("text"), wxString("txt")})
        info.Add(field);
    // Associate registers the type for this test; the environment has pointed the desktop data
    // folders at the test's own.
    std::unique_ptr<wxFileType> type(wxTheMimeTypesManager->Associate(wxFileTypeInfo(info)));
    ASSERT_TRUE(type);

    const std::string chosen = scratch / "Crew Welcome.txt";
    std::vector<FileChoice> choices;
    SetFileChooserForTesting([&](const FileChoice& choice) {
        choices.push_back(choice);
        return FromBytes(chosen);
    });
    // A welcome file that is a program: Edit must open it, not run it.
    const std::string program = scratch / "welcome";
    const std::string ran = scratch / "ran";
    // The script creates ran if it is ever executed, which the check at the end looks for.
    ASSERT_TRUE(WriteFileBytes(program, "#!/bin/sh\ntouch '" + ran + "'\n"));
    ::chmod(program.c_str(), 0755);

    const int rc = RunSubAccounts([&](CSubAccountsDlg& d) {
        Click(d, ID_SUBACC_BROWSE_WELCOME);
        EXPECT_EQ(FieldText(&d, ID_SUBACC_WELCOME), FromBytes(chosen));
        // Browsing creates the chosen file, empty, as soon as it is picked.
        EXPECT_TRUE(FileExists(chosen)); // created empty at once
        Click(d, ID_SUBACC_EDIT_WELCOME);
        ASSERT_TRUE(WaitForFile(record));
        // The program is started with --edit and the path as separate arguments, so the blank in
        // "Crew Welcome.txt" reaches it intact.
        EXPECT_EQ(SplitNul(ReadFileBytes(record)), (std::vector<std::string>{"--edit", chosen}));

        ::unlink(record.c_str());
        Type(&d, ID_SUBACC_WELCOME, FromBytes(program));
        Click(d, ID_SUBACC_EDIT_WELCOME);
        ASSERT_TRUE(WaitForFile(record));
        EXPECT_EQ(SplitNul(ReadFileBytes(record)), (std::vector<std::string>{"--edit", program}));
        Click(d, wxID_OK);
    });
    EXPECT_EQ(rc, wxID_OK);
    // The chosen file is still empty after editing, because the recording program does not write
    // to it.
    EXPECT_EQ(ReadFileBytes(chosen), "");
    EXPECT_FALSE(FileExists(ran));
    ASSERT_EQ(choices.size(), 1u);
    EXPECT_EQ(choices[0].message, "Browse for Welcome Message");
    EXPECT_EQ(choices[0].defaultFile, "Welcome.txt");
    EXPECT_EQ(choices[0].wildcard, "TXT Files (*.txt)|*.txt|ALL Files (*.*)|*");
    EXPECT_EQ(choices[0].style, long(wxFD_OPEN));
    CRegistryBase settings;
    // OK stores the path that was last in the field, the script's path, not the browsed one.
    EXPECT_EQ(settings.ovGetProfileString("SubAccounts", "welcome", "<none>"), program);
    EXPECT_TRUE(app.boxes.empty());
}

// A store that was not read whole has its bytes kept aside when the dialog
// opens: what could be read is shown and can be changed, and OK writes it
// with the changes. Only when no copy can be kept is it left as it is, and
// the box says why.
TEST_F(AccountsTest, ADamagedStoreIsKeptAsideAndChangedOrToldWhyNot)
{
    WriteStore({{"crew+deck", "pw-deck1"}, {"crew+mate", "pw-mate1"}});
    // The count says three entries; two follow.
    std::string damaged = ReadFileBytes(StorePath());
    damaged[12] = 3;
    const std::string copy = DamagedCopyPath(StorePath(), damaged);
    // The part of the box text shared by both cases.
    const std::string read = " (it is cut short): only the sub accounts before the damage could be read.";
    struct Case {
        const char* what;
        bool blockCopies;
        std::string box;
    };
    // When no copy can be kept, the box says so with the reason, and the store must stay exactly
    // as it was.
    const Case cases[] = {
        {"a copy is kept", false,
         StorePath() + " was damaged" + read + " The damaged file is kept as " + copy + "; what could be read is "
         "written back with the changes."},
        {"no copy can be kept", true,
         StorePath() + " is damaged" + read + " Its bytes could not be kept aside (File exists), so it is left as "
         "it is and cannot be changed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Copies left by an earlier case are removed so the copy's name is free again.
        for (const std::string& name : ListDir(spool))
            if (name.rfind("xsubacc.dat.damaged-", 0) == 0)
                std::filesystem::remove(spool + name);
        ASSERT_TRUE(WriteFileBytes(StorePath(), damaged));
        // Taking every name a copy could use makes keeping a copy fail with "File exists".
        if (c.blockCopies)
            TakeEveryDamagedCopyName(StorePath(), damaged);
        app.boxes.clear();
        NestedHook hook;
        int stayed = 0;
        hook.onDialog = Answer({{{ID_SUBUSERINFO_USERNAME, "cook"}, {ID_SUBUSERINFO_PASSWORD, "secret5"}}}, &stayed);
        const int rc = RunSubAccounts([&](CSubAccountsDlg& d) {
            EXPECT_EQ(RowSet(d), (std::set<std::string>{"deck|********", "mate|********"}));
            // Without a kept copy every changing button is disabled. Broadcast stays enabled,
            // because it writes mails and not the store.
            for (int id : {ID_SUBACC_ADD, ID_SUBACC_IMPORT, ID_SUBACC_DELETE, ID_SUBACC_DELETE_ALL, ID_SUBACC_EDIT})
                EXPECT_EQ(d.FindWindow(id)->IsEnabled(), !c.blockCopies) << id;
            EXPECT_TRUE(d.FindWindow(ID_SUBACC_BROADCAST)->IsEnabled());
            if (!c.blockCopies)
                Click(d, ID_SUBACC_ADD);
            Click(d, wxID_OK);
        });
        EXPECT_EQ(rc, wxID_OK);
        EXPECT_EQ(stayed, 0);
        EXPECT_EQ(app.boxes, (std::vector<Box>{{"Message", c.box}}));
        if (c.blockCopies) {
            EXPECT_EQ(ReadFileBytes(StorePath()), damaged);
        } else {
            EXPECT_EQ(ReadFileBytes(copy), damaged);
            // What could be read, plus the sub-account added through the dialog.
            ExpectStoreFile(StorePath(), {{"crew+deck", "pw-deck1"}, {"crew+mate", "pw-mate1"}, {"crew+cook", "secret5"}});
        }
    }
}

// Stored entries whose names the store refuses are not shown and never
// dropped: the dialog says how many and why, and OK writes them back.
TEST_F(AccountsTest, StoredEntriesThatCannotBeShownAreToldAndKept)
{
    const Entries stored = {
        {"crew+deck", "pw-deck1"}, {"crew+x@y", "pw-at-sign"}, {"bob+galley", "pw-galley"}, {"crew+../up", "pw-dots"}};
    // The store is built byte by byte, because WriteStore adds entries through CSubAccounts, which
    // refuses these names.
    std::string bytes = ArchiveU32(0) + ArchiveU32(1) + "l" + ArchiveU32(4);
    // The entries are written in this order; the check at the end does not depend on it.
    for (const std::string key : {"crew+deck", "crew+x@y", "bob+galley", "crew+../up"})
        bytes += ArchiveStr(key) + ArchiveStr(stored.at(key));
    ASSERT_TRUE(WriteFileBytes(StorePath(), bytes));
    const int rc = RunSubAccounts([&](CSubAccountsDlg& d) {
        EXPECT_EQ(Rows(d), std::vector<std::string>{"deck|********"});
        Select(d, "deck");
        // The only shown row is deleted; the hidden entries must survive the OK that follows.
        Click(d, ID_SUBACC_DELETE);
        Click(d, wxID_OK);
    });
    EXPECT_EQ(rc, wxID_OK);
    EXPECT_EQ(app.boxes,
              (std::vector<Box>{{"Message", "2 stored sub accounts are not shown: their names are not plain names "
                                            "(they hold \"/\", \"@\", \"..\" or a control character, or begin "
                                            "with \".\"), so they can neither log in nor have a mailbox. They are "
                                            "kept in " + StorePath() + " as they are."}}));
    ExpectStoreFile(StorePath(),
                    {{"bob+galley", "pw-galley"}, {"crew+x@y", "pw-at-sign"}, {"crew+../up", "pw-dots"}});
    // The singular form for one entry; zero hidden entries give no text, so no box is shown.
    EXPECT_EQ(HiddenSubAccountsText(1, "/s/xsubacc.dat"),
              "1 stored sub account is not shown: its name is not one plain name (it holds \"/\", \"@\", \"..\" "
              "or a control character, or begins with \".\"), so it can neither log in nor have a mailbox. It is "
              "kept in /s/xsubacc.dat as it is.");
    EXPECT_EQ(HiddenSubAccountsText(0, "/s/xsubacc.dat"), "");
}

TEST_F(AccountsTest, AMissingPasswordsFileNeverEmptiesTheStore)
{
    for (const bool directory : {false, true}) {
        SCOPED_TRACE(directory ? "a directory in its place" : "missing");
        std::filesystem::remove_all(spool + "passwd.ini");
        // A directory in the file's place must behave like a missing file.
        if (directory)
            MakeDirs(spool + "passwd.ini");
        WriteStore({{"crew+deck", "pw-deck1"}, {"bob+galley", "pw-galley"}});
        const int rc = RunSubAccounts([&](CSubAccountsDlg& d) {
            // No identity to choose: nothing can be added to no one, and
            // the main identity's sub-accounts are not shown while it is no
            // user.
            EXPECT_EQ(Identity(d).GetCount(), 0u);
            EXPECT_TRUE(Rows(d).empty());
            EXPECT_FALSE(d.FindWindow(ID_SUBACC_ADD)->IsEnabled());
            EXPECT_FALSE(d.FindWindow(ID_SUBACC_BROADCAST)->IsEnabled());
            Click(d, wxID_OK);
        });
        EXPECT_EQ(rc, wxID_OK);
        // OK with no identity still writes back every stored entry.
        ExpectStoreFile(StorePath(), {{"crew+deck", "pw-deck1"}, {"bob+galley", "pw-galley"}});
    }
}

TEST_F(AccountsTest, AStoreThatCannotBeWrittenKeepsTheDialogOpen)
{
    ::unlink(StorePath().c_str());
    NestedHook hook;
    int stayed = 0;
    hook.onDialog = Answer({{{ID_SUBUSERINFO_USERNAME, "cook"}, {ID_SUBUSERINFO_PASSWORD, "secret5"}}}, &stayed);
    const int rc = RunSubAccounts([&](CSubAccountsDlg& d) {
        Click(d, ID_SUBACC_ADD);
        // A directory at the store's path makes the write at OK fail.
        MakeDirs(StorePath()); // the new file can never take its name
        Click(d, wxID_OK);
        // The failed OK leaves the dialog open with its change still shown, so it can be tried
        // again.
        EXPECT_TRUE(d.IsModal());
        EXPECT_EQ(RowSet(d), std::set<std::string>{"cook|********"});
        // Once the directory is gone, the second OK writes the store and closes the dialog.
        std::filesystem::remove_all(StorePath());
        Click(d, wxID_OK);
        EXPECT_FALSE(d.IsModal());
    });
    EXPECT_EQ(rc, wxID_OK);
    EXPECT_EQ(app.boxes, (std::vector<Box>{{"Message", "The sub accounts could not be saved: " + StorePath() +
                                                        " could not be written. Try again, or Cancel to drop the "
                                                        "changes."}}));
    ExpectStoreFile(StorePath(), {{"crew+cook", "secret5"}});
}

// --- Against the running mail servers ------------------------------------------------------

TEST_F(AccountsTest, LoginsFollowTheDialogsAtOnce)
{
    // The servers read the same application directory that the dialogs write to, so logins show
    // what the files hold.
    MailServers servers(app.appDir);
    ASSERT_GT(servers.Pop3Port(), 0);
    // Replies are tested for this prefix; a reply that does not start with it counts as refused.
    const std::string accepted = "+OK ";

    NestedHook hook;
    int stayed = 0;
    // A primary user added in the dialog logs in while the dialog is still open.
    hook.onDialog = Answer({{{ID_USERINFO_USERNAME, "cook"}, {ID_USERINFO_PASSWORD, "cookpass1"},
                             {ID_USERINFO_CONFIRM, "cookpass1"}}},
                           &stayed);
    RunAccounts([&](CAccounts& d) {
        // Before the Add, cook is refused; right after the Click the same login works, so the
        // passwords file is written at Add.
        EXPECT_NE(servers.Pop3("cook", "cookpass1").pass.rfind(accepted, 0), 0u);
        Click(d, ID_ACCOUNTS_ADD);
        EXPECT_EQ(servers.Pop3("cook", "cookpass1").pass.rfind(accepted, 0), 0u);
        EXPECT_NE(servers.Pop3("cook", "wrongpass").pass.rfind(accepted, 0), 0u);
    });

    // Sub-accounts of the new user and of the main identity, stored at OK.
    RunSubAccounts([&](CSubAccountsDlg& d) {
        // A sub-account is added for cook, the user made in the dialog before.
        ChooseIdentity(d, "cook");
        hook.onDialog = Answer({{{ID_SUBUSERINFO_USERNAME, "galley"}, {ID_SUBUSERINFO_PASSWORD, "galley01"}}}, &stayed);
        Click(d, ID_SUBACC_ADD);
        ChooseIdentity(d, "crew");
        hook.onDialog = Answer({{{ID_SUBUSERINFO_USERNAME, "mate"}, {ID_SUBUSERINFO_PASSWORD, "mate0001"}}}, &stayed);
        Click(d, ID_SUBACC_ADD);
        Click(d, wxID_OK);
    });
    EXPECT_EQ(stayed, 0);
    // Sub-accounts log in once OK has written the store.
    EXPECT_EQ(servers.Pop3("cook+galley", "galley01").pass.rfind(accepted, 0), 0u);

    // A broadcast reaches every sub-account of the identity.
    hook.onDialog = [](wxDialog* broadcast) {
        Type(broadcast, ID_BROADCAST_SUBJECT, "Drill");
        Type(broadcast, ID_BROADCAST_MESSAGE, "Muster at 14:00.");
        Click(*broadcast, wxID_OK);
    };
    RunSubAccounts([&](CSubAccountsDlg& d) { Click(d, ID_SUBACC_BROADCAST); });
    // crew+deck comes from SetUp, and crew+mate uses the password given in the dialog.
    for (const auto& [login, password] : {std::pair<std::string, std::string>{"crew+deck", "pw-deck1"},
                                          std::pair<std::string, std::string>{"crew+mate", "mate0001"}}) {
        const auto got = servers.Pop3(login, password);
        ASSERT_EQ(got.pass.rfind(accepted, 0), 0u) << login << ": " << got.pass;
        ASSERT_EQ(got.messages.size(), 1u) << login;
        // The server sends the mail with CR LF line ends, so the written mail's newlines are
        // checked in that form.
        EXPECT_NE(got.messages[0].find("\r\nSubject: Drill\r\n"), std::string::npos) << login;
        EXPECT_NE(got.messages[0].find("\r\n\r\nMuster at 14:00.\r\n"), std::string::npos) << login;
    }

    // Delete: the user and its sub-accounts can no longer log in.
    RunAccounts([&](CAccounts& d) {
        UserList(d).SetStringSelection("cook");
        Click(d, ID_ACCOUNTS_DELETE);
        // Deleting the user stops both the user's login and the login of its sub-account while the
        // dialog is still open.
        EXPECT_NE(servers.Pop3("cook", "cookpass1").pass.rfind(accepted, 0), 0u);
        EXPECT_NE(servers.Pop3("cook+galley", "galley01").pass.rfind(accepted, 0), 0u);
    });
    EXPECT_EQ(servers.Pop3("crew+mate", "mate0001").pass.rfind(accepted, 0), 0u);
    // cook+galley is gone from the store, while crew's and bob's entries remain.
    ExpectStoreFile(StorePath(), {{"crew+deck", "pw-deck1"}, {"crew+mate", "mate0001"}, {"bob+galley", "pw-galley"}});
    EXPECT_TRUE(app.boxes.empty());
}

// A user whose line in the passwords file was damaged is gone from it once
// the file is written again. Its sub-accounts no longer log in, but they stay
// in the store through the deletion of another user and the Sub Accounts
// dialog's OK, and come back with the user.
TEST_F(AccountsTest, SubAccountsOfAUserLostToDamageComeBackWithTheUser)
{
    ASSERT_TRUE(WriteFileBytes(spool + "passwd.ini",
                               std::string("[Passwords]\nPostmaster=\ncrew=secret1\ncook=secret3\nbo\0b=secret2\n", 63)));
    ASSERT_TRUE(WriteFileBytes(spool + "users.ini",
                               "[User]\nCount=4\nUser0=Postmaster\nUser1=crew\nUser2=cook\nUser3=bob\n"));
    const Entries kept{{"crew+deck", "pw-deck1"}, {"bob+galley", "pw-galley"}};
    Entries stored = kept;
    stored["cook+mess"] = "pw-mess1";
    WriteStore(stored);
    // The servers start only after the damaged files are in place.
    MailServers servers(app.appDir);
    ASSERT_GT(servers.Pop3Port(), 0);
    const std::string accepted = "+OK ";

    RunAccounts([&](CAccounts& d) {
        // Only cook is listed: the damaged line yields no user bob.
        EXPECT_EQ(Listed(d), std::vector<std::string>{"cook"});
        UserList(d).SetStringSelection("cook");
        Click(d, ID_ACCOUNTS_DELETE);
    });
    // Writing the passwords file again drops the damaged line.
    EXPECT_EQ(Passwords(), "[Passwords]\nPostmaster=\ncrew=secret1\n");
    // cook's sub-account went with cook, but bob+galley stays although bob no longer exists.
    ExpectStoreFile(StorePath(), kept);
    // Without the user bob, its sub-account cannot log in.
    EXPECT_NE(servers.Pop3("bob+galley", "pw-galley").pass.rfind(accepted, 0), 0u);

    RunSubAccounts([&](CSubAccountsDlg& d) {
        ASSERT_EQ(Identity(d).GetCount(), 1u);
        // Only crew is offered as an identity, yet OK must keep bob+galley in the store.
        EXPECT_EQ(Rows(d), std::vector<std::string>{"deck|********"});
        Click(d, wxID_OK);
    });
    ExpectStoreFile(StorePath(), kept);

    NestedHook hook;
    int stayed = 0;
    hook.onDialog = Answer({{{ID_USERINFO_USERNAME, "bob"}, {ID_USERINFO_PASSWORD, "secret2"},
                             {ID_USERINFO_CONFIRM, "secret2"}}},
                           &stayed);
    // Adding bob again brings back its sub-account that stayed in the store.
    RunAccounts([&](CAccounts& d) { Click(d, ID_ACCOUNTS_ADD); });
    RunSubAccounts([&](CSubAccountsDlg& d) {
        ChooseIdentity(d, "bob");
        EXPECT_EQ(Rows(d), std::vector<std::string>{"galley|********"});
        Click(d, wxID_CANCEL);
    });
    EXPECT_EQ(stayed, 0);
    // Once bob exists again, the kept sub-account logs in with its old password.
    EXPECT_EQ(servers.Pop3("bob+galley", "pw-galley").pass.rfind(accepted, 0), 0u);
}

} // namespace
