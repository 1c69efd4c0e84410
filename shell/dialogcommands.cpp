/*
 * Maps menu and toolbar command ids to the dialogs they open and runs each dialog modally. A fixed
 * table pairs each dialog's command ids with its dialog id, caption, size, whether it may be
 * maximised, and a factory function. RunDialogCommand looks the command up, builds the dialog with
 * a shared window style, runs it through RunShellModal and destroys it. UnavailableDialogCommands
 * reports the ids of rows that lack a factory. The settings dialog sits outside the table because
 * its factory takes an extra setup-mode flag; RunSettingsDialog opens it the same way.
 */
#include "shell/dialogcommands.h"

#include <wx/dialog.h>

#include "dialogs/caccounts.h"
#include "dialogs/cbigmaildlg.h"
#include "dialogs/cmailfilterdlg.h"
#include "dialogs/csubaccountsdlg.h"
#include "dialogs/serversettingssheet.h"
#include "filetransfer/cfiletransfercontroldlg.h"
#include "localmail/cviewmaildlg.h"
#include "shell/corvelframe.h"
#include "shell/shellboxes.h"
#include "tracking/ctrackingreportdlg.h"

namespace {

// Builds one dialog; null when its part of the program is not built.
using MakeDialog = wxDialog* (*)(wxWindow* parent, int id, const wxString& caption, const wxSize& size,
                                 long style);

// One table row. The command list lets a menu item and a toolbar tool share a dialog:
// ID_MENUITEM_TOOLS_EXPLOREMAIL and ID_TOOL_EXPLOREMAIL both open dialog 10230.
struct DialogCommand {
    std::vector<int> commands; // menu item and tool
    int dialogId;
    const char* caption;
    int width;
    int height;
    bool maximizeBox;
    MakeDialog make;
};

// Each factory passes on the table's id, caption, size and style and places the dialog at the
// default position; the caller owns the returned window.
wxDialog* MakeViewMail(wxWindow* parent, int id, const wxString& caption, const wxSize& size, long style) {
    return new CViewMailDlg(parent, id, caption, wxDefaultPosition, size, style);
}

wxDialog* MakeAccounts(wxWindow* parent, int id, const wxString& caption, const wxSize& size, long style) {
    return new CAccounts(parent, id, caption, wxDefaultPosition, size, style);
}

wxDialog* MakeSubAccounts(wxWindow* parent, int id, const wxString& caption, const wxSize& size, long style) {
    return new CSubAccountsDlg(parent, id, caption, wxDefaultPosition, size, style);
}

wxDialog* MakeMailFilter(wxWindow* parent, int id, const wxString& caption, const wxSize& size, long style) {
    return new CMailFilterDlg(parent, id, caption, wxDefaultPosition, size, style);
}

wxDialog* MakeBigMail(wxWindow* parent, int id, const wxString& caption, const wxSize& size, long style) {
    return new CBigMailDlg(parent, id, caption, wxDefaultPosition, size, style);
}

wxDialog* MakeFileTransfer(wxWindow* parent, int id, const wxString& caption, const wxSize& size, long style) {
    return new CFileTransferControlDlg(parent, id, caption, wxDefaultPosition, size, style);
}

wxDialog* MakeTrackingReport(wxWindow* parent, int id, const wxString& caption, const wxSize& size, long style) {
    return new CTrackingReportDlg(parent, id, caption, wxDefaultPosition, size, style);
}

// The dialogs the menus and tools open (the settings dialog has its own
// entry below); a row without a make function is shown disabled.
const DialogCommand kDialogs[] = {
    {{ID_MENUITEM_OPTIONS_PRIMARYUSERS}, 10114, "Primary User Account Management", 400, 300, false, MakeAccounts},
    {{ID_MENUITEM_OPTIONS_SECUSERS}, 10129, "Sub Account Management", 400, 300, false, MakeSubAccounts},
    {{ID_MENUITEM_OPTIONS_XFER}, 10262, "File Transfer Control", 400, 300, false, MakeFileTransfer},
    {{ID_MENUITEM_TOOLS_REQTRACKREPORT}, 10170, "Tracking Report", 400, 300, false, MakeTrackingReport},
    {{ID_MENUITEM_TOOLS_EXPLOREMAIL, ID_TOOL_EXPLOREMAIL},
     10230,
     "View Mail Box",
     400,
     300,
     true,
     MakeViewMail},
    {{ID_MENUITEM_FILTERS_CONFIGURE}, 10147, "Server Side Mail Filtering", 400, 300, false, MakeMailFilter},
    {{ID_MENUITEM_FILTERS_MANAGEBIGMAIL, ID_TOOL_BIGMAIL},
     10162,
     "BigMail - All requests will be processed after the next e-mail session",
     400,
     300,
     false,
     MakeBigMail},
};

// The settings dialog: id 10046, caption "Settings", 500 x 300; in setup
// mode without parent and with only its first two pages.
using MakeSettingsDialog = wxDialog* (*)(wxWindow* parent, int id, const wxString& caption,
                                         const wxSize& size, long style, bool setupMode);

// Setup mode is set on the sheet after it is constructed and before RunSettingsDialog shows it.
wxDialog* MakeServerSettings(wxWindow* parent, int id, const wxString& caption, const wxSize& size, long style,
                             bool setupMode) {
    auto* sheet = new CServerSettingsSheet(parent, id, caption, wxDefaultPosition, size, style);
    sheet->SetBSetup(setupMode);
    return sheet;
}

const MakeSettingsDialog kSettingsDialog = MakeServerSettings;

// Scans the table in order, so if an id appeared in two rows the first row would always win; ids
// not in the table give null.
const DialogCommand* Find(int commandId) {
    for (const DialogCommand& dialog : kDialogs) {
        for (int id : dialog.commands) {
            if (id == commandId)
                return &dialog;
        }
    }
    return nullptr;
}

} // namespace

// Returns false for an unknown id, a row without a factory, or a factory that returns null. It
// returns true once the dialog has been shown and closed. The caption is translated here at run
// time, so the table holds untranslated text.
bool RunDialogCommand(wxWindow* parent, int commandId) {
    const DialogCommand* command = Find(commandId);
    if (!command || !command->make)
        return false;
    long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER;
    // Only the View Mail Box row sets maximizeBox. For example, ID_TOOL_EXPLOREMAIL gives a 400 x
    // 300 dialog whose style gains wxMAXIMIZE_BOX.
    if (command->maximizeBox)
        style |= wxMAXIMIZE_BOX;
    wxDialog* dialog = command->make(parent, command->dialogId, wxGetTranslation(command->caption),
                                     wxSize(command->width, command->height), style);
    if (!dialog)
        return false;
    // RunShellModal blocks until the user closes the dialog; only then is the dialog released with
    // Destroy.
    RunShellModal(*dialog);
    dialog->Destroy();
    return true;
}

// Collects every command id of each row whose factory is null, in table order. Every row of the
// current table has a factory, so the result is empty.
std::vector<int> UnavailableDialogCommands() {
    std::vector<int> ids;
    for (const DialogCommand& dialog : kDialogs) {
        if (!dialog.make)
            ids.insert(ids.end(), dialog.commands.begin(), dialog.commands.end());
    }
    return ids;
}

// Unlike RunDialogCommand, this needs no lookup and returns nothing: it always builds the settings
// sheet with the fixed id, caption and size and the shared style without a maximise button.
void RunSettingsDialog(wxWindow* parent, bool setupMode) {
    wxDialog* dialog = kSettingsDialog(parent, 10046, _("Settings"), wxSize(500, 300),
                                       wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER, setupMode);
    RunShellModal(*dialog);
    dialog->Destroy();
}
