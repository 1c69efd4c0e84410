// File transfer by mail: the bindings of local folders to sub-addresses of
// the gateway account ("identity+subaccount@domain"), kept in xfile.dat in
// the spool directory.
//
// An outgoing entry (direction 1) sends the files of its folder with the next
// upload; an incoming entry (direction 0) receives the attachments of mail
// addressed to its sub-address into its folder. Every user builds its own
// store, asks its question and lets it go: the queries that say so re-read
// the file, so a change saved by the list dialog reaches the session and the
// outbox monitor without any notification.
//
// Texts are wxString carrying 8-bit text as Latin-1 (common/Latin1.h), as the
// archive stores them; a folder's full path is the folder's bytes that way.
#pragma once

#include <map>
#include <string>

#include <wx/arrstr.h>
#include <wx/filename.h>
#include <wx/string.h>

#include "common/ArchiveFile.h"

struct t_CFileTransferInfo {
    wxString subaccount; // short name of the sub-address, the entry's key
    wxFileName path;     // the bound folder; its full path is what counts
    wxString filemask;   // wildcard of the files an outgoing folder sends; "" = all
    wxString email;      // recipient of an outgoing entry's files
    wxString subject;    // subject of an outgoing entry's files
    int direction = 0;   // 0 incoming, 1 outgoing; nothing else is outgoing
    bool startImmediately = false;
};

// Keyed by subaccount, compared byte for byte. Ordered, so that "the first
// matching entry" and the file's entry order are the same on every run.
using CMapStringToFileInfo = std::map<wxString, t_CFileTransferInfo>;
// The outgoing entries under 0, 1, 2 ... without gaps.
using CMapLongToFileInfo = std::map<long, t_CFileTransferInfo>;

class CFileTransferAccounts {
public:
    static constexpr int kIncoming = 0;
    static constexpr int kOutgoing = 1;

    CFileTransferAccounts() = default;
    virtual ~CFileTransferAccounts() = default;

    // Replaces the map with the entries of xfile.dat. False when the file is
    // missing or cannot be opened (the map is then empty). A damaged file
    // keeps the entries read whole before the damage and gives true. A file
    // that is there but could not be read whole (unreadable, cut short, an
    // item of another kind, bytes after its last entry) leaves the store
    // damaged; it is logged once, and again only when the file changes, however
    // often it is read.
    // keepAside: this store is read to be written (the list dialog), so a
    // damaged file's bytes are kept aside at once (KeptAs) and Write may then
    // replace the file with what could be read. The readers that only ask
    // questions (the outbox monitor every second, the session per mail) never
    // write the file and leave it as it is.
    bool Read(bool keepAside = false);
    bool IsDamaged() const { return m_file.IsDamaged(); }
    // Of a damaged file: why; where its bytes are kept ("" while they are
    // not); why they could not be kept ("" unless keeping them failed).
    const std::string& Problem() const { return m_file.Problem(); }
    const std::string& KeptAs() const { return m_file.KeptAs(); }
    const std::string& KeepFailure() const { return m_file.KeepFailure(); }
    // Replaces xfile.dat with the whole map, durably: on failure (logged) the
    // old file stays as it was and the result is false. A damaged file is
    // written over only once its bytes are kept aside: the entries that could
    // not be read live on in that copy.
    bool Write();

    // Stores a copy under entry.subaccount unless that key is taken.
    bool Add(const t_CFileTransferInfo& entry);
    bool Delete(const wxString& subaccount);
    void DeleteAll();
    // A copy of the entry, or an empty entry when there is none.
    t_CFileTransferInfo LookUp(const wxString& subaccount) const;
    void GetMap(CMapStringToFileInfo& out) const;

    // Re-reads the file; the outgoing entries under 0..n-1, and in the same
    // order their folders' full paths and file masks (both lists emptied first).
    CMapLongToFileInfo GetOutputPaths(wxArrayString& folders, wxArrayString& masks);
    CMapLongToFileInfo GetOutputPaths();

    // Re-reads the file; true when an outgoing folder holds, directly in it,
    // a file that matches its mask.
    bool isFilesToTransfer();

    // Without re-reading: the start-at-once flag of the first entry bound to
    // exactly this folder, false when there is none.
    bool isXferImmediately(const wxString& folder) const;

    // Re-reads the file; the folder (as a directory name) that receives the
    // attachments of mail for the local recipient key "identity+subaccount":
    // the identity must be the main identity ([Gateway] username) and the
    // entry must be incoming. An identity's own mail, an outgoing entry's
    // sub-address, and an incoming folder that an outgoing entry would send
    // away (the same folder or one below it) give an empty name, so that
    // such mail takes ordinary mailbox delivery.
    wxFileName GetInputPath(const wxString& recipient);

    // "%s+%s@%s": [Gateway] username, subaccount, [Sat] domain.
    static wxString BuildFromAddress(const wxString& subaccount);

    // Unpacks the attachments of the mail file into folder with uudeview.
    // True only when uudeview succeeded and every file it decoded now lies in
    // folder under a plain name (an existing file is never replaced: the new
    // one gets ".1", ".2" ... appended). False otherwise; the caller then
    // delivers the mail as ordinary mail, so that no attachment is lost.
    static bool MimeUnpack(const wxString& mailFile, const wxString& folder);

    static wxFileName GetFileXferFilePath();

    // The mask rule of outgoing folders: the toolkit's wildcard matching, and
    // an empty mask matches every name. name is the file name's bytes.
    static bool MatchesMask(const wxString& mask, const std::string& name);
    // True when folder holds, directly in it, a file (hidden ones too, not
    // subfolders) whose name matches mask. A folder that cannot be listed
    // holds none.
    static bool FolderHoldsMatchingFile(const wxString& folder, const wxString& mask);

private:
    CMapStringToFileInfo m_map;
    CArchiveFile m_file;
};
