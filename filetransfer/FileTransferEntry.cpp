/*
 * Decides on one file-transfer entry without any window. CheckFileTransferEntry runs the editor's
 * checks in a fixed order and returns the first that fails, and FileTransferEntryMessage turns
 * that result into text. Folder comparisons go through ResolvedFolder and IsSameOrBelow, so two
 * spellings of one folder compare equal, and overlap is tested in both directions.
 * StoredSubaccountName lowers names before adding or replacing, and NameTaken lowers every stored
 * key too, so names that differ only in letter case collide.
 */
#include "filetransfer/FileTransferEntry.h"

#include <cstdlib>
#include <sys/stat.h>

#include "common/AppServices.h"
#include "common/Latin1.h"

namespace {

bool IsAsciiLetterOrDigit(wxUniChar c) {
    // Only the ASCII ranges count, so a name with a letter such as "é" gives BadSubaccount.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Two folders overlap when one is the other or lies inside it.
bool Overlaps(const std::string& folder, const wxString& other) {
    // Only `other` is resolved here; the caller passes `folder` already resolved.
    const std::string resolved = ResolvedFolder(ToBytes(other));
    return IsSameOrBelow(folder, resolved) || IsSameOrBelow(resolved, folder);
}

// A name in any letter case that another entry than `except` holds.
bool NameTaken(const CFileTransferAccounts& store, const wxString& name, const wxString* except) {
    CMapStringToFileInfo entries;
    store.GetMap(entries);
    // Each key is lowered before the comparison, so a key stored as "Docs" still blocks "docs";
    // `name` arrives already lowered.
    for (const auto& [key, entry] : entries) {
        // Skipping the old key lets an entry be replaced under its own name, or under that name in
        // another letter case.
        if (except && key == *except)
            continue;
        if (StoredSubaccountName(key) == name)
            return true;
    }
    return false;
}

} // namespace

std::string WithoutTrailingSlashes(std::string dir) {
    // The size check keeps "/" itself: "///" becomes "/", and "/a//" becomes "/a".
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

std::string ResolvedFolder(const std::string& folder) {
    // realpath fails for a folder that does not exist or cannot be searched; the spelled text is
    // then compared as it stands.
    if (char* real = ::realpath(folder.c_str(), nullptr)) {
        std::string out(real);
        std::free(real);
        return out;
    }
    return WithoutTrailingSlashes(folder);
}

bool IsSameOrBelow(const std::string& inner, const std::string& outer) {
    if (outer.empty() || inner.empty())
        return false;
    if (inner == outer)
        return true;
    // The added separator keeps siblings with longer names apart: "/data/x" lies below "/data",
    // but "/database" does not, because it does not begin with "/data/". Every absolute path lies
    // below "/".
    const std::string prefix = outer == "/" ? outer : outer + "/";
    return inner.compare(0, prefix.size(), prefix) == 0;
}

FileTransferEntryProblem CheckFileTransferEntry(const wxString& subaccount, const wxString& folder,
                                                int direction, const wxString& email, const wxString& subject) {
    const bool outgoing = direction == CFileTransferAccounts::kOutgoing;
    // The first failing check decides the result: an outgoing entry with an empty address gives
    // MissingField before the folder is examined at all.
    if (subaccount.empty() || folder.empty() || (outgoing && (email.empty() || subject.empty())))
        return FileTransferEntryProblem::MissingField;
    for (wxUniChar c : subaccount) {
        if (!IsAsciiLetterOrDigit(c))
            return FileTransferEntryProblem::BadSubaccount;
    }
    const std::string path = ToBytes(folder);
    if (path[0] != '/')
        return FileTransferEntryProblem::FolderNotAbsolute;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return FileTransferEntryProblem::FolderMissing;
    const std::string resolved = ResolvedFolder(path);
    // Testing in both directions refuses a folder that holds the spool as well as one inside it.
    if (Overlaps(resolved, AppServices().GetSpoolDir()))
        return FileTransferEntryProblem::FolderOverlapsSpool;
    if (Overlaps(resolved, AppServices().GetAppDir()))
        return FileTransferEntryProblem::FolderOverlapsAppDir;
    if (outgoing && email.find_first_of(" \t") != wxString::npos)
        return FileTransferEntryProblem::AddressHasBlank;
    return FileTransferEntryProblem::None;
}

wxString FileTransferEntryMessage(FileTransferEntryProblem problem, const wxString& folder) {
    switch (problem) {
    case FileTransferEntryProblem::None:
        return wxString();
    case FileTransferEntryProblem::MissingField:
        return "All fields must have values";
    case FileTransferEntryProblem::BadSubaccount:
        return "The account name may hold only the letters A to Z and the digits 0 to 9";
    case FileTransferEntryProblem::FolderNotAbsolute:
        return "Give the folder's full path, beginning with \"/\"";
    case FileTransferEntryProblem::FolderMissing:
        return wxString::Format("The folder \"%s\" does not exist", folder);
    case FileTransferEntryProblem::FolderOverlapsSpool:
        return wxString::Format("The folder \"%s\" is, holds or lies in the mail spool \"%s\": choose a "
                                "folder of your own",
                                folder, AppServices().GetSpoolDir());
    case FileTransferEntryProblem::FolderOverlapsAppDir:
        return wxString::Format("The folder \"%s\" is, holds or lies in the application folder \"%s\": "
                                "choose a folder of your own",
                                folder, AppServices().GetAppDir());
    case FileTransferEntryProblem::AddressHasBlank:
        return "The remote e-mail address must not hold blanks";
    }
    // Reached only for a value outside the named enumerators, since each of them returns above.
    return wxString();
}

wxString FileTransferDamageText(const CFileTransferAccounts& store) {
    if (!store.IsDamaged())
        return wxString();
    const wxString path = CFileTransferAccounts::GetFileXferFilePath().GetFullPath();
    // An empty KeptAs means the damaged file's bytes were not kept aside, so Write will not
    // replace that file, and the text says the entries cannot be changed.
    if (store.KeptAs().empty())
        return wxString::Format("%s is damaged (%s). The entries read from it are shown, but they cannot be "
                                "changed: its bytes could not be kept aside (%s).",
                                path, FromBytes(store.Problem()), FromBytes(store.KeepFailure()));
    return wxString::Format("%s is damaged (%s). The entries read from it are shown; its bytes are kept as %s, "
                            "and OK writes the entries shown with your changes.",
                            path, FromBytes(store.Problem()), FromBytes(store.KeptAs()));
}

wxString StoredSubaccountName(const wxString& typed) {
    wxString out;
    out.reserve(typed.length());
    for (wxUniChar c : typed)
        out += (c >= 'A' && c <= 'Z') ? wxUniChar(c.GetValue() - 'A' + 'a') : c;
    return out;
}

bool AddFileTransferEntry(CFileTransferAccounts& store, t_CFileTransferInfo entry) {
    entry.subaccount = StoredSubaccountName(entry.subaccount);
    if (NameTaken(store, entry.subaccount, nullptr))
        return false;
    return store.Add(entry);
}

bool ReplaceFileTransferEntry(CFileTransferAccounts& store, const wxString& oldKey, t_CFileTransferInfo entry) {
    entry.subaccount = StoredSubaccountName(entry.subaccount);
    if (NameTaken(store, entry.subaccount, &oldKey))
        return false;
    // No other key reads as the new name, so the add cannot be refused.
    store.Delete(oldKey);
    return store.Add(entry);
}
