// The outgoing size filter: mail over [MailFilter] outcutoffsize Kb stays off
// the link. An oversized queued mail goes out only when one of its recipients
// is a "+bigmail@" address; otherwise its sender gets a rejection notice with
// the mail attached in a local mailbox, and the mail leaves the queue. The
// notice never leaves the computer.
//
// A queued mail is removed only after its notice lies durably in a mailbox;
// when the notice cannot be written or delivered, the mail is passed on as if
// it were small enough, so that nothing is ever lost.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include <wx/string.h>

#include "common/MailTools.h"

// What the filter needs of the local mail service to hand a notice to a local
// user. Names are bytes.
class IRejectionMailboxes {
public:
    virtual ~IRejectionMailboxes() = default;
    // A key of the sub-account store ("identity+short").
    virtual bool isSubAccount(const std::string& key) = 0;
    // A user listed in the users file (case-sensitive).
    virtual bool isValidUserName(const std::string& name) = 0;
    // The alias file's target for name, "" when there is none.
    virtual std::string GetAliasName(const std::string& name) = 0;
    // Copies the file into the user's mailbox under its own name, durably and
    // without replacing anything; false (logged) when the copy is not there.
    virtual bool CopyToUserSpool(const std::string& user, const std::string& path) = 0;
};

// The mailboxes of this installation: the users file and the alias file that
// the mail-server ini names ([All] Users, [Agent] Alias), the sub-account
// store, and mailbox directories below the spool directory, the local SMTP
// server's mail root.
class CSpoolMailboxes : public IRejectionMailboxes {
public:
    bool isSubAccount(const std::string& key) override;
    bool isValidUserName(const std::string& name) override;
    std::string GetAliasName(const std::string& name) override;
    bool CopyToUserSpool(const std::string& user, const std::string& path) override;
};

class COutFilter : public CMailTools {
public:
    // Notices go to the spool's mailboxes.
    COutFilter();
    // Notices go through mailboxes, which must outlive the filter.
    explicit COutFilter(IRejectionMailboxes& mailboxes);
    ~COutFilter() override;

    // True: send the queued mail at path. False: do not send it; it has been
    // replaced by a notice in its sender's mailbox and removed.
    bool Filter(const wxString& path) { return SizeFilter(path); }
    bool SizeFilter(const wxString& path);

    // Session-engine operations that have no meaning for the filter.
    virtual void SendFiles() {}
    virtual void BuildReadFileList() {}
    virtual void GetMail() {}

    // The limit in bytes: the text read as a decimal number the way atoi
    // reads it (blanks and a sign first, up to the first other character, no
    // digits = 0), times 1024, in 64 bits.
    static int64_t CutoffBytes(const std::string& outcutoffsize);

    // The clock of notice file names (nullptr: the real clock).
    static void SetClockForTesting(time_t (*clock)());

    static constexpr const char* kBoundarySuffix = "/Orvel-Wireless-Gateway";

protected:
    // The queued file's length in bytes, -1 when it cannot be opened.
    virtual int64_t QueuedFileLength(const std::string& path);

private:
    std::unique_ptr<IRejectionMailboxes> own_;
    IRejectionMailboxes* mailboxes_;
};
