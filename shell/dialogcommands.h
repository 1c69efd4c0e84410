// The dialogs the main window opens from its menus and tools: the settings
// dialog, the account, filter, BigMail, file-transfer and tracking dialogs
// and the mailbox explorer. Each is built with the main window as parent,
// the id, caption and size of its command, run modally and destroyed.
//
// A command whose dialog is not part of this build is shown disabled in the
// menu and the toolbar; reaching it anyway (a posted event) does nothing.
#pragma once

#include <vector>

class wxWindow;

// Runs the dialog of a menu or tool command; false when it is not built.
bool RunDialogCommand(wxWindow* parent, int commandId);

// The commands whose dialogs are not built.
std::vector<int> UnavailableDialogCommands();

// The settings dialog (in setup mode only its "Gateway" and "Connection"
// pages, and no parent).
void RunSettingsDialog(wxWindow* parent, bool setupMode);
