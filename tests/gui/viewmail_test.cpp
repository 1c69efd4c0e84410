// The mailbox explorer on a real display: its controls, the mailboxes it
// lists, the texts of its boxes, what View and Manage start (the stand-in
// viewer), what Delete and the keys leave on disk, the shared sort
// direction, the remembered column widths, and the new mail it queues from
// the simple mailer.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/modalhook.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "common/Init.h"
#include "common/Registry.h"
#include "localmail/SimpleMail.h"
#include "localmail/csimplemailerdlg.h"
#include "localmail/cviewmaildlg.h"
#include "tests/gui/DialogTestTools.h"

namespace {

// Registered with googletest, which owns the environment and runs its set-up once before the first
// test of this program.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DialogTestEnvironment);

using Rows = std::vector<std::vector<std::string>>;

// Builds a mail whose headers fill the From, To, Subject and Date columns. Tests call it again
// with the same arguments to know the byte count the Size column must show.
std::string Mail(const std::string& from, const std::string& subject, const std::string& body = "body")
{
    return "From: " + from + "\nTo: crew@sea.example\nDate: Tue, 14 Jan 2025 10:00:00 -0000\nSubject: " + subject +
           "\n\n" + body + "\n";
}

class ViewMailTest : public ::testing::Test {
protected:
    // Each test starts from a fresh settings file, so widths or choices saved by an earlier test
    // cannot leak in. The ini names the users file, the password file and "OutBox" as the queue;
    // both files start empty so that AddUser fills them.
    void SetUp() override
    {
        ::unlink(CRegistryBase::LocalFilePath().c_str());
        ASSERT_TRUE(WriteFileBytes(spool + "Orvel.Ini",
                                   "[All]\nUsers=users.ini\nInboxName=OutBox\n[POP3]\nPasswords=passwd.ini\n"));
        ASSERT_TRUE(WriteFileBytes(spool + "passwd.ini", ""));
        ASSERT_TRUE(WriteFileBytes(spool + "users.ini", ""));
        {
            // Three users are added. "Postmaster" is among them so the explorer can be seen
            // leaving it out of its choice list.
            CInit init;
            ASSERT_TRUE(init.AddUser("crew", "secret1"));
            ASSERT_TRUE(init.AddUser("Postmaster", "secret2"));
            ASSERT_TRUE(init.AddUser("bob", "secret3"));
        }
        {
            CRegistry settings;
            settings.username = "crew";
            settings.WriteGatewayInfo();
            settings.domain = "sea.example";
            settings.WriteSatInfo();
        }
        MakeDirs(spool + "OutBox");
        // The sort direction is shared by every explorer. Resetting it makes the first header
        // click in each test sort descending.
        CViewMailDlg::ResetSortDirection();
        // With the counter reset, the first mail queued in a test ends in "0000SM.Mail", as the
        // New test expects.
        CInit::ResetMailCounterForTesting();
        ::setenv("ORVEL_STANDIN_RECORD", record.c_str(), 1);
    }
    void TearDown() override { ::unsetenv("ORVEL_STANDIN_RECORD"); }

    // Creates the folders up to the last slash before writing. For example, "crew/abc/4.Mail"
    // first makes "crew/abc" under the spool.
    void Put(const std::string& relative, const std::string& bytes)
    {
        const std::string path = spool + relative;
        MakeDirs(path.substr(0, path.rfind('/')));
        ASSERT_TRUE(WriteFileBytes(path, bytes)) << path;
    }

    // Builds an explorer at 400 by 300 and runs it modally with the script inside the loop. The
    // result of RunModal is returned; the first test expects wxID_OK after Done.
    int Run(const std::function<void(CViewMailDlg&)>& script)
    {
        CViewMailDlg explorer(nullptr, ID_CVIEWMAILDLG, "View Mail Box", wxDefaultPosition, wxSize(400, 300),
                              kViewMailStyle);
        return RunModal<CViewMailDlg>(explorer, script);
    }

    static wxListCtrl& List(CViewMailDlg& d) { return *static_cast<wxListCtrl*>(d.FindWindow(ID_VIEWMAIL_MAIL_LIST)); }
    static wxChoice& Choice(CViewMailDlg& d) { return *static_cast<wxChoice*>(d.FindWindow(ID_VIEWMAIL_USER_LIST)); }

    // Every cell as bytes, row by row in display order. Comparing whole rows checks each column's
    // text at once.
    static Rows Cells(CViewMailDlg& d)
    {
        Rows rows;
        wxListCtrl& list = List(d);
        for (long r = 0; r < list.GetItemCount(); ++r) {
            std::vector<std::string> row;
            for (int c = 0; c < list.GetColumnCount(); ++c)
                row.push_back(ToBytes(list.GetItemText(r, c)));
            rows.push_back(row);
        }
        return rows;
    }
    // One column of every row, top to bottom.
    static std::vector<std::string> Column(CViewMailDlg& d, int column)
    {
        std::vector<std::string> out;
        for (const auto& row : Cells(d))
            out.push_back(row[column]);
        return out;
    }

    // SetStringSelection alone sends no event. A wxEVT_CHOICE carrying the new selection is
    // therefore processed, as a user's pick would be. Choosing the same mailbox again re-reads its
    // folder.
    static void Choose(CViewMailDlg& d, const wxString& mailbox)
    {
        wxChoice& choice = Choice(d);
        ASSERT_TRUE(choice.SetStringSelection(mailbox));
        wxCommandEvent event(wxEVT_CHOICE, ID_VIEWMAIL_USER_LIST);
        event.SetEventObject(&choice);
        event.SetInt(choice.GetSelection());
        choice.ProcessWindowEvent(event);
    }

    // Adds to the selection without clearing rows that are already selected.
    static void Select(CViewMailDlg& d, const std::vector<long>& rows)
    {
        for (long r : rows)
            List(d).SetItemState(r, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }

    // Builds a list event as the control would send it. The -1 defaults mark the column, key or
    // item that a given event type does not use.
    static void ListEvent(CViewMailDlg& d, wxEventType type, int column = -1, int key = -1, long item = -1)
    {
        wxListEvent event(type, ID_VIEWMAIL_MAIL_LIST);
        event.SetEventObject(&List(d));
        event.SetColumn(column);
        event.SetKeyCode(key);
        event.SetIndex(item);
        List(d).ProcessWindowEvent(event);
    }

    DialogTestServices app;
    // Mailboxes live directly under this spool path, which ends in a separator, so "OutBox" and
    // user names are simply appended.
    const std::string spool = app.spoolDir;
    TempDir scratch;
    const std::string record = scratch / "viewer-args";
};

TEST_F(ViewMailTest, OpensOnTheOutBoxWithItsControls)
{
    Put("OutBox/0001.Mail", Mail("crew@sea.example", "Queued report"));
    Put("OutBox/0002.Mail", Mail("crew@sea.example", "Caf\xE9 menu", std::string(300, 'x')));
    // Only the OutBox is chosen at start, so this mail in the user's folder must not be listed.
    Put("crew/0003.Mail", Mail("shore@x.example", "Not in the OutBox"));

    const int rc = Run([&](CViewMailDlg& d) {
        EXPECT_EQ(d.GetTitle(), "View Mail Box");
        EXPECT_EQ(d.GetId(), 10230);
        const long style = d.GetWindowStyleFlag();
        for (long flag : {wxRESIZE_BORDER, wxMAXIMIZE_BOX, wxSYSTEM_MENU, wxCLOSE_BOX, wxCAPTION})
            EXPECT_TRUE(style & flag) << flag;

        // "OutBox" first and chosen, then the users but never "Postmaster".
        wxChoice& choice = Choice(d);
        std::vector<std::string> names;
        for (const wxString& name : choice.GetStrings())
            names.push_back(ToBytes(name));
        // The choice lists the queue name from the ini, then the users in the order they were
        // added, skipping "Postmaster".
        EXPECT_EQ(names, (std::vector<std::string>{"OutBox", "crew", "bob"}));
        EXPECT_EQ(choice.GetSelection(), 0);
        EXPECT_EQ(d.GetMailDir(), spool + "OutBox/");

        const std::vector<std::pair<int, wxString>> buttons = {
            {10232, "Delete"}, {10233, "New"}, {10234, "View"}, {10235, "Manage"}, {wxID_OK, "Done"}};
        for (const auto& [id, label] : buttons) {
            auto* button = dynamic_cast<wxButton*>(d.FindWindow(id));
            ASSERT_NE(button, nullptr) << id;
            EXPECT_EQ(button->GetLabel(), label);
            EXPECT_TRUE(button->IsEnabled());
        }
        EXPECT_EQ(d.GetDefaultItem(), d.FindWindow(wxID_OK));

        wxListCtrl& list = List(d);
        EXPECT_TRUE(list.InReportView());
        const std::vector<std::pair<wxString, int>> columns = {{"From", 100}, {"To", 100},   {"Subject", 200},
                                                               {"Size", 72},  {"Date", 200}, {"Path", 400}};
        ASSERT_EQ(list.GetColumnCount(), 6);
        for (int c = 0; c < 6; ++c) {
            wxListItem item;
            item.SetMask(wxLIST_MASK_TEXT);
            list.GetColumn(c, item);
            EXPECT_EQ(item.GetText(), columns[c].first);
            EXPECT_EQ(list.GetColumnWidth(c), columns[c].second);
        }
        // Below the row of controls and filling the dialog's width.
        EXPECT_GT(list.GetPosition().y, choice.GetPosition().y + choice.GetSize().y - 1);

        // The second mail is rebuilt only to learn its size: headers plus a 300-byte body.
        const std::string second = Mail("crew@sea.example", "Caf\xE9 menu", std::string(300, 'x'));
        EXPECT_EQ(Cells(d), (Rows{{"crew@sea.example", "crew@sea.example", "Queued report",
                                   std::to_string(Mail("crew@sea.example", "Queued report").size()),
                                   "Tue, 14 Jan 2025 10:00:00 -0000", spool + "OutBox/0001.Mail"},
                                  {"crew@sea.example", "crew@sea.example", "Caf\xE9 menu",
                                   std::to_string(second.size()), "Tue, 14 Jan 2025 10:00:00 -0000",
                                   spool + "OutBox/0002.Mail"}}));
        // Shown through Latin-1: the byte E9 is the letter e with acute.
        EXPECT_EQ(list.GetItemText(1, 2), wxString::FromUTF8("Caf\xC3\xA9 menu"));
        EXPECT_EQ(list.GetSelectedItemCount(), 0);
        // The list has the focus on opening, so the delete keys work without a click.
        EXPECT_EQ(wxWindow::FindFocus(), &list);
        SaveScreenshot(d, "viewmail");
        Click(d, wxID_OK);
    });
    EXPECT_EQ(rc, wxID_OK);
    EXPECT_TRUE(app.boxes.empty());
}

TEST_F(ViewMailTest, ListsTheChosenUsersMailboxWithItsSubAccounts)
{
    Put("OutBox/q.Mail", Mail("crew@sea.example", "queued"));
    Put("crew/1.Mail", Mail("a@x.example", "first"));
    // Has no From header; the explorer skips this file, and the "From:" line in its body does not
    // count.
    Put("crew/2.Mail", "To: crew@sea.example\nSubject: no sender\n\nFrom: body@x\n");
    Put("crew/3.Mail", Mail("c@x.example", "third"));
    // A sub-account folder's mails are listed after those directly in the user's folder.
    Put("crew/abc/4.Mail", Mail("d@x.example", "for the sub-account"));
    // A name ending in ".Mail.In" is not listed.
    Put("crew/5.Mail.In", Mail("e@x.example", "still arriving"));

    Run([&](CViewMailDlg& d) {
        Choose(d, "crew");
        EXPECT_EQ(d.GetMailDir(), spool + "crew/");
        EXPECT_EQ(Column(d, kColSubject), (std::vector<std::string>{"first", "third", "for the sub-account"}));
        EXPECT_EQ(Column(d, kColPath),
                  (std::vector<std::string>{spool + "crew/1.Mail", spool + "crew/3.Mail", spool + "crew/abc/4.Mail"}));
        // Each row's data is its own entry: the skipped file leaves no gap.
        wxListCtrl& list = List(d);
        // Each row's item data indexes GetEntries(). The skipped second file must not shift that
        // index: row 1 ("third") maps to entry 1.
        for (long r = 0; r < list.GetItemCount(); ++r)
            EXPECT_EQ(d.GetEntries()[list.GetItemData(r)].path, ToBytes(list.GetItemText(r, kColPath)));

        // A user without a mailbox folder yet: an empty list, no box.
        Choose(d, "bob");
        // "bob" has no folder under the spool; the list is cleared and no message box appears.
        EXPECT_EQ(list.GetItemCount(), 0);
        Choose(d, "OutBox");
        EXPECT_EQ(Column(d, kColSubject), std::vector<std::string>{"queued"});
    });
    EXPECT_TRUE(app.boxes.empty());
}

TEST_F(ViewMailTest, ViewAndDeleteWithoutSelectionOnlyAsk)
{
    Put("OutBox/a.Mail", Mail("crew@sea.example", "kept"));
    Run([&](CViewMailDlg& d) {
        Click(d, ID_VIEWMAIL_VIEW);
        Click(d, ID_VIEWMAIL_DELETE);
        // Backspace with nothing selected gives the same prompt as the Delete button.
        ListEvent(d, wxEVT_LIST_KEY_DOWN, -1, WXK_BACK);
        // Each prompt leaves the explorer open.
        EXPECT_TRUE(d.IsModal());
    });
    using Box = std::pair<std::string, std::string>;
    // The message texts are compared byte for byte, so they must match exactly what the explorer
    // shows.
    EXPECT_EQ(app.boxes, (std::vector<Box>{{"Message", "Select and item then push \"View\""},
                                           {"Message", "Select and item then push \"Delete\""},
                                           {"Message", "Select and item then push \"Delete\""}}));
    EXPECT_TRUE(app.executed.empty());
    EXPECT_TRUE(FileExists(spool + "OutBox/a.Mail"));
}

TEST_F(ViewMailTest, ViewShowsEachSelectedMailInTheStandInViewer)
{
    for (const char* name : {"a", "b", "c"})
        Put(std::string("OutBox/") + name + ".Mail", Mail("crew@sea.example", name));
    const std::string viewer = DialogTestEnvironment::StandInViewer();
    Run([&](CViewMailDlg& d) {
        // A double click (activation) on one row: the viewer really starts.
        List(d).SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        ListEvent(d, wxEVT_LIST_ITEM_ACTIVATED, -1, -1, 1);
        ASSERT_TRUE(WaitForFile(record));
        EXPECT_EQ(SplitNul(ReadFileBytes(record)), std::vector<std::string>{"file://" + spool + "OutBox/b.Mail"});

        // Several rows: each one, top to bottom.
        ::unsetenv("ORVEL_STANDIN_RECORD");
        app.executed.clear();
        // Row 1 is still selected from the activation, so rows 0, 1 and 2 are selected. The viewer
        // is started for a, b and c in list order, not in the order given here.
        Select(d, {2, 0});
        Click(d, ID_VIEWMAIL_VIEW);
        EXPECT_EQ(app.executed, (std::vector<std::vector<std::string>>{
                                    {viewer, "file://" + spool + "OutBox/a.Mail"},
                                    {viewer, "file://" + spool + "OutBox/b.Mail"},
                                    {viewer, "file://" + spool + "OutBox/c.Mail"}}));
    });
    EXPECT_TRUE(app.boxes.empty());
    for (const char* name : {"a", "b", "c"})
        EXPECT_TRUE(FileExists(spool + "OutBox/" + name + ".Mail"));
}

TEST_F(ViewMailTest, DeleteAndItsKeysRemoveOnlyTheSelectedMails)
{
    for (const char* name : {"a", "b", "c", "d", "e", "f"})
        Put(std::string("crew/") + name + ".Mail", Mail("x@y.example", name));
    // Not a mail, so it is never listed and must still be on disk at the end.
    Put("crew/notes.txt", "not a mail");
    Run([&](CViewMailDlg& d) {
        Choose(d, "crew");
        // Rows 0 and 2 are "a" and "c"; deleting them leaves b, d, e, f.
        Select(d, {0, 2});
        Click(d, ID_VIEWMAIL_DELETE);
        EXPECT_EQ(Column(d, kColSubject), (std::vector<std::string>{"b", "d", "e", "f"}));
        EXPECT_EQ(wxWindow::FindFocus(), &List(d));

        // Other keys do nothing; Delete, keypad Delete and Backspace delete
        // without asking.
        Select(d, {0});
        ListEvent(d, wxEVT_LIST_KEY_DOWN, -1, 'a');
        ListEvent(d, wxEVT_LIST_KEY_DOWN, -1, WXK_RETURN);
        EXPECT_EQ(List(d).GetItemCount(), 4);
        // Each key deletes the top row in turn: b, then d, then e, leaving only f.
        for (int key : {WXK_DELETE, WXK_NUMPAD_DELETE, WXK_BACK}) {
            Select(d, {0});
            ListEvent(d, wxEVT_LIST_KEY_DOWN, -1, key);
        }
        EXPECT_EQ(Column(d, kColSubject), std::vector<std::string>{"f"});

        // A real Backspace on the keyboard, with the list focused.
        Put("crew/g.Mail", Mail("x@y.example", "g"));
        Choose(d, "crew");
        Select(d, {1});
        List(d).SetFocus();
        // Focus changes and the simulated key reach the list only through the event loop, so
        // events are served before and after the key.
        Settle();
        wxUIActionSimulator keyboard;
        keyboard.Char(WXK_BACK);
        Settle(30);
        EXPECT_EQ(Column(d, kColSubject), std::vector<std::string>{"f"});
    });
    EXPECT_TRUE(app.boxes.empty());
    // Only the surviving mail and the non-mail file remain in the folder.
    EXPECT_EQ(ListDir(spool + "crew"), (std::vector<std::string>{"f.Mail", "notes.txt"}));
}

TEST_F(ViewMailTest, HeaderClicksAlternateOneDirectionForAllExplorers)
{
    // Sizes 90 and 100 bytes order differently as numbers and as texts.
    const std::string base = Mail("m@x.example", "s", "");
    Put("OutBox/a.Mail", Mail("a@x.example", "s", std::string(100 - base.size(), 'x')));
    Put("OutBox/b.Mail", Mail("b@x.example", "s", std::string(90 - base.size(), 'x')));
    Put("OutBox/c.Mail", Mail("c@x.example", "s", std::string(95 - base.size(), 'x')));

    Run([&](CViewMailDlg& d) {
        ASSERT_EQ(Column(d, kColSize), (std::vector<std::string>{"100", "90", "95"}));
        ListEvent(d, wxEVT_LIST_COL_CLICK, kColSize);
        // Sizes sort as numbers: descending gives 100, 95, 90.
        EXPECT_EQ(Column(d, kColSize), (std::vector<std::string>{"100", "95", "90"})); // first click: descending
        ListEvent(d, wxEVT_LIST_COL_CLICK, kColSize);
        EXPECT_EQ(Column(d, kColSize), (std::vector<std::string>{"90", "95", "100"}));
        // Rows keep their entries while they move.
        Select(d, {0});
        Click(d, ID_VIEWMAIL_DELETE);
        EXPECT_FALSE(FileExists(spool + "OutBox/b.Mail"));
        // The direction keeps alternating across columns: this third click is descending, so From
        // sorts c before a.
        ListEvent(d, wxEVT_LIST_COL_CLICK, kColFrom); // third click: descending again
        EXPECT_EQ(Column(d, kColFrom), (std::vector<std::string>{"c@x.example", "a@x.example"}));
    });
    // The next explorer goes on where the last one left off.
    Run([&](CViewMailDlg& d) {
        // A fourth click, in a new explorer, sorts ascending because the direction is shared.
        ListEvent(d, wxEVT_LIST_COL_CLICK, kColFrom);
        EXPECT_EQ(Column(d, kColFrom), (std::vector<std::string>{"a@x.example", "c@x.example"}));
    });
}

TEST_F(ViewMailTest, ADraggedColumnWidthIsUsedNextTime)
{
    Run([&](CViewMailDlg& d) {
        List(d).SetColumnWidth(kColSubject, 321);
        ListEvent(d, wxEVT_LIST_COL_END_DRAG, kColSubject);
    });
    EXPECT_NE(ReadFileBytes(CRegistryBase::LocalFilePath()).find("[Column\\ size]\nFileCol2=321\n"),
              std::string::npos);
    Run([&](CViewMailDlg& d) {
        EXPECT_EQ(List(d).GetColumnWidth(kColSubject), 321);
        // Only the dragged column's width changes; the others keep their defaults.
        EXPECT_EQ(List(d).GetColumnWidth(kColFrom), 100);
        EXPECT_EQ(List(d).GetColumnWidth(kColPath), 400);
    });
}

TEST_F(ViewMailTest, StoredWidthsAreBroughtWithinWhatTheListCanShow)
{
    // A hand-edited or damaged width must neither hide a column nor push the
    // others off the explorer.
    const std::string path = CRegistryBase::LocalFilePath();
    // The damaged section is appended to the settings file that SetUp left. Column 0 is stored as
    // 0 and the subject as 99999.
    ASSERT_TRUE(WriteFileBytes(path, ReadFileBytes(path) + "[Column\\ size]\nFileCol0=0\nFileCol2=99999\n"));
    Run([&](CViewMailDlg& d) {
        // A width of 0 is raised to 20, 99999 is lowered to 1200, and the unstored path column
        // keeps its default of 400.
        EXPECT_EQ(List(d).GetColumnWidth(0), 20);
        EXPECT_EQ(List(d).GetColumnWidth(kColSubject), 1200);
        EXPECT_EQ(List(d).GetColumnWidth(kColPath), 400);
    });
}

TEST_F(ViewMailTest, ManageOpensTheMailboxFolder)
{
    Run([&](CViewMailDlg& d) {
        Click(d, ID_VIEWMAIL_MANAGE);
        // No file manager in this desktop: the viewer shows the folder.
        ASSERT_TRUE(WaitForFile(record));
        EXPECT_EQ(SplitNul(ReadFileBytes(record)), std::vector<std::string>{"file://" + spool + "OutBox"});
    });
    ASSERT_EQ(app.executed.size(), 1u);
    EXPECT_EQ(app.executed[0][0], DialogTestEnvironment::StandInViewer());
    EXPECT_TRUE(app.boxes.empty());
}

// Answers the simple mailer when the explorer opens it.
class MailerHook : public wxModalDialogHook {
public:
    // Registering in the constructor and unregistering in the destructor keep the hook active only
    // for the lifetime of this object.
    explicit MailerHook(std::function<void(CSimpleMailerDlg&)> act) : act_(std::move(act)) { Register(); }
    ~MailerHook() override { Unregister(); }
    // Enter is called for every modal dialog before it is shown. Only the simple mailer is acted
    // on; the explorer itself passes through.
    int Enter(wxDialog* dialog) override
    {
        if (auto* mailer = dynamic_cast<CSimpleMailerDlg*>(dialog)) {
            ++opened;
            title = mailer->GetTitle();
            id = mailer->GetId();
            // CallAfter defers the script until the mailer's modal loop serves events, so it acts
            // on a shown dialog. If the script did not close the mailer, it is cancelled so the
            // explorer's Run can return.
            mailer->CallAfter([this, mailer] {
                Settle();
                act_(*mailer);
                if (mailer->IsModal())
                    mailer->EndModal(wxID_CANCEL);
            });
        }
        // wxID_NONE lets the dialog be shown as usual.
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}
    int opened = 0;
    wxString title;
    int id = 0;

private:
    std::function<void(CSimpleMailerDlg&)> act_;
};

void Type(CSimpleMailerDlg& mailer, int id, const wxString& text)
{
    static_cast<wxTextCtrl*>(mailer.FindWindow(id))->SetValue(text);
}

TEST_F(ViewMailTest, NewQueuesTheMailWrittenInTheSimpleMailer)
{
    MailerHook hook([](CSimpleMailerDlg& mailer) {
        Type(mailer, ID_SIMPLEMAILER_TO, "shore@x.example");
        Type(mailer, ID_SIMPLEMAILER_SUBJECT, "Position");
        Type(mailer, ID_SIMPLEMAILER_BODY, "All well.\nNext port Bergen.");
        Click(mailer, wxID_OK);
    });
    // The clock is read before and after the click. The time in the file name and the Date header
    // must fall between the two readings.
    time_t before = 0, after = 0;
    Run([&](CViewMailDlg& d) {
        before = std::time(nullptr);
        Click(d, ID_VIEWMAIL_NEW);
        after = std::time(nullptr);
        // The new mail is listed at once.
        EXPECT_EQ(Column(d, kColSubject), std::vector<std::string>{"Position"});
    });
    EXPECT_EQ(hook.opened, 1);
    EXPECT_EQ(hook.title, "Simple Mailer");
    EXPECT_EQ(hook.id, 10236);

    const std::vector<std::string> queued = ListDir(spool + "OutBox");
    ASSERT_EQ(queued.size(), 1u);
    // Time, a drawn number, the program's first queueing: "0000SM.Mail".
    ASSERT_GT(queued[0].size(), 22u - 1);
    // The first 8 characters are parsed as hexadecimal seconds.
    const time_t named = std::strtoll(queued[0].substr(0, 8).c_str(), nullptr, 16);
    EXPECT_TRUE(named >= before && named <= after) << queued[0];
    EXPECT_EQ(queued[0].substr(queued[0].size() - 11), "0000SM.Mail");
    const std::string bytes = ReadFileBytes(spool + "OutBox/" + queued[0]);
    bool matched = false;
    // The second used for the Date header is unknown, so each second between the two readings is
    // tried. The expected text has To before From and the body followed by a blank line.
    for (time_t t = before; t <= after; ++t)
        matched = matched || bytes == "To: shore@x.example\nFrom: crew@sea.example\nDate: " + FormatMailDate(t) +
                                          "\nSubject: Position\n\nAll well.\nNext port Bergen.\n\n";
    EXPECT_TRUE(matched) << bytes;
    EXPECT_TRUE(app.boxes.empty());
}

TEST_F(ViewMailTest, NewThatIsCancelledOrCannotBeQueuedLeavesNoFile)
{
    {
        // The hook is scoped so it is unregistered before the second hook is made.
        MailerHook hook([](CSimpleMailerDlg& mailer) {
            Type(mailer, ID_SIMPLEMAILER_TO, "shore@x.example");
            Click(mailer, wxID_CANCEL);
        });
        Run([&](CViewMailDlg& d) { Click(d, ID_VIEWMAIL_NEW); });
        EXPECT_EQ(hook.opened, 1);
    }
    EXPECT_EQ(ListDir(spool + "OutBox"), std::vector<std::string>{});
    EXPECT_TRUE(app.boxes.empty());

    // Without the outgoing queue folder the queueing fails with its box.
    ASSERT_EQ(::rmdir((spool + "OutBox").c_str()), 0);
    MailerHook hook([](CSimpleMailerDlg& mailer) {
        Type(mailer, ID_SIMPLEMAILER_TO, "shore@x.example");
        Click(mailer, wxID_OK);
    });
    Run([&](CViewMailDlg& d) {
        Click(d, ID_VIEWMAIL_NEW);
        // Queueing failed, so nothing is listed.
        EXPECT_EQ(List(d).GetItemCount(), 0);
    });
    using Box = std::pair<std::string, std::string>;
    EXPECT_EQ(app.boxes, (std::vector<Box>{{"Message", "Could not create mailfile."}}));
    // A failed queueing does not create the OutBox folder again.
    EXPECT_FALSE(FileExists(spool + "OutBox"));
}

} // namespace
