// What the file-transfer dialogs decide about one entry, without a window:
// the checks the entry editor makes at OK with the texts it shows, the form
// in which a sub-account name is stored, and how the list dialog adds and
// replaces entries in its store.
//
// An outgoing folder's files are deleted once the server has taken them, and
// a sub-account name decides where received files land: a folder must be one
// the user owns outright, and a name must match the recipients the session
// compares it with (lower case).
#pragma once

#include <string>

#include <wx/string.h>

#include "filetransfer/FileTransferAccounts.h"

enum class FileTransferEntryProblem {
    None,
    MissingField,         // a required field is empty
    BadSubaccount,        // not ASCII letters and digits only
    FolderNotAbsolute,    // not a full path
    FolderMissing,        // no such folder
    FolderOverlapsSpool,  // is, holds or lies in the spool directory
    FolderOverlapsAppDir, // is, holds or lies in the application directory
    AddressHasBlank,      // the remote address would split the item header
};

// The editor's checks at OK, in this order: the sub-account name and the
// folder are always required, the remote address and the subject of an
// outgoing entry (direction 1) too; the name holds only ASCII letters and
// digits; the folder is an existing folder given by its full path and
// neither is, holds nor lies inside the spool or the application directory
// (links resolved); the remote address of an outgoing entry holds no blank.
FileTransferEntryProblem CheckFileTransferEntry(const wxString& subaccount, const wxString& folder,
                                                int direction, const wxString& email, const wxString& subject);

// The text the editor shows for a problem (empty for None).
wxString FileTransferEntryMessage(FileTransferEntryProblem problem, const wxString& folder);

// What the list dialog tells when the store it read to change was damaged
// (empty when it was read whole): why, and where its bytes are kept, or why
// they could not be kept, in which case the entries cannot be changed.
wxString FileTransferDamageText(const CFileTransferAccounts& store);

// A sub-account name as it is stored: ASCII letters in lower case, the form
// in which the session compares recipients.
wxString StoredSubaccountName(const wxString& typed);

// Adds entry under its name in stored form. False, and the store unchanged,
// when an entry of that name (in any letter case) is stored already.
bool AddFileTransferEntry(CFileTransferAccounts& store, t_CFileTransferInfo entry);

// Replaces the entry stored under oldKey with entry, under the entry's name
// in stored form. False, and the store unchanged, when another entry holds
// that name in any letter case.
bool ReplaceFileTransferEntry(CFileTransferAccounts& store, const wxString& oldKey, t_CFileTransferInfo entry);

// The path less its trailing "/" (but "/" itself).
std::string WithoutTrailingSlashes(std::string dir);
// Paths as the file system resolves them (links, ".", ".."), so that two
// spellings of one folder compare equal; the text less its trailing
// separators when it cannot be resolved.
std::string ResolvedFolder(const std::string& folder);
// True when inner is outer or lies below it (both resolved forms).
bool IsSameOrBelow(const std::string& inner, const std::string& outer);
