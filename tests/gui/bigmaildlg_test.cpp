// The BigMail list dialog on a real display: its controls and the rows it
// opens with, Retrieve, Delete and Drop on chosen rows with the request
// mails queued and the entries left in xmailbot.dat, sorting by every
// column both ways, the stored column widths, "Configure...", and what it
// does when a request cannot be queued.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/cshelp.h>
#include <wx/listctrl.h>
#include <wx/radiobox.h>
#include <wx/statbox.h>

#include "common/Init.h"
#include "common/Registry.h"
#include "dialogs/cbigmaildlg.h"
#include "dialogs/cmailfilterdlg.h"
#include "session/MailBot.h"
#include "tests/gui/DialogTestTools.h"

namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DialogTestEnvironment);

using Box = std::pair<std::string, std::string>;

time_t FixedClock() {
    return 0x65000000;
}

std::string Request(const std::string& to, const std::string& id, const std::string& command) {
    return "To: mailbot@sea.example\nFrom: " + to + "@orvelmail.example\nSubject: " + id + "\n\n" + command +
           "\n\n";
}

CBigMailObj Entry(const std::string& id, const std::string& to, const std::string& from,
                  const std::string& size, const std::string& date, const std::string& subject) {
    CBigMailObj e;
    e.added = wxDateTime(time_t(std::time(nullptr) - 3600));
    e.id = id;
    e.idMiddle = BigMailIdMiddle(id);
    e.to = to;
    e.from = from;
    e.size = size;
    e.date = date;
    e.subject = subject;
    return e;
}

class BigMailTest : public ::testing::Test {
protected:
    void SetUp() override {
        CInit::SetClockForTesting(&FixedClock);
        CInit::ResetMailCounterForTesting();
        CBigMailDlg::ResetSortDirection();
        ASSERT_TRUE(WriteFileBytes(app.spoolDir + "Orvel.Ini",
                                   "[All]\nUsers=users.ini\n[POP3]\nPasswords=passwd.ini\n"));
        ASSERT_TRUE(WriteFileBytes(app.spoolDir + "users.ini", "[User]\nCount=2\nUser0=crew\nUser1=deck\n"));
        ASSERT_TRUE(WriteFileBytes(app.spoolDir + "passwd.ini", "[Passwords]\ncrew=secret1\ndeck=secret2\n"));
        ASSERT_TRUE(WriteFileBytes(CRegistryBase::LocalFilePath(), kSettings));
        MakeDirs(OutBox());
        // Row 3 has the identifier of row 1 for another user.
        StoreList({Entry("BM-0005-1", "crew", "bob@shore.example", "1500", "Mon, 2 Mar 2009", "beta"),
                   Entry("BM-0010-2", "deck", "amy@shore.example", "200", "Tue, 3 Mar 2009", "Alpha"),
                   Entry("BM-0002-3", "crew", "cat@shore.example", "  30000", "Sun, 1 Mar 2009", "gamma"),
                   Entry("BM-0010-2", "crew", "amy@shore.example", "200", "Tue, 3 Mar 2009", "Alpha")});
    }
    void TearDown() override {
        CInit::SetClockForTesting(nullptr);
        ::unlink(CRegistryBase::LocalFilePath().c_str());
    }

    static void StoreList(const std::vector<CBigMailObj>& entries) {
        CMailBot bot;
        bot.bigMailList = entries;
        ASSERT_TRUE(bot.Write());
    }
    std::string OutBox() const { return app.spoolDir + "OutBox/"; }
    std::multiset<std::string> QueuedMails() const {
        std::multiset<std::string> mails;
        for (const auto& name : ListDir(OutBox()))
            mails.insert(ReadFileBytes(OutBox() + name));
        return mails;
    }
    void ClearQueue() {
        for (const auto& name : ListDir(OutBox()))
            ::unlink((OutBox() + name).c_str());
    }

    int Run(const std::function<void(CBigMailDlg&)>& script, int settleRounds = 10) {
        CBigMailDlg dialog(nullptr, ID_CBIGMAILDLG,
                           "BigMail - All requests will be processed after the next e-mail session",
                           wxDefaultPosition, wxSize(400, 300), kBigMailStyle);
        return RunModal<CBigMailDlg>(dialog, script, settleRounds);
    }

    static wxListCtrl& List(wxWindow& d) { return *static_cast<wxListCtrl*>(d.FindWindow(ID_BIGMAIL_LIST)); }
    static wxRadioBox& Action(wxWindow& d) {
        return *static_cast<wxRadioBox*>(d.FindWindow(ID_BIGMAIL_ACTION));
    }

    // The rows top to bottom, as "to/id".
    static std::vector<std::string> Rows(CBigMailDlg& d) {
        std::vector<std::string> rows;
        wxListCtrl& list = List(d);
        for (long row = 0; row < list.GetItemCount(); ++row) {
            const CBigMailObj& e = d.GetEntries().at(static_cast<size_t>(list.GetItemData(row)));
            rows.push_back(e.to + "/" + e.id);
        }
        return rows;
    }
    static void Select(CBigMailDlg& d, const std::vector<long>& rows) {
        for (const long row : rows)
            List(d).SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
    static void ClickColumn(CBigMailDlg& d, int column) {
        wxListEvent event(wxEVT_LIST_COL_CLICK, ID_BIGMAIL_LIST);
        event.SetColumn(column);
        event.SetEventObject(&List(d));
        List(d).ProcessWindowEvent(event);
    }

    static constexpr const char* kSettings =
        "[Sat]\ndomain=sea.example\n[Gateway]\nusername=crew\ngateway=gw.sea.example\n";

    DialogTestServices app;
};

TEST_F(BigMailTest, ControlsAndTheRowsItOpensWith) {
    // Help texts are kept only where a help provider is installed.
    wxHelpProvider* const oldProvider = wxHelpProvider::Set(new wxSimpleHelpProvider);
    const int rc = Run([&](CBigMailDlg& d) {
        EXPECT_EQ(d.GetTitle(), "BigMail - All requests will be processed after the next e-mail session");
        EXPECT_EQ(d.GetId(), 10162);
        EXPECT_TRUE(CBigMailDlg::ShowToolTips());

        wxListCtrl& list = List(d);
        EXPECT_TRUE(list.InReportView());
        EXPECT_FALSE(list.HasFlag(wxLC_SINGLE_SEL));
        const std::vector<std::pair<wxString, int>> columns = {
            {"Size", 60}, {"To", 60}, {"From", 200}, {"Date", 200}, {"Subject", 200}};
        ASSERT_EQ(list.GetColumnCount(), 5);
        for (int c = 0; c < 5; ++c) {
            wxListItem item;
            item.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_FORMAT);
            list.GetColumn(c, item);
            EXPECT_EQ(item.GetText(), columns[c].first);
            EXPECT_EQ(item.GetAlign(), wxLIST_FORMAT_LEFT);
            EXPECT_EQ(list.GetColumnWidth(c), columns[c].second);
        }
        // One row per entry, in file order, the texts as stored.
        ASSERT_EQ(list.GetItemCount(), 4);
        const std::vector<std::vector<wxString>> cells = {
            {"1500", "crew", "bob@shore.example", "Mon, 2 Mar 2009", "beta"},
            {"200", "deck", "amy@shore.example", "Tue, 3 Mar 2009", "Alpha"},
            {"  30000", "crew", "cat@shore.example", "Sun, 1 Mar 2009", "gamma"},
            {"200", "crew", "amy@shore.example", "Tue, 3 Mar 2009", "Alpha"}};
        for (long row = 0; row < 4; ++row) {
            for (int c = 0; c < 5; ++c)
                EXPECT_EQ(list.GetItemText(row, c), cells[row][c]) << row << " " << c;
        }

        const std::vector<std::pair<int, std::pair<wxString, wxString>>> buttons = {
            {ID_BIGMAIL_SELECTALL, {"Select All", "Select all items in the list"}},
            {ID_BIGMAIL_UNSELECTALL, {"Un-Select All", "Un-check all items in the list"}},
            {ID_BIGMAIL_CONFIGURE, {"Configure...", "Configure mail filters"}},
            {wxID_OK, {"&OK", "Generate request to be executed on next connection"}},
        };
        for (const auto& [id, texts] : buttons) {
            wxWindow* button = d.FindWindow(id);
            ASSERT_NE(button, nullptr) << id;
            EXPECT_EQ(button->GetLabel(), texts.first);
            EXPECT_EQ(button->GetToolTipText(), texts.second);
        }
        EXPECT_EQ(d.FindWindow(ID_BIGMAIL_CONFIGURE)->GetHelpText(), "Configure mail filters");
        EXPECT_EQ(d.FindWindow(wxID_OK)->GetHelpText(), "Generate request to be executed on next connection");
        EXPECT_EQ(d.FindWindow(wxID_CANCEL)->GetLabel(), "&Cancel");

        wxRadioBox& action = Action(d);
        EXPECT_EQ(action.GetLabel(), "Action");
        ASSERT_EQ(action.GetCount(), 3u);
        EXPECT_EQ(wxStripMenuCodes(action.GetString(0)), "Server Delete");
        EXPECT_EQ(wxStripMenuCodes(action.GetString(1)), "Drop From List");
        EXPECT_EQ(wxStripMenuCodes(action.GetString(2)), "Retrieve");
        EXPECT_EQ(action.GetSelection(), 2);
        const wxString help =
            "Delete/Retreive mail in the BigMail folder on  the server or Drop items from the "
            "local list without affecting files on the server";
        EXPECT_EQ(action.GetToolTipText(), help);
        EXPECT_EQ(action.GetHelpText(), help);
        // The three choices stand in one row.
        EXPECT_EQ(action.GetRowCount(), 1u);

        const auto* group = dynamic_cast<wxStaticBox*>(d.FindWindow(ID_BIGMAIL_SELECTALL)->GetParent());
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(
            group->GetLabel(),
            "Hold [SHIFT] or [CTRL] key down while clicking with mouse to select multiple items at once");
        // The list above the group, taking the spare room.
        EXPECT_LT(list.GetRect().GetBottom(), group->GetPosition().y);
        const int before = list.GetSize().y;
        d.SetSize(d.GetSize() + wxSize(0, 100));
        Settle();
        EXPECT_GE(list.GetSize().y, before + 90);

        // Select All and Un-Select All.
        Click(d, ID_BIGMAIL_SELECTALL);
        EXPECT_EQ(list.GetSelectedItemCount(), 4);
        SaveScreenshot(d, "bigmail");
        Click(d, ID_BIGMAIL_UNSELECTALL);
        EXPECT_EQ(list.GetSelectedItemCount(), 0);
    });
    delete wxHelpProvider::Set(oldProvider);
    EXPECT_EQ(rc, wxID_CANCEL);
    EXPECT_TRUE(ListDir(OutBox()).empty());
}

// Retrieve, Delete and Drop on chosen rows: the requests queued (one per
// chosen pair of identifier and user, made for that user) and the entries
// left in the file.
TEST_F(BigMailTest, ActionsOnChosenRows) {
    struct Case {
        const char* name;
        int action;
        std::vector<long> rows;
        std::multiset<std::string> mails;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"retrieve two",
         kBigMailRetrieve,
         {0, 2},
         {Request("crew", "BM-0005-1", "retrieve"), Request("crew", "BM-0002-3", "retrieve")},
         {"deck/BM-0010-2", "crew/BM-0010-2"}},
        {"delete one",
         kBigMailServerDelete,
         {1},
         {Request("deck", "BM-0010-2", "delete")},
         {"crew/BM-0005-1", "crew/BM-0002-3", "crew/BM-0010-2"}},
        // Rows 1 and 3 share an identifier for two users: both entries go.
        {"drop all", kBigMailDropFromList, {0, 1, 2, 3}, {}, {}},
        {"drop one of a shared identifier", kBigMailDropFromList, {1}, {},
         {"crew/BM-0005-1", "crew/BM-0002-3", "crew/BM-0010-2"}},
        // One identifier on two rows of two users: a request for each user,
        // and both entries leave.
        {"same id twice",
         kBigMailRetrieve,
         {1, 3},
         {Request("deck", "BM-0010-2", "retrieve"), Request("crew", "BM-0010-2", "retrieve")},
         {"crew/BM-0005-1", "crew/BM-0002-3"}},
        {"delete same id twice",
         kBigMailServerDelete,
         {3, 1},
         {Request("deck", "BM-0010-2", "delete"), Request("crew", "BM-0010-2", "delete")},
         {"crew/BM-0005-1", "crew/BM-0002-3"}},
        {"nothing chosen",
         kBigMailRetrieve,
         {},
         {},
         {"crew/BM-0005-1", "deck/BM-0010-2", "crew/BM-0002-3", "crew/BM-0010-2"}},
    };
    const std::string original = ReadFileBytes(CMailBot::GetFilePath());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearQueue();
        ASSERT_TRUE(WriteFileBytes(CMailBot::GetFilePath(), original));
        const int rc = Run(
            [&](CBigMailDlg& d) {
                Select(d, c.rows);
                Action(d).SetSelection(c.action);
                Click(d, wxID_OK);
            },
            2);
        EXPECT_EQ(rc, wxID_OK);
        EXPECT_EQ(QueuedMails(), c.mails);
        EXPECT_EQ(StoredBigMail(), c.left);
        EXPECT_TRUE(app.boxes.empty());
    }
}

TEST_F(BigMailTest, AMissingListOpensEmptyAndOkCreatesIt) {
    ASSERT_EQ(::unlink(CMailBot::GetFilePath().c_str()), 0);
    const int rc = Run([&](CBigMailDlg& d) {
        EXPECT_EQ(List(d).GetItemCount(), 0);
        EXPECT_EQ(List(d).GetColumnCount(), 5);
        Click(d, wxID_OK);
    });
    EXPECT_EQ(rc, wxID_OK);
    EXPECT_TRUE(ListDir(OutBox()).empty());
    // The archive header (no text, version 1) and the count 0.
    EXPECT_EQ(ReadFileBytes(CMailBot::GetFilePath()), std::string("\0\0\0\0\0\0\0\1i\4\0\0\0\0", 14));
}

// A session adds an entry while the dialog is open: OK prunes a fresh read
// of the file, so that entry stays.
TEST_F(BigMailTest, AnEntryAddedWhileOpenSurvivesOk) {
    const std::string mail = app.spoolDir + "received.Mail";
    ASSERT_TRUE(WriteFileBytes(mail,
                               "From: server@orvelmail.example\nX-BigMail: BM-0042-9;deck;eve@shore.example;"
                               "77777;Wed, 4 Mar 2009;late\nSubject: held\n\nbody\n"));
    const int rc = Run([&](CBigMailDlg& d) {
        CMailBot session;
        EXPECT_TRUE(session.BigMailHook(mail));
        // The rows are a snapshot of the opening.
        EXPECT_EQ(List(d).GetItemCount(), 4);
        Select(d, {0, 1, 2, 3});
        Click(d, wxID_OK);
    });
    EXPECT_EQ(rc, wxID_OK);
    EXPECT_EQ(StoredBigMail(), (std::vector<std::string>{"deck/BM-0042-9"}));
    EXPECT_EQ(QueuedMails().size(), 4u);
}

// The rows keep their own copy of the entries: after a refused request the
// list is read again and the rows still work.
TEST_F(BigMailTest, AnEntryWhoseRequestIsNotQueuedStaysListed) {
    // A damaged entry whose identifier would break the request's header.
    StoreList({Entry("BM-0005-1", "crew", "bob@shore.example", "1500", "Mon", "beta"),
               Entry("BM\n-0006-2", "crew", "x@shore.example", "1", "Mon", "bad")});
    const int rc = Run([&](CBigMailDlg& d) {
        Click(d, ID_BIGMAIL_SELECTALL);
        Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal());
        EXPECT_EQ(app.boxes,
                  (std::vector<Box>{{"Message",
                                     "1 of the 2 requests could not be queued; their entries stay in the "
                                     "list."}}));
        // The rows are what the file holds now.
        EXPECT_EQ(Rows(d), std::vector<std::string>{"crew/BM\n-0006-2"});
        EXPECT_EQ(List(d).GetItemText(0, 4), "bad");
        // Dropped, it is gone.
        Click(d, ID_BIGMAIL_SELECTALL);
        Action(d).SetSelection(kBigMailDropFromList);
        Click(d, wxID_OK);
        EXPECT_FALSE(d.IsModal());
    });
    EXPECT_EQ(rc, wxID_OK);
    EXPECT_EQ(QueuedMails(), (std::multiset<std::string>{Request("crew", "BM-0005-1", "retrieve")}));
    EXPECT_TRUE(StoredBigMail().empty());
}

// A list damaged in its last entry: the dialog shows the entries before the
// damage, says once that the list was damaged and where its bytes are kept,
// and OK writes the list anew; the damaged bytes stay in their copy.
TEST_F(BigMailTest, ADamagedListIsToldWithWhereItsBytesAreKept) {
    const std::string whole = ReadFileBytes(CMailBot::GetFilePath());
    const std::string damaged = whole.substr(0, whole.size() - 3);
    ASSERT_TRUE(WriteFileBytes(CMailBot::GetFilePath(), damaged));
    const std::string copy = DamagedCopyPath(CMailBot::GetFilePath(), damaged);
    const Box told{"Message", "The BigMail list " + CMailBot::GetFilePath() +
                                  " was damaged (Damaged 'string' item in stream: its length 5 runs past the end "
                                  "of the stream): only the entries before the damage could be read. The damaged "
                                  "file is kept as " + copy + "."};
    const int rc = Run([&](CBigMailDlg& d) {
        EXPECT_EQ(Rows(d), (std::vector<std::string>{"crew/BM-0005-1", "deck/BM-0010-2", "crew/BM-0002-3"}));
        EXPECT_EQ(app.boxes, std::vector<Box>{told});
        Select(d, {0});
        Action(d).SetSelection(kBigMailDropFromList);
        Click(d, wxID_OK);
    });
    EXPECT_EQ(rc, wxID_OK);
    EXPECT_EQ(app.boxes, std::vector<Box>{told});
    EXPECT_EQ(StoredBigMail(), (std::vector<std::string>{"deck/BM-0010-2", "crew/BM-0002-3"}));
    EXPECT_EQ(ReadFileBytes(copy), damaged);
    EXPECT_TRUE(ListDir(OutBox()).empty());
}

TEST_F(BigMailTest, AnUnwritableQueueLeavesTheListAndSaysSo) {
    const std::string before = ReadFileBytes(CMailBot::GetFilePath());
    ASSERT_EQ(::rmdir(OutBox().c_str()), 0);
    ASSERT_TRUE(WriteFileBytes(app.spoolDir + "OutBox", "not a directory"));
    const int rc = Run([&](CBigMailDlg& d) {
        Select(d, {0, 2});
        Action(d).SetSelection(kBigMailServerDelete);
        Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal());
        EXPECT_EQ(ReadFileBytes(CMailBot::GetFilePath()), before);
        EXPECT_EQ(Rows(d).size(), 4u);

        ASSERT_EQ(::unlink((app.spoolDir + "OutBox").c_str()), 0);
        MakeDirs(OutBox());
        Select(d, {0, 2});
        Click(d, wxID_OK);
        EXPECT_FALSE(d.IsModal());
    });
    EXPECT_EQ(rc, wxID_OK);
    EXPECT_EQ(app.boxes,
              (std::vector<Box>{{"Message", "Could not create mailfile."},
                                {"Message", "Could not create mailfile."},
                                {"Message", "2 of the 2 requests could not be queued; their entries "
                                            "stay in the list."}}));
    EXPECT_EQ(QueuedMails(), (std::multiset<std::string>{Request("crew", "BM-0005-1", "delete"),
                                                         Request("crew", "BM-0002-3", "delete")}));
    EXPECT_EQ(StoredBigMail(), (std::vector<std::string>{"deck/BM-0010-2", "crew/BM-0010-2"}));
}

// Every column sorts both ways; the direction alternates with every click,
// whatever the column, and the first click of a run sorts descending.
TEST_F(BigMailTest, SortsByEveryColumnBothWays) {
    // Distinct keys in every column; numbers that sort otherwise as text.
    StoreList({Entry("BM1-0100-1", "deck", "bob@x", "1500", "Sun, 9 Mar 2009", "beta"),
               Entry("BM1-0020-2", "Crew", "amy@x", "200", "Mon, 2 Mar 2009", "Alpha"),
               Entry("BM1-0003-3", "crew", "Cat@x", "  30000", "Tue, 3 Mar 2009", "gamma"),
               Entry("BM1-1000-4", "anna", "dan@x", "junk", "Fri, 1 Mar 2009", "delta")});
    struct Case {
        int column;
        std::vector<std::string> ascending; // ids
    };
    const Case cases[] = {
        // Size: numbers, a text without digits is 0.
        {0, {"BM1-1000-4", "BM1-0020-2", "BM1-0100-1", "BM1-0003-3"}},
        // To and From: bytes, upper case first.
        {1, {"BM1-0020-2", "BM1-1000-4", "BM1-0003-3", "BM1-0100-1"}},
        {2, {"BM1-0003-3", "BM1-0020-2", "BM1-0100-1", "BM1-1000-4"}},
        // Date: the number inside the identifier, not the date text.
        {3, {"BM1-0003-3", "BM1-0020-2", "BM1-0100-1", "BM1-1000-4"}},
        {4, {"BM1-0020-2", "BM1-0100-1", "BM1-1000-4", "BM1-0003-3"}},
    };
    Run([&](CBigMailDlg& d) {
        const auto ids = [&d] {
            std::vector<std::string> out;
            for (const std::string& row : Rows(d))
                out.push_back(row.substr(row.find('/') + 1));
            return out;
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.column);
            std::vector<std::string> descending(c.ascending.rbegin(), c.ascending.rend());
            ClickColumn(d, c.column);
            EXPECT_EQ(ids(), descending);
            ClickColumn(d, c.column);
            EXPECT_EQ(ids(), c.ascending);
        }
        // A third click on another column sorts descending again.
        ClickColumn(d, 0);
        EXPECT_EQ(ids(), (std::vector<std::string>{"BM1-0003-3", "BM1-0100-1", "BM1-0020-2", "BM1-1000-4"}));
        // Sorted rows still act on their own entries.
        Select(d, {0});
        Click(d, wxID_OK);
    });
    EXPECT_EQ(QueuedMails(), (std::multiset<std::string>{Request("crew", "BM1-0003-3", "retrieve")}));

    // The direction is shared by every opening of the dialog.
    Run([&](CBigMailDlg& d) {
        ClickColumn(d, 0);
        EXPECT_EQ(Rows(d).front(), "anna/BM1-1000-4");
    });

    // The comparison itself: equal keys and other columns compare equal.
    const CBigMailObj a = Entry("BM-0007-1", "x", "y", "007", "d", "s");
    const CBigMailObj b = Entry("XX-07-9", "x", "y", "7", "e", "s");
    for (int column = -1; column <= 5; ++column)
        EXPECT_EQ(OnColumnClickBigMailListCmp(a, b, column), 0) << column;
}

TEST_F(BigMailTest, ColumnWidthsAreClampedAndStoredOnlyAtOk) {
    ASSERT_TRUE(WriteFileBytes(CRegistryBase::LocalFilePath(),
                               std::string(kSettings) + "[ColumnSize]\nBigMailCol0=5\nBigMailCol1=99999\n"
                                                        "BigMailCol2=wide\nBigMailCol3=150\n"));
    Run([&](CBigMailDlg& d) {
        const std::vector<int> widths = {20, 1200, 200, 150, 200};
        for (int c = 0; c < 5; ++c)
            EXPECT_EQ(List(d).GetColumnWidth(c), widths[c]) << c;
        List(d).SetColumnWidth(4, 123);
        Click(d, wxID_CANCEL);
    });
    {
        CRegistryBase settings;
        EXPECT_EQ(settings.ovGetProfileInt("ColumnSize", "BigMailCol4", -1), -1);
    }
    Run([&](CBigMailDlg& d) {
        List(d).SetColumnWidth(4, 123);
        Click(d, wxID_OK);
    });
    CRegistryBase settings;
    const std::vector<int> stored = {20, 1200, 200, 150, 123};
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(settings.ovGetProfileInt("ColumnSize", "BigMailCol" + std::to_string(c), -1), stored[c])
            << c;
}

// "Configure..." opens the filter dialog over this one; its OK ends both,
// and only what the filter dialog queued is queued.
TEST_F(BigMailTest, ConfigureOpensTheFilterDialog) {
    const std::string listBefore = ReadFileBytes(CMailBot::GetFilePath());
    std::optional<BoxHook> hook;
    wxWindow* parent = nullptr;
    int answer = wxID_CANCEL;
    const auto inFilterDialog = [&](wxDialog* dialog) {
        parent = dialog->GetParent();
        EXPECT_EQ(dialog->GetId(), 10147);
        EXPECT_TRUE(dialog->HasFlag(wxRESIZE_BORDER));
        if (answer == wxID_OK) {
            static_cast<wxCheckBox*>(dialog->FindWindow(ID_MAILFILTER_PURGEINBOX))->SetValue(true);
            Click(*dialog, wxID_OK);
        } else {
            Click(*dialog, wxID_CANCEL);
        }
    };
    int rc = Run([&](CBigMailDlg& d) {
        hook.emplace();
        hook->onDialog = inFilterDialog;
        Select(d, {0});
        List(d).SetColumnWidth(4, 123);
        Click(d, ID_BIGMAIL_CONFIGURE);
        // Cancel there: this dialog stays as it was.
        EXPECT_TRUE(d.IsModal());
        EXPECT_EQ(parent, &d);
        EXPECT_EQ(List(d).GetSelectedItemCount(), 1);
        answer = wxID_OK;
        Click(d, ID_BIGMAIL_CONFIGURE);
        EXPECT_FALSE(d.IsModal());
    });
    EXPECT_EQ(rc, wxID_OK);
    ASSERT_EQ(hook->dialogs.size(), 2u);
    EXPECT_EQ(hook->dialogs[0], "Server Side Mail Filtering");
    hook.reset();
    EXPECT_EQ(QueuedMails(), (std::multiset<std::string>{
                                 "To: mailbot@sea.example\nFrom: crew@orvelmail.example\nSubject: purge "
                                 "inbox\n\npurge inbox\n\n"}));
    EXPECT_EQ(ReadFileBytes(CMailBot::GetFilePath()), listBefore);
    CRegistryBase settings;
    EXPECT_EQ(settings.ovGetProfileInt("ColumnSize", "BigMailCol4", -1), -1);
}

} // namespace
