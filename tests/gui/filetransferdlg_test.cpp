// The file-transfer list dialog and its entry editor on a real display: the
// controls, what Add, Edit, Delete and Delete All leave in xfile.dat byte for
// byte after OK and after Cancel, the editor's enable rules and refusals
// with their exact texts, sorting, a save that fails, and a damaged file.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/cshelp.h>
#include <wx/dirdlg.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

#include "common/Latin1.h"
#include "common/Registry.h"
#include "filetransfer/FileTransferAccounts.h"
#include "filetransfer/cfiletransfercontroldlg.h"
#include "filetransfer/cfiletransfereditdlg.h"
#include "tests/gui/DialogTestTools.h"
#include "tests/support/FileTransferBytes.h"

using namespace xferbytes;

namespace {

// gtest takes ownership of both environments and runs their SetUp before any test in this program;
// the pointers are kept only so that the calls run at static initialization.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DialogTestEnvironment);
const auto* const kNativeDialogs = ::testing::AddGlobalTestEnvironment(new NativeDialogEnvironment);

using Box = std::pair<std::string, std::string>;

// What the editor is given, field by field; unset texts stay as they are.
struct EditorInput {
    // The defaults describe an incoming entry: the mask as the editor shows it, no address or
    // subject, and the start box clear.
    EditorInput(std::string n, std::string f, std::string m = kKeep, std::string e = "", std::string s = "",
                int d = 0, bool now = false)
        : name(std::move(n)), folder(std::move(f)), mask(std::move(m)), email(std::move(e)), subject(std::move(s)),
          direction(d), start(now) {}
    // Fill compares the mask with this value and leaves the mask field untouched when they match.
    static inline const std::string kKeep = "\x01"; // the mask as the editor shows it
    std::string name, folder, mask, email, subject;
    int direction;
    bool start;
};

wxTextCtrl& Text(wxWindow& d, int id) {
    return *static_cast<wxTextCtrl*>(d.FindWindow(id));
}
wxChoice& Direction(wxWindow& d) {
    return *static_cast<wxChoice*>(d.FindWindow(ID_XFER_DIRECTION));
}

// Chooses a direction as the user does: the choice's selection event runs.
void ChooseDirection(wxWindow& d, int item) {
    wxChoice& choice = Direction(d);
    choice.SetSelection(item);
    // SetSelection alone raises no event, so whatever the dialog does when the direction changes
    // runs only through this event; its int carries the chosen item.
    wxCommandEvent event(wxEVT_CHOICE, ID_XFER_DIRECTION);
    event.SetInt(item);
    event.SetEventObject(&choice);
    choice.ProcessWindowEvent(event);
}

// The direction is chosen first, through its event, and then each text is set with SetValue, which
// raises the text events that typing would. The mask is skipped when it holds kKeep.
void Fill(wxWindow& d, const EditorInput& in) {
    ChooseDirection(d, in.direction);
    Text(d, ID_XFER_SUBACCOUNT).SetValue(FromBytes(in.name));
    Text(d, ID_XFER_FOLDER).SetValue(FromBytes(in.folder));
    if (in.mask != EditorInput::kKeep)
        Text(d, ID_XFER_FILEMASK).SetValue(FromBytes(in.mask));
    Text(d, ID_XFER_EMAIL).SetValue(FromBytes(in.email));
    Text(d, ID_XFER_SUBJECT).SetValue(FromBytes(in.subject));
    static_cast<wxCheckBox*>(d.FindWindow(ID_XFER_START))->SetValue(in.start);
}

class FileTransferDlgTest : public ::testing::Test {
public:
    void SetUp() override {
        // The sort state outlives a dialog, so it is reset here to keep one test's column clicks
        // from changing the next test's order.
        CFileTransferControlDlg::ResetSortForTesting();
        ::unlink(CRegistryBase::LocalFilePath().c_str());
        // The registry's local file is removed and the settings written afresh, so the editor
        // always shows the user crew and the domain sea.example.
        ASSERT_TRUE(WriteFileBytes(app.spoolDir + "Orvel.Ini", "[All]\nDomain0=sea.example\n"));
        {
            // The registry object lives in its own block, so it is destroyed right after writing
            // the settings.
            CRegistry settings;
            settings.username = "crew";
            settings.WriteGatewayInfo();
            settings.domain = "sea.example";
            settings.WriteSatInfo();
        }
        // These folders exist so that the editor's check for an existing folder passes; "gone" is
        // never made.
        for (const char* name : {"photos", "logs", "charts", "new place"})
            MakeDirs(folders / name);
    }
    void TearDown() override { ::unlink(CRegistryBase::LocalFilePath().c_str()); }

    std::string Folder(const std::string& name) const { return folders / name; }
    std::string StorePath() const { return app.spoolDir + "xfile.dat"; }
    // The file is read as raw bytes, so every comparison is exact to the byte.
    std::string Stored() const { return ReadFileBytes(StorePath()); }

    // The store most cases start from: an incoming and an outgoing entry.
    void StoreTwo() {
        // The two entries are written through CFileTransferAccounts, and InboxBytes and LogsBytes
        // give the bytes expected for each of them.
        CFileTransferAccounts store;
        t_CFileTransferInfo in;
        in.subaccount = "inbox";
        in.path = wxFileName(FromBytes(Folder("photos")));
        in.filemask = "*.*";
        in.direction = 0;
        ASSERT_TRUE(store.Add(in));
        t_CFileTransferInfo out;
        out.subaccount = "logs";
        out.path = wxFileName(FromBytes(Folder("logs")));
        out.filemask = "*.txt";
        out.email = "shore@example.com";
        out.subject = "Daily logs";
        out.direction = 1;
        out.startImmediately = true;
        ASSERT_TRUE(store.Add(out));
        ASSERT_TRUE(store.Write());
    }
    // The folder can be changed to model an edit that moves the inbox to another folder.
    std::string InboxBytes(const std::string& folder = "photos") const {
        return EntryBytes("inbox", "inbox", Folder(folder), "*.*", "", "", 0, false);
    }
    std::string LogsBytes() const {
        return EntryBytes("logs", "logs", Folder("logs"), "*.txt", "shore@example.com", "Daily logs", 1, true);
    }

    // The list dialog is built on the stack with the title, id and size that the tests check.
    // RunModal runs the script while the dialog is modal and returns the code the dialog ended
    // with.
    int Run(const std::function<void(CFileTransferControlDlg&)>& script) {
        CFileTransferControlDlg dialog(nullptr, ID_CFILETRANSFERCONTROLDLG, "File Transfer Control",
                                       wxDefaultPosition, wxSize(400, 300), kFileTransferDialogStyle);
        return RunModal<CFileTransferControlDlg>(dialog, script);
    }

    static wxListCtrl& List(wxWindow& d) {
        return *static_cast<wxListCtrl*>(d.FindWindow(ID_FILEXFER_LISTCTRL));
    }
    // Every cell is read as bytes, row by row in the order shown, so the sort tests see the rows
    // as the user sees them.
    static std::vector<std::vector<std::string>> Rows(wxWindow& d) {
        std::vector<std::vector<std::string>> rows;
        wxListCtrl& list = List(d);
        for (long row = 0; row < list.GetItemCount(); ++row) {
            std::vector<std::string> cells;
            for (int c = 0; c < list.GetColumnCount(); ++c)
                cells.push_back(ToBytes(list.GetItemText(row, c)));
            rows.push_back(cells);
        }
        return rows;
    }
    static std::vector<std::string> FirstColumn(wxWindow& d) {
        std::vector<std::string> keys;
        for (const auto& row : Rows(d))
            keys.push_back(row[0]);
        return keys;
    }
    static void SelectRow(wxWindow& d, long row) {
        // Setting the state directly selects the row without a click.
        List(d).SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
    static void ClickColumn(wxWindow& d, int column) {
        // The event is sent as the list's own event, with the column index, so the dialog's
        // column-click handler runs as it would for a header click.
        wxListEvent event(wxEVT_LIST_COL_CLICK, ID_FILEXFER_LISTCTRL);
        event.SetColumn(column);
        event.SetEventObject(&List(d));
        List(d).ProcessWindowEvent(event);
    }

    DialogTestServices app;
    TempDir folders;
};

TEST_F(FileTransferDlgTest, ListControlsColumnsAndRows) {
    StoreTwo();
    const int rc = Run([&](CFileTransferControlDlg& d) {
        EXPECT_EQ(d.GetTitle(), "File Transfer Control");
        EXPECT_EQ(d.GetId(), 10262);
        EXPECT_TRUE(d.HasExtraStyle(wxWS_EX_BLOCK_EVENTS));
        EXPECT_STREQ(d.GetClassInfo()->GetClassName(), L"CFileTransferControlDlg");
        wxListCtrl& list = List(d);
        EXPECT_TRUE(list.InReportView());
        EXPECT_TRUE(list.HasFlag(wxLC_SINGLE_SEL));
        const char* titles[] = {"Account", "Direction", "Xfer Immediately", "Folder", "Mask", "Remote EMail",
                                "Subject"};
        ASSERT_EQ(list.GetColumnCount(), 7);
        for (int c = 0; c < 7; ++c) {
            wxListItem item;
            item.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_FORMAT);
            list.GetColumn(c, item);
            EXPECT_EQ(item.GetText(), titles[c]);
            EXPECT_EQ(item.GetAlign(), wxLIST_FORMAT_LEFT);
        }
        // In the rows, direction 0 shows as "To Client", 1 as "To Server", and the start flag as
        // YES or NO. An empty address and subject show as empty cells.
        EXPECT_EQ(Rows(d), (std::vector<std::vector<std::string>>{
                               {"inbox", "To Client", "NO", Folder("photos"), "*.*", "", ""},
                               {"logs", "To Server", "YES", Folder("logs"), "*.txt", "shore@example.com",
                                "Daily logs"}}));
        // No column cuts its title or its widest text.
        for (int c = 0; c < 7; ++c) {
            // Both the title and every cell are measured with the list's own font, and the column
            // must be strictly wider than the widest of them.
            int widest = list.GetTextExtent(titles[c]).x;
            for (int row = 0; row < list.GetItemCount(); ++row)
                widest = std::max(widest, list.GetTextExtent(list.GetItemText(row, c)).x);
            EXPECT_GT(list.GetColumnWidth(c), widest) << titles[c];
        }
        // The first row is selected and focused, so Edit and Delete act on it.
        EXPECT_EQ(list.GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), 0);
        EXPECT_EQ(list.GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED), 0);

        // "Delete" and "Delete All" have no mnemonic in their labels, unlike the other four
        // buttons.
        const std::pair<int, const char*> buttons[] = {{ID_FILEXFER_ADD, "&Add"},
                                                       {ID_FILEXFER_EDIT, "&Edit"},
                                                       {ID_FILEXFER_DELETE, "Delete"},
                                                       {ID_FILEXFER_DELETE_ALL, "Delete All"},
                                                       {wxID_OK, "&OK"},
                                                       {wxID_CANCEL, "&Cancel"}};
        // One row of buttons below the list: the four of the list in this
        // order, then OK and Cancel in the desktop's own order.
        int lastX = -1;
        for (const auto& [id, label] : buttons) {
            wxWindow* button = d.FindWindow(id);
            ASSERT_NE(button, nullptr) << label;
            EXPECT_EQ(button->GetLabel(), label);
            EXPECT_GT(button->GetPosition().y, list.GetRect().GetBottom()) << label;
            if (id == wxID_CANCEL)
                continue;
            if (id == wxID_OK)
                lastX = std::min(lastX, d.FindWindow(wxID_CANCEL)->GetPosition().x);
            EXPECT_GT(button->GetPosition().x, lastX) << label;
            lastX = button->GetPosition().x;
        }
        EXPECT_EQ(d.GetDefaultItem(), d.FindWindow(wxID_OK));
        // The list takes the room the window gains.
        const wxSize before = list.GetSize();
        // Of the 100 pixels added each way, the list must take at least 90.
        d.SetSize(d.GetSize() + wxSize(100, 100));
        Settle();
        EXPECT_GE(list.GetSize().x, before.x + 90);
        EXPECT_GE(list.GetSize().y, before.y + 90);
        SaveScreenshot(d, "filetransfer-list");
    });
    EXPECT_EQ(rc, wxID_CANCEL);
}

// Every action of the list, then OK or Cancel: what xfile.dat holds after.
TEST_F(FileTransferDlgTest, ActionsLeaveTheFileByteForByte) {
    // Each case starts from the two-entry store. The boxes field lists the application boxes
    // expected, and afterOk gives the file's bytes after OK. After Cancel the bytes must match
    // those taken before the dialog opened.
    struct Case {
        const char* what;
        std::function<void(FileTransferDlgTest&, CFileTransferControlDlg&, BoxHook&)> act;
        std::vector<Box> boxes;
        std::function<std::string(FileTransferDlgTest&)> afterOk;
    };
    const auto addOutgoing = [](FileTransferDlgTest& t, CFileTransferControlDlg& d, BoxHook& hook) {
        // The hook hands each nested dialog to onDialog, here the editor that Add opens, so the
        // filling and the OK happen inside the editor's modal loop.
        hook.onDialog = [&t](wxDialog* editor) {
            Fill(*editor, {"Charts", t.Folder("charts"), "*.kap", "chart@shore.example", "New charts", 1, true});
            Click(*editor, wxID_OK);
        };
        Click(d, ID_FILEXFER_ADD);
    };
    // The folder in the input is a bare name. It becomes a full path under the temp folder only
    // inside the action, where the test object is known.
    const auto editRow = [](long row, EditorInput in) {
        return [row, in](FileTransferDlgTest& t, CFileTransferControlDlg& d, BoxHook& hook) {
            SelectRow(d, row);
            hook.onDialog = [&t, in](wxDialog* editor) {
                EditorInput filled = in;
                filled.folder = t.Folder(in.folder);
                Fill(*editor, filled);
                Click(*editor, wxID_OK);
            };
            Click(d, ID_FILEXFER_EDIT);
        };
    };
    const Case cases[] = {
        {"add an outgoing entry: stored under its name in lower case",
         addOutgoing,
         {},
         [](FileTransferDlgTest& t) {
             // "Charts" is stored as "charts". The file keeps its entries in name order, so charts
             // comes before inbox and logs.
             return FileBytes({EntryBytes("charts", "charts", t.Folder("charts"), "*.kap", "chart@shore.example",
                                          "New charts", 1, true),
                               t.InboxBytes(), t.LogsBytes()});
         }},
        {"add a name that is taken in another letter case",
         [](FileTransferDlgTest& t, CFileTransferControlDlg& d, BoxHook& hook) {
             // "LOGS" clashes with "logs" even though the letter case differs, so the box appears
             // and the file stays as it was.
             hook.onDialog = [&t](wxDialog* editor) {
                 Fill(*editor, {"LOGS", t.Folder("charts")});
                 Click(*editor, wxID_OK);
             };
             Click(d, ID_FILEXFER_ADD);
         },
         {{"Message", "Duplicate entry ignored"}},
         [](FileTransferDlgTest& t) { return FileBytes({t.InboxBytes(), t.LogsBytes()}); }},
        {"edit keeping the name",
         editRow(0, {"inbox", "charts"}),
         {},
         [](FileTransferDlgTest& t) { return FileBytes({t.InboxBytes("charts"), t.LogsBytes()}); }},
        {"edit to a new name",
         editRow(0, {"Pictures", "new place"}),
         {},
         [](FileTransferDlgTest& t) {
             // The old inbox entry is gone, and "pictures" sorts after "logs".
             return FileBytes({t.LogsBytes(), EntryBytes("pictures", "pictures", t.Folder("new place"), "*.*", "",
                                                         "", 0, false)});
         }},
        {"edit onto a name another entry holds",
         editRow(0, {"Logs", "charts"}),
         {{"Message", "Duplicate entry ignored"}},
         [](FileTransferDlgTest& t) { return FileBytes({t.InboxBytes(), t.LogsBytes()}); }},
        {"edit by a double-click on a row",
         [](FileTransferDlgTest& t, CFileTransferControlDlg& d, BoxHook& hook) {
             hook.onDialog = [&t](wxDialog* editor) {
                 // The editor opens on row 1 and shows the name as stored, in lower case.
                 EXPECT_EQ(Text(*editor, ID_XFER_SUBACCOUNT).GetValue(), "logs");
                 ChooseDirection(*editor, 0);
                 Click(*editor, wxID_OK);
             };
             // The first click of a double-click selects the row.
             SelectRow(d, 1);
             wxListEvent activate(wxEVT_LIST_ITEM_ACTIVATED, ID_FILEXFER_LISTCTRL);
             // The index of the activated row is set on the event's public field, because the
             // handler edits the row the event names.
             activate.m_itemIndex = 1;
             activate.SetEventObject(&List(d));
             List(d).ProcessWindowEvent(activate);
         },
         {},
         [](FileTransferDlgTest& t) {
             // Disabled fields keep their values and are stored.
             return FileBytes({t.InboxBytes(), EntryBytes("logs", "logs", t.Folder("logs"), "*.txt",
                                                          "shore@example.com", "Daily logs", 0, true)});
         }},
        {"delete the selected row, without a question",
         [](FileTransferDlgTest&, CFileTransferControlDlg& d, BoxHook&) {
             // Row 1 is logs, so only inbox is left, and no box is shown.
             SelectRow(d, 1);
             Click(d, ID_FILEXFER_DELETE);
             EXPECT_EQ(FirstColumn(d), std::vector<std::string>{"inbox"});
         },
         {},
         [](FileTransferDlgTest& t) { return FileBytes({t.InboxBytes()}); }},
        {"delete all, without a question",
         [](FileTransferDlgTest&, CFileTransferControlDlg& d, BoxHook&) {
             Click(d, ID_FILEXFER_DELETE_ALL);
             EXPECT_EQ(List(d).GetItemCount(), 0);
         },
         {},
         [](FileTransferDlgTest&) { return FileBytes({}); }},
        {"an editor left with Cancel changes nothing",
         [](FileTransferDlgTest& t, CFileTransferControlDlg& d, BoxHook& hook) {
             hook.onDialog = [&t](wxDialog* editor) {
                 // Add opens an editor on a new entry and Edit opens one on the first row, which
                 // is selected when the list opens; both are cancelled, so nothing changes.
                 Fill(*editor, {"other", t.Folder("charts")});
                 editor->EndModal(wxID_CANCEL);
             };
             Click(d, ID_FILEXFER_ADD);
             Click(d, ID_FILEXFER_EDIT);
         },
         {},
         [](FileTransferDlgTest& t) { return FileBytes({t.InboxBytes(), t.LogsBytes()}); }},
    };
    for (const Case& c : cases) {
        for (const int close : {wxID_OK, wxID_CANCEL}) {
            SCOPED_TRACE(std::string(c.what) + (close == wxID_OK ? ", then OK" : ", then Cancel"));
            // The store is rewritten for every round, so no round sees what an earlier round left.
            StoreTwo();
            const std::string before = Stored();
            app.boxes.clear();
            const int rc = Run([&](CFileTransferControlDlg& d) {
                // Armed once the list is modal: it catches the nested dialogs only.
                BoxHook hook;
                c.act(*this, d, hook);
                EXPECT_TRUE(d.IsModal());
                // OK is clicked so that the dialog's own OK handler saves. Cancel ends the modal
                // loop at once, and the file must then hold its earlier bytes.
                if (close == wxID_OK)
                    Click(d, wxID_OK);
                else
                    d.EndModal(wxID_CANCEL);
            });
            EXPECT_EQ(rc, close);
            EXPECT_EQ(app.boxes, c.boxes);
            EXPECT_EQ(Stored(), close == wxID_OK ? c.afterOk(*this) : before);
        }
    }
}

TEST_F(FileTransferDlgTest, WithoutAFileTheListIsEmptyAndOkCreatesIt) {
    const int rc = Run([&](CFileTransferControlDlg& d) {
        BoxHook hook;
        EXPECT_EQ(List(d).GetItemCount(), 0);
        Click(d, ID_FILEXFER_EDIT);
        Click(d, ID_FILEXFER_DELETE);
        Click(d, ID_FILEXFER_DELETE_ALL);
        // Edit and Delete with no row each show a box, and Delete All shows none; all three open
        // no editor.
        EXPECT_TRUE(hook.dialogs.empty()) << "no editor without a row";
        EXPECT_FALSE(FileExists(StorePath())) << "nothing is written before OK";
        Click(d, wxID_OK);
    });
    EXPECT_EQ(rc, wxID_OK);
    EXPECT_EQ(app.boxes, (std::vector<Box>{{"Message", "Select and item then push \"Edit\""},
                                           {"Message", "Select and item then push \"Delete\""}}));
    // OK writes a file that holds no entries.
    EXPECT_EQ(Stored(), FileBytes({}));
}

TEST_F(FileTransferDlgTest, AFailedSaveIsReportedAndTheDialogStaysOpen) {
    StoreTwo();
    const int rc = Run([&](CFileTransferControlDlg& d) {
        // A folder where the file belongs: the store cannot replace it, root or not.
        ::unlink(StorePath().c_str());
        // Delete All gives OK a change to save, and the save then fails on the folder.
        MakeDirs(StorePath() + "/held");
        Click(d, ID_FILEXFER_DELETE_ALL);
        Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal()) << "the dialog must not close as if it had saved";
        d.EndModal(wxID_CANCEL);
    });
    EXPECT_EQ(rc, wxID_CANCEL);
    // The box names the path that could not be written.
    EXPECT_EQ(app.boxes, (std::vector<Box>{{"Message", "Could not write " + StorePath() + "."}}));
    // The folder in the file's place and its content survive the failed save.
    EXPECT_EQ(ListDir(StorePath()), std::vector<std::string>{"held"});
}

// A damaged file: its bytes are kept aside when the list opens and the box
// says where; the entries read from it are changed like any others, OK
// writes them with the change, Cancel leaves the file as it was.
TEST_F(FileTransferDlgTest, ADamagedFileIsKeptAsideAndWhatCouldBeReadIsChanged) {
    StoreTwo();
    const std::string whole = Stored();
    const std::string logs = LogsBytes();
    struct Case {
        const char* what;
        std::string bytes;
        std::string problem;
        std::vector<std::string> read; // the entries' bytes
    };
    // The first case drops the last 3 bytes. The second puts NULs in place of the logs entry,
    // keeping its length, and the reader's own error text appears in the box. The third gives a
    // header that counts three entries but holds only two, so both are read and the file is still
    // reported as cut short.
    const Case cases[] = {
        {"cut inside the second entry", whole.substr(0, whole.size() - 3), "it is cut short", {InboxBytes()}},
        {"NUL bytes in place of the second entry",
         whole.substr(0, whole.size() - logs.size()) + std::string(logs.size(), '\0'),
         "Expected chunk item of type 'string' but got type '0x00'",
         {InboxBytes()}},
        {"a count beyond the entries", kHeader + "l" + ArchiveU32(3) + InboxBytes() + logs, "it is cut short",
         {InboxBytes(), logs}},
    };
    const std::string charts =
        EntryBytes("charts", "charts", Folder("charts"), "*.kap", "chart@shore.example", "New charts", 1, true);
    for (const Case& c : cases) {
        for (const int close : {wxID_CANCEL, wxID_OK}) {
            SCOPED_TRACE(std::string(c.what) + (close == wxID_OK ? ", then OK" : ", then Cancel"));
            ASSERT_TRUE(WriteFileBytes(StorePath(), c.bytes));
            // The copy's path is derived from the store's path and the damaged bytes, so reading
            // the same bytes again leads to the same name.
            const std::string copy = DamagedCopyPath(StorePath(), c.bytes);
            app.boxes.clear();
            const int rc = Run([&](CFileTransferControlDlg& d) {
                // One entry is read in the first two cases and both entries in the third, and all
                // four buttons stay on.
                EXPECT_EQ(List(d).GetItemCount(), static_cast<int>(c.read.size()));
                for (const int id : {ID_FILEXFER_ADD, ID_FILEXFER_EDIT, ID_FILEXFER_DELETE, ID_FILEXFER_DELETE_ALL})
                    EXPECT_TRUE(d.FindWindow(id)->IsEnabled()) << id;
                // Kept before anything is changed.
                EXPECT_EQ(ReadFileBytes(copy), c.bytes);
                BoxHook hook;
                hook.onDialog = [&](wxDialog* editor) {
                    Fill(*editor, {"Charts", Folder("charts"), "*.kap", "chart@shore.example", "New charts", 1, true});
                    Click(*editor, wxID_OK);
                };
                Click(d, ID_FILEXFER_ADD);
                EXPECT_EQ(List(d).GetItemCount(), static_cast<int>(c.read.size()) + 1);
                if (close == wxID_OK)
                    Click(d, wxID_OK);
                else
                    d.EndModal(wxID_CANCEL);
            });
            EXPECT_EQ(rc, close);
            // One box appears when the list opens. It names the file, the problem and the copy,
            // and says that OK writes the entries shown.
            EXPECT_EQ(app.boxes, (std::vector<Box>{{"Message", StorePath() + " is damaged (" + c.problem +
                                                                   "). The entries read from it are shown; its "
                                                                   "bytes are kept as " + copy +
                                                                   ", and OK writes the entries shown with your "
                                                                   "changes."}}));
            // The file is in name order, so charts is written ahead of the entries read.
            std::vector<std::string> written{charts};
            written.insert(written.end(), c.read.begin(), c.read.end());
            EXPECT_EQ(Stored(), close == wxID_OK ? FileBytes(written) : c.bytes);
            EXPECT_EQ(ReadFileBytes(copy), c.bytes);
            // One copy, however often the same bytes are read.
            EXPECT_EQ(ListDir(app.spoolDir),
                      (std::vector<std::string>{"Orvel.Ini", "xfile.dat", copy.substr(app.spoolDir.size())}));
        }
        // The copy is removed after both rounds, so the next case starts with none; the assert
        // also shows that the copy was there.
        ASSERT_EQ(::unlink(DamagedCopyPath(StorePath(), c.bytes).c_str()), 0);
    }
}

// When no copy can be kept (every name it could take is another file's),
// the entries are shown but cannot be changed, the box says why, and OK
// leaves the file as it was.
TEST_F(FileTransferDlgTest, ADamagedFileWhoseBytesCannotBeKeptIsOnlyShown) {
    StoreTwo();
    std::string bytes = Stored();
    bytes.resize(bytes.size() - 3);
    ASSERT_TRUE(WriteFileBytes(StorePath(), bytes));
    // Every name the copy could take is taken by another file, and at least one such name exists.
    ASSERT_FALSE(TakeEveryDamagedCopyName(StorePath(), bytes).empty());
    // The spool is listed only after the names are taken, so the check after the dialog shows that
    // no new file appeared.
    const auto spool = ListDir(app.spoolDir);
    const int rc = Run([&](CFileTransferControlDlg& d) {
        EXPECT_EQ(FirstColumn(d), std::vector<std::string>{"inbox"});
        BoxHook hook;
        for (const int id : {ID_FILEXFER_ADD, ID_FILEXFER_EDIT, ID_FILEXFER_DELETE, ID_FILEXFER_DELETE_ALL}) {
            EXPECT_FALSE(d.FindWindow(id)->IsEnabled()) << id;
            Click(d, id); // even an event that reaches the handler changes nothing
        }
        EXPECT_TRUE(hook.dialogs.empty());
        EXPECT_EQ(FirstColumn(d), std::vector<std::string>{"inbox"});
        Click(d, wxID_OK);
    });
    EXPECT_EQ(rc, wxID_OK);
    EXPECT_EQ(app.boxes, (std::vector<Box>{{"Message", StorePath() + " is damaged (it is cut short). The entries "
                                                                     "read from it are shown, but they cannot be "
                                                                     "changed: its bytes could not be kept aside "
                                                                     "(File exists)."}}));
    // OK writes nothing, so the damaged bytes stay as they were.
    EXPECT_EQ(Stored(), bytes);
    EXPECT_EQ(ListDir(app.spoolDir), spool);
}

TEST_F(FileTransferDlgTest, ColumnClicksSortBothWaysAndTheOrderOutlivesTheDialog) {
    CFileTransferAccounts store;
    const struct {
        const char* name;
        int direction;
        bool start;
        const char* folder;
        const char* mask;
    } entries[] = {{"bravo", 1, false, "photos", "b*"}, {"alpha", 0, true, "logs", "c*"},
                   {"charlie", 0, false, "charts", "a*"}};
    // The entries are added out of name order, and the store still gives them back in name order.
    for (const auto& e : entries) {
        t_CFileTransferInfo info;
        info.subaccount = e.name;
        info.direction = e.direction;
        info.startImmediately = e.start;
        info.path = wxFileName(FromBytes(Folder(e.folder)));
        info.filemask = e.mask;
        info.email = info.subject = "x";
        ASSERT_TRUE(store.Add(info));
    }
    ASSERT_TRUE(store.Write());
    Run([&](CFileTransferControlDlg& d) {
        EXPECT_EQ(FirstColumn(d), (std::vector<std::string>{"alpha", "bravo", "charlie"}));
        struct ColumnClick {
            int column;
            int checked; // the column whose texts are compared
            std::vector<std::string> texts;
        };
        const ColumnClick clicks[] = {
            {4, 4, {"a*", "b*", "c*"}},                           // the first click ascends
            {4, 4, {"c*", "b*", "a*"}},                           // the next descends, whatever the column
            {1, 1, {"To Client", "To Client", "To Server"}},      // ascending
            {2, 2, {"YES", "NO", "NO"}},                          // descending
            {3, 0, {"charlie", "alpha", "bravo"}},                // ascending by folder
        };
        for (const auto& click : clicks) {
            SCOPED_TRACE(click.column);
            ClickColumn(d, click.column);
            std::vector<std::string> texts;
            for (const auto& row : Rows(d))
                texts.push_back(row[click.checked]);
            EXPECT_EQ(texts, click.texts);
        }
    });
    // The next opening fills in store order; the next click descends.
    Run([&](CFileTransferControlDlg& d) {
        EXPECT_EQ(FirstColumn(d), (std::vector<std::string>{"alpha", "bravo", "charlie"}));
        // The last click in the earlier dialog ascended, so this first click descends.
        ClickColumn(d, 0);
        EXPECT_EQ(FirstColumn(d), (std::vector<std::string>{"charlie", "bravo", "alpha"}));
    });
}

TEST_F(FileTransferDlgTest, EditorControlsAndEnableRulesByDirection) {
    // A help provider must be installed for GetHelpText to return the texts set on controls. Set
    // returns the provider it replaces, which is put back at the end.
    wxHelpProvider* const oldProvider = wxHelpProvider::Set(new wxSimpleHelpProvider);
    // The hook is made inside Run, once the list is modal, and it lives out here so its record of
    // dialogs can be checked after Run.
    std::optional<BoxHook> hook;
    const auto check = [&](wxDialog* editor) {
        wxDialog& e = *editor;
        EXPECT_EQ(e.GetTitle(), "File Transfer Edit");
        EXPECT_EQ(e.GetId(), 10266);
        EXPECT_STREQ(e.GetClassInfo()->GetClassName(), L"CFileTransferEditDlg");
        EXPECT_TRUE(e.HasExtraStyle(wxWS_EX_BLOCK_EVENTS));
        EXPECT_TRUE(e.HasFlag(wxRESIZE_BORDER));
        EXPECT_EQ(static_cast<wxStaticText*>(e.FindWindow(ID_XFER_USERNAME))->GetLabel(), "crew");
        EXPECT_EQ(static_cast<wxStaticText*>(e.FindWindow(ID_XFER_DOMAIN))->GetLabel(), "@sea.example");
        const std::pair<int, const char*> tips[] = {
            {ID_XFER_USERNAME, "Primary email account bound to transfer"},
            {ID_XFER_SUBACCOUNT, "unit subaccount name which identifies transfer"},
            {ID_XFER_FOLDER, "Folder to monitor for files to transfer"}};
        for (const auto& [id, tip] : tips) {
            EXPECT_EQ(e.FindWindow(id)->GetToolTipText(), tip);
            EXPECT_EQ(e.FindWindow(id)->GetHelpText(), tip);
        }
        // Filters: letters and digits for the name, ASCII for the folder.
        const auto style = [&](int id) {
            return static_cast<wxTextValidator*>(e.FindWindow(id)->GetValidator())->GetStyle();
        };
        EXPECT_EQ(style(ID_XFER_SUBACCOUNT), long(wxFILTER_ALPHANUMERIC));
        EXPECT_EQ(style(ID_XFER_FOLDER), long(wxFILTER_ASCII));
        EXPECT_EQ(style(ID_XFER_EMAIL), long(wxFILTER_NONE));
        EXPECT_EQ(wxStripMenuCodes(e.FindWindow(ID_XFER_BROWSE)->GetLabel()), "...");
        auto& start = *static_cast<wxCheckBox*>(e.FindWindow(ID_XFER_START));
        EXPECT_EQ(start.GetLabel(), "Start transfer when files appear in folder");

        // A new entry: incoming, mask "*.*", unchecked, the outgoing fields off.
        wxChoice& direction = Direction(e);
        ASSERT_EQ(direction.GetCount(), 2u);
        EXPECT_EQ(direction.GetString(0), "Mail Server to PC Client");
        EXPECT_EQ(direction.GetString(1), "PC Client to Mail Server");
        EXPECT_EQ(direction.GetSelection(), 0);
        EXPECT_EQ(Text(e, ID_XFER_FILEMASK).GetValue(), "*.*");
        EXPECT_FALSE(start.GetValue());
        const int outgoingOnly[] = {ID_XFER_EMAIL, ID_XFER_SUBJECT, ID_XFER_START, ID_XFER_FILEMASK};
        const int always[] = {ID_XFER_SUBACCOUNT, ID_XFER_FOLDER, ID_XFER_BROWSE, ID_XFER_DIRECTION};
        // The sequence 0, 1, 0 tests enabling and then disabling. The address is typed while its
        // field is enabled, and it must survive the field being turned off.
        for (const int item : {0, 1, 0}) {
            SCOPED_TRACE(item);
            if (item == 1)
                Text(e, ID_XFER_EMAIL).SetValue("kept@shore.example");
            ChooseDirection(e, item);
            for (const int id : outgoingOnly)
                EXPECT_EQ(e.FindWindow(id)->IsEnabled(), item == 1) << id;
            for (const int id : always)
                EXPECT_TRUE(e.FindWindow(id)->IsEnabled()) << id;
        }
        EXPECT_EQ(Text(e, ID_XFER_EMAIL).GetValue(), "kept@shore.example") << "a disabled field keeps its value";
        ChooseDirection(e, 1);
        // The mask is set to empty here only for the screenshot, since the editor is then
        // cancelled.
        Fill(e, {"logs", Folder("logs"), "", "shore@example.com", "Logs", 1, true});
        SaveScreenshot(e, "filetransfer-editor");
        e.EndModal(wxID_CANCEL);
    };
    Run([&](CFileTransferControlDlg& d) {
        hook.emplace();
        hook->onDialog = check;
        Click(d, ID_FILEXFER_ADD);
    });
    // The provider returned here is the one this test installed, so it is deleted.
    delete wxHelpProvider::Set(oldProvider);
    EXPECT_EQ(hook->dialogs.size(), 1u);
}

// The editor's refusals: the box, and the editor stays open.
TEST_F(FileTransferDlgTest, EditorRefusalsWithTheirTexts) {
    // The user's spool folder and a plugins folder are made to exist, so the refusals below come
    // from where the folders lie and not from their absence.
    const std::string spool = app.spoolDir + "crew";
    const std::string plugins = app.appDir + "plugins";
    MakeDirs(spool);
    MakeDirs(plugins);
    struct Case {
        const char* what;
        EditorInput in;
        std::vector<Box> boxes;
        std::vector<std::pair<std::string, std::string>> toolkitBoxes;
    };
    const std::string photos = Folder("photos");
    // Each case breaks exactly one rule, and the expected text is what the editor shows for that
    // rule.
    const Case cases[] = {
        {"no name", {"", photos}, {{"Message", "All fields must have values"}}, {}},
        {"no folder", {"photos", ""}, {{"Message", "All fields must have values"}}, {}},
        {"outgoing without subject",
         {"logs", photos, "*", "shore@example.com", "", 1},
         {{"Message", "All fields must have values"}},
         {}},
        {"a relative folder",
         {"photos", "photos"},
         {{"Message", "Give the folder's full path, beginning with \"/\""}},
         {}},
        {"no such folder",
         {"photos", Folder("gone")},
         {{"Message", "The folder \"" + Folder("gone") + "\" does not exist"}},
         {}},
        {"inside the spool",
         {"logs", spool, "*", "s@e.example", "Logs", 1},
         {{"Message", "The folder \"" + spool + "\" is, holds or lies in the mail spool \"" + app.spoolDir +
                          "\": choose a folder of your own"}},
         {}},
        {"a folder holding the spool",
         {"in", app.appDir},
         {{"Message", "The folder \"" + app.appDir + "\" is, holds or lies in the mail spool \"" + app.spoolDir +
                          "\": choose a folder of your own"}},
         {}},
        {"inside the application folder",
         {"in", plugins},
         {{"Message", "The folder \"" + plugins + "\" is, holds or lies in the application folder \"" +
                          app.appDir + "\": choose a folder of your own"}},
         {}},
        {"a blank in the address",
         {"logs", photos, "*", "shore @example.com", "Logs", 1},
         {{"Message", "The remote e-mail address must not hold blanks"}},
         {}},
        // The toolkit's own filters speak first, with their own box.
        {"a dot in the name",
         {"a.b", photos},
         {},
         {{"Validation conflict", "'a.b' contains invalid character(s)"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.boxes.clear();
        std::optional<BoxHook> hook;
        bool stayedOpen = false;
        Run([&](CFileTransferControlDlg& d) {
            hook.emplace();
            hook->onDialog = [&](wxDialog* editor) {
                Fill(*editor, c.in);
                Click(*editor, wxID_OK);
                // The editor is read right after OK, since a refused entry keeps it modal; it is
                // then cancelled so the list can close.
                stayedOpen = editor->IsModal();
                editor->EndModal(wxID_CANCEL);
            };
            Click(d, ID_FILEXFER_ADD);
            // The list is closed with OK, so the file holds no entries, which shows the refused
            // entry was never added.
            Click(d, wxID_OK);
        });
        EXPECT_TRUE(stayedOpen);
        EXPECT_EQ(app.boxes, c.boxes);
        std::vector<std::pair<std::string, std::string>> toolkit;
        for (const auto& box : hook->boxes)
            toolkit.emplace_back(ToBytes(box.caption), ToBytes(box.text));
        EXPECT_EQ(toolkit, c.toolkitBoxes);
        EXPECT_EQ(Stored(), FileBytes({})) << "a refused entry is never stored";
    }
}

TEST_F(FileTransferDlgTest, BrowseFillsTheFolderAndKeepsWhatWasTyped) {
    std::optional<BoxHook> hook;
    int choosers = 0;
    const auto act = [&](wxDialog* dialog) {
        if (auto* chooser = dynamic_cast<wxDirDialog*>(dialog)) {
            ++choosers;
            EXPECT_EQ(chooser->GetMessage(), "Choose a directory");
            EXPECT_EQ(chooser->GetParent()->GetId(), ID_CFILETRANSFEREDITDLG);
            // The first chooser is cancelled and the second is accepted with the new folder.
            if (choosers == 1)
                chooser->EndModal(wxID_CANCEL);
            else
                AcceptChooser(chooser, Folder("new place"));
            return;
        }
        // The name is typed first so the test can show that Browse changes only the folder field.
        Text(*dialog, ID_XFER_SUBACCOUNT).SetValue("Typed");
        Text(*dialog, ID_XFER_FOLDER).SetValue("/before");
        Click(*dialog, ID_XFER_BROWSE);
        EXPECT_EQ(Text(*dialog, ID_XFER_FOLDER).GetValue(), "/before") << "Cancel changes nothing";
        Click(*dialog, ID_XFER_BROWSE);
        EXPECT_EQ(ToBytes(Text(*dialog, ID_XFER_FOLDER).GetValue()), Folder("new place"));
        EXPECT_EQ(Text(*dialog, ID_XFER_SUBACCOUNT).GetValue(), "Typed");
        Click(*dialog, wxID_OK);
    };
    const int rc = Run([&](CFileTransferControlDlg& d) {
        hook.emplace();
        hook->onDialog = act;
        Click(d, ID_FILEXFER_ADD);
        Click(d, wxID_OK);
    });
    EXPECT_EQ(rc, wxID_OK);
    EXPECT_EQ(choosers, 2);
    // "Typed" is stored as "typed". The untouched fields keep the editor's defaults: mask "*.*",
    // incoming, and the start box clear.
    EXPECT_EQ(Stored(), FileBytes({EntryBytes("typed", "typed", Folder("new place"), "*.*", "", "", 0, false)}));
}

} // namespace
