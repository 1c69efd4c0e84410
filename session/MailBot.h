// Requests to the provider's mail robot ("mailbot@" the configured mail
// domain) and the local BigMail list.
//
// A request is one short mail dropped into the outgoing queue; it leaves
// with the next mail session and the server's answer comes back later as
// ordinary mail. Request texts are bytes; every text that goes into a line
// of a request must be one line (no CR, LF or NUL), or nothing is queued.
//
// The BigMail list is xmailbot.dat in the spool directory, shared between
// the session threads (each received mail), the BigMail dialog and the
// filter dialog's purge requests. Every read-modify-write of the file runs
// under the class-wide lock mtxMailBot. Each user has its own CMailBot; the
// list in memory is private to it.
#pragma once

#include <ctime>
#include <string>

#include <wx/datetime.h>
#include <wx/thread.h>

#include "common/ArchiveFile.h"
#include "session/BigMail.h"

class CMailBot {
public:
    CMailBot() = default;
    // Releases mtxMailBot when this object still holds it, so a failure
    // between Lock and UnLock never leaves the list locked.
    virtual ~CMailBot();

    CMailBot(const CMailBot&) = delete;
    CMailBot& operator=(const CMailBot&) = delete;

    // ---- Requests. Each returns true when its mail was queued. ----

    // Subject: the id; body "retrieve" / "delete".
    bool Retrieve(const std::string& identity, const std::string& id);
    bool Delete(const std::string& identity, const std::string& id);
    // One request per distinct pair of id and user (the pair's to is the
    // identity). The pairs whose request was queued are appended to *queued:
    // prune exactly those, so that an entry leaves the list only when its
    // request will reach the server. True when every request was queued.
    bool Retrieve(const BigMailKeys& keys, BigMailKeys* queued = nullptr);
    bool Delete(const BigMailKeys& keys, BigMailKeys* queued = nullptr);

    // kb: a size in Kb as the user typed it.
    bool MoveToInbox(const std::string& identity, const std::string& kb);
    bool Size(const std::string& identity, const std::string& kb);
    bool PurgeInBox(const std::string& identity);
    // These three also drop from the list what the server will drop, once
    // their request is queued: PurgeBySize the identity's entries larger
    // than kb Kb, the other two all the identity's entries. True when the
    // request was queued and the list written; *queued tells a caller that
    // must not send a request twice whether the mail went into the queue.
    bool PurgeBySize(const std::string& identity, const std::string& kb, bool* queued = nullptr);
    bool PurgeBigMail(const std::string& identity, bool* queued = nullptr);
    bool SyncBigMail(const std::string& identity, bool* queued = nullptr);

    // enable false sends "sms off"; true "sms identity:type%number".
    // satType is "IR" or "GB".
    bool SMS(const std::string& identity, bool enable, const std::string& phone, const std::string& satType);

    // The account report for [Gateway] username: its number of sub-accounts,
    // scrambled. Queues nothing (and returns true) when there is none.
    bool CrewAcct();

    // A fleet track report from [Tracking] FleetName and FleetPassword. from
    // and to are moments as a date picker gives them (local midnight of the
    // picked day); each is written as its calendar day in UTC.
    bool GetTracks(const wxDateTime& from, const wxDateTime& to);

    // The scrambled form of text: each scrambled byte as "%02x" of the byte
    // taken as signed, joined by ":".
    static std::string Hash(const std::string& text);

    // Sets `header` to "To: mailbot@<[Sat] domain>\nFrom: <identity>@<the
    // provider's mail domain>"; false (logged) when either would break a line.
    bool FormatHeader(const std::string& identity);

    // ---- The BigMail list. ----

    // Take and release mtxMailBot. Lock fails (false) when this object
    // already holds it: the lock is not recursive.
    bool Lock();
    void UnLock();

    static std::string GetFilePath();

    // Empties bigMailList and loads it from the file; false when the file is
    // missing or damaged. The list must go on taking announcements, so a
    // damaged file's bytes are kept aside at once (one log line names the
    // copy) and the entries before the damage are used; Write then replaces
    // the file with them and what was added.
    bool Read();
    // Replaces the file with bigMailList (durably); false when not written,
    // and the old file stays. A damaged file whose bytes could not be kept
    // aside is never written over.
    bool Write();
    // What the Reads of this object found damaged, for a dialog to tell:
    // why, and where the damaged bytes are kept ("" when they could not be).
    struct ListDamage {
        bool seen = false;
        std::string problem;
        std::string keptAs;
    };
    const ListDamage& Damage() const { return m_damage; }
    // Read, then drop the entries older than 30 days. Writes nothing and
    // takes no lock: the caller holds it. False when Read failed (nothing is
    // dropped then).
    bool PurgeOldMail();
    // Appends one entry per "X-BigMail: " header line of a received mail;
    // true when at least one was added.
    bool Add(const std::string& mailPath);
    // Drops every entry with exactly this to and id.
    void Del(const std::string& to, const std::string& id);
    // Under the lock: Read, Del for each pair, Write.
    bool Prune(const BigMailKeys& keys);
    // A mail whose header has the field "X-Pos: report" goes to the track
    // report (decode, then Launch). False when that failed or the mail
    // cannot be opened; true otherwise.
    bool TrackingReport(const std::string& mailPath);

    // The session's hook for each received mail, before its delivery: under
    // the lock PurgeOldMail, Add and Write; then TrackingReport, whose result
    // it returns.
    bool BigMailHook(const std::string& mailPath);

    // Tests: the clock of new entries and of the 30-day limit (nullptr: the
    // real clock).
    static void SetClockForTesting(time_t (*clock)());

    std::string header;
    ArrayOfCBigMailObj bigMailList;

private:
    bool Queue(const char* what, const std::string& text);
    // Queue a request that removes entries, then remove them under the lock.
    template <class Drop> bool QueueAndDrop(const char* what, const std::string& text, bool* queued, Drop drop);

    bool m_locked = false;
    CArchiveFile m_file;
    ListDamage m_damage;
    static wxMutex mtxMailBot;
};
