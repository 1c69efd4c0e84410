// The sub-account store: one provider identity serves several people, each a
// sub-account "identity+short" with a POP3 password of its own and a mailbox
// directory below the identity's. The store is the map from sub-account key to
// password kept in xsubacc.dat in the spool directory; every user builds its
// own instance, reads it, works on the map and lets it go.
//
// The store also decides where mailbox directories lie (for identities and
// sub-accounts alike), names the mail files written into them and writes the
// welcome and broadcast mails of the sub-account dialog straight into
// mailboxes.
//
// Names, keys and passwords are bytes (8-bit text, as the POP3 protocol and
// the store file carry them); outside file paths chosen by the user are
// wxString.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

#include <wx/filename.h>
#include <wx/string.h>

#include "common/ArchiveFile.h"
#include "common/Maps.h"

// What an import from a CSV file did. Lines are numbered from 1.
struct SubAccountImportResult {
    struct SkippedLine {
        size_t line = 0;
        // Why the line was passed over, a name quoted as it stands in the
        // file (NameTextFromFile); never holds the password.
        wxString reason;
    };
    bool opened = false; // the file could be opened and read
    size_t added = 0;    // sub-accounts added to the store
    std::vector<SkippedLine> skipped;
    size_t stoppedAtLine = 0; // 0 when every line was read; else the line that stopped the import
    std::string stopReason;   // why the import stopped early (or could not start)
};

class CSubAccounts {
public:
    CSubAccounts() = default;
    virtual ~CSubAccounts() = default;

    // Replaces the map with the contents of xsubacc.dat; true when the file was
    // read whole. Entries whose key is not made of plain names are refused:
    // never used for a login or a mailbox, but kept, and written back with
    // the map. A file that is there but could not be read whole (unreadable,
    // cut short, damaged) leaves the store damaged: the map then holds only
    // part of what the file holds. keepAside is for a reader that will write
    // the store (the dialogs): a damaged file's bytes are then kept aside at
    // once (File().KeptAs()), so that Write may replace it with what could be
    // read and the changes. The local servers read at every login and only
    // look up: they keep nothing, and the damage is logged once.
    bool Read(bool keepAside = false);
    bool IsDamaged() const { return m_file.IsDamaged(); }
    // False only for a damaged store whose bytes are not kept aside: Write
    // would lose the part that could not be read, so it refuses.
    bool IsWritable() const { return !m_file.IsDamaged() || !m_file.KeptAs().empty(); }
    // What the last Read found: why the file is damaged, where its bytes are
    // kept, why they could not be.
    const CArchiveFile& File() const { return m_file; }
    // The entries Read refused, key -> password.
    const CMapStringToString& RefusedEntries() const { return m_refused; }
    // Replaces xsubacc.dat (mode 0600) with the map and the refused entries,
    // durably; false when any part of the write failed, in which case the old
    // file is left as it was. A damaged store is written only once its bytes
    // are kept aside (IsWritable).
    bool Write();

    // Stores identity+short (lower case) -> password when that key holds no
    // password yet. False, and the map unchanged, when it does, or when the
    // identity or the short name is not acceptable (IsValidIdentity,
    // IsValidShortName).
    bool Add(const std::string& identity, const std::string& shortName, const std::string& password);
    // Removes the key formed from identity and short name; true when it was there.
    bool DeleteUser(const std::string& identity, const std::string& shortName);
    // Removes every sub-account of identity (IsSubAccountOf).
    void DellAllUsers(const std::string& identity);
    // Removes the sub-accounts of a primary user that is being deleted: every
    // entry whose identity part is user in any letter case (HasPrimaryUser).
    void DellPrimaryUser(const std::string& user);

    // Lookups take the key exactly as given (no case folding); an entry with
    // an empty password counts as absent.
    bool isValidUser(const std::string& key) const;
    bool Lookup(const std::string& key, std::string& password) const;

    // Short name -> password of every sub-account of identity (IsSubAccountOf).
    void GetMap(const std::string& identity, CMapStringToString& out) const;
    // Whether key is a sub-account of identity: its part before the first
    // "+" is identity, ASCII letters matched in either case, as the store
    // keys sub-accounts in lower case (MakeRealUser) while the passwords
    // file and the settings keep the spelling they were given.
    static bool IsSubAccountOf(const std::string& key, const std::string& identity);

    // Drops every entry whose key has no "+", an empty identity part, or an
    // identity part that is not a user of the passwords file (HasPrimaryUser:
    // in either case). Only the map
    // changes. False, and nothing dropped, when the user list could not be
    // read (CInit::ReadUserNames): a lost passwords file must not take every
    // sub-account with it. No store that is written afterwards may be purged
    // so: a user missing from the passwords file may be missing only through
    // damage to it, and its sub-accounts must come back with it.
    bool ZapInvalidIdents();
    void ZapInvalidIdents(const std::vector<std::string>& userNames);
    // ZapInvalidIdents, then the number of entries left.
    size_t GetNumAccounts();

    // Whether userNames holds the identity part of key, ignoring letter case
    // as the passwords file matches names. A sub-account is served only
    // while its primary user is a user; it stays in the store meanwhile.
    static bool HasPrimaryUser(const std::string& key, const std::vector<std::string>& userNames);

    // The mailbox directory of a user or sub-account key below base, each
    // missing level made. A name whose levels are not plain names gives an
    // empty result (nothing is made): callers must not build a path from it.
    static wxFileName GetUserDir(const wxFileName& base, const std::string& name);
    // The same as text ending in "/", or "" when refused.
    static std::string GetUserDir(const std::string& base, const std::string& name);

    // The path of xsubacc.dat in the spool directory.
    static std::string GetSubAccFilePath();

    // A new mail file path "<dir>/%08X%03X%06X.Mail" (time, 0, process-wide
    // counter) not yet present in dir; "" for an empty dir. Creating the file
    // must still be exclusive: see WriteMailFile.
    static std::string MakeRandFileName(const std::string& dir);
    // Writes bytes into a new mail file of dir, durably and without ever
    // replacing a file; the path written goes to *writtenPath. False (logged)
    // when no file could be written.
    static bool WriteMailFile(const std::string& dir, const std::string& bytes,
                              std::string* writtenPath = nullptr);

    // identity + "+" + short name, lower case: the key and the POP3 login name.
    static std::string MakeRealUser(const std::string& identity, const std::string& shortName);

    // A short name that may become a key and a mailbox directory: one plain
    // file name without "@" or "..".
    static bool IsValidShortName(const std::string& shortName);
    // An identity that may be the first part of a key: a plain file name
    // without "+" or "@".
    static bool IsValidIdentity(const std::string& identity);
    // Why a new sub-account cannot be made from these values ("" when it can):
    // the short name, lower-cased, must pass CheckNewUserName and the
    // password, as text, CheckTypedPassword (common/AccountRule.h), as in the
    // entry dialog.
    static std::string CheckNewSubAccount(const std::string& shortName, const wxString& password);

    // Adds the sub-accounts of identity listed in a CSV file (short name,
    // comma, password; optional double quotes; spaces and quotes removed;
    // further columns ignored; a leading UTF-8 byte-order mark skipped; short
    // names and passwords in UTF-8 stored as typed ones). Only a regular file of
    // at most 1 MiB is read. Lines that cannot give a sub-account are
    // skipped and listed (and logged); a line naming an existing sub-account
    // stops the import. True when every line was read; false when the file
    // cannot be read or the import stopped early.
    bool ImportFromCSV(const std::string& identity, const wxString& path,
                       SubAccountImportResult* result = nullptr);

    // Writes one mail straight into the mailbox of name (a short name of
    // identity, or a whole key when it holds "+"). False (logged) when nothing
    // was written.
    bool WriteMsg(const std::string& identity, const std::string& domain, const std::string& name,
                  const std::string& subject, const std::string& body);
    // WriteMsg with the lines of a text file as the body, each followed by LF.
    // False without a message for an empty path; logged, with the reason in
    // *unreadBecause, when the file cannot be read or is not a regular file
    // of at most 1 MiB.
    bool WriteMsgFromFile(const std::string& identity, const std::string& domain, const std::string& name,
                          const std::string& subject, const wxString& path, std::string* unreadBecause = nullptr);
    // WriteMsg to every sub-account of identity in the store
    // (IsSubAccountOf); true when every copy was written.
    bool BroadcastMsg(const std::string& identity, const std::string& domain, const std::string& subject,
                      const std::string& body);

    // The text of a local mail file as WriteMsg writes it, at time `when`.
    // Each header is one line: line breaks in a value become blanks.
    static std::string FormatLocalMail(const std::string& identity, const std::string& domain,
                                       const std::string& recipient, const std::string& subject,
                                       const std::string& body, time_t when);

    // Test hooks: a fixed clock for file names and Date lines (nullptr for
    // the real one), and a fresh file-name counter.
    static void SetClockForTesting(time_t (*clock)());
    static void ResetFileCounterForTesting();

private:
    static time_t Now();

    CMapStringToString m_map;
    CMapStringToString m_refused;
    CArchiveFile m_file;
};
