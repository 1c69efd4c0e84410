// The session engine: one connection to the gateway server over which a mail
// session runs its send phase (the outgoing queue, uploaded under the main
// identity) and its receive phase (one login per local identity, whose mail
// is fetched and delivered into the local mailboxes).
//
// How mail travels on the wire is left to the protocol engines (CMailPro, the
// compressed block-restart protocol, and CMailRegular, the per-file
// protocol) through three virtual operations. This class holds what both
// share: the two phases, the transfer of one file in either direction with
// progress events and cancellation, the resume question, the send list, the
// purge of restart files, the checksum, local delivery of received mail and
// the usage logs.
//
// Mail, queue files and protocol lines are bytes (std::string); paths are
// byte strings too.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include <wx/event.h>
#include <wx/string.h>

#include "common/Maps.h"
#include "common/MailTools.h"
#include "common/RegistryBase.h"
#include "common/SubAccounts.h"
#include "session/IPGlue.h"

// One entry of the read list: a received mail's name and size, as text.
class CReadFileInfo {
public:
    CReadFileInfo() = default;
    CReadFileInfo(std::string n, std::string s) : name(std::move(n)), size(std::move(s)) {}
    std::string name;
    std::string size;
};
using ArrayOfCReadFileInfo = std::vector<CReadFileInfo>;

// The questions a session asks the user from its worker thread. The program
// answers them on the GUI thread (the worker waits); without one installed
// the engine uses the default below.
class ISessionQuestions {
public:
    virtual ~ISessionQuestions() = default;
    // "A previous %s transfer has been detected. ..." (caption "Confirm",
    // Yes and No); send: an upload, else a download. True: resume.
    virtual bool AskResume(bool send, const wxString& question) = 0;
    // The purge question of the Tools menu; true: purge.
    virtual bool ConfirmPurge(const wxString& question) = 0;
};

// Without a user to ask: resume (the bytes the server holds are never paid
// for twice), and never purge.
class CDefaultSessionQuestions : public ISessionQuestions {
public:
    bool AskResume(bool, const wxString&) override { return true; }
    bool ConfirmPurge(const wxString&) override { return false; }
};

// The process-wide questions; nullptr restores the default. The object must
// outlive every engine that may ask.
void SetSessionQuestions(ISessionQuestions* questions);
ISessionQuestions& SessionQuestions();

// Texts the engine shows or logs.
inline constexpr const char* kInvalidLoginHint =
    "An \"invalid login\" error usually occurs when either you have entered improper login information in the "
    "settings or your account has expired.  Please verify your account info by going to the Options->Settings menu "
    "and confirming your username and password.  Contact your provider should you continue to have problems.";
inline constexpr const char* kResumeQuestion =
    "A previous %s transfer has been detected. Click \"Yes\" to resume and \"No\" to start fresh.";
inline constexpr const char* kPurgeQuestion =
    "You are about to remove the restart files and all pending mail in the Outbox.\r\nPurging these files should "
    "fix any problems caused by mistakenly trying to send/receive huge files.\r\nYou might also try purging files on "
    "the server using the Filters->Configure menu should you continue to have problems.\r\n\r\nContinue purging the "
    "restart files?";
inline constexpr const char* kCanceledByUser = "Transfer canceled by user.";

// Progress events posted to the main window: percent 0-100 as the value.
inline constexpr int kSendProgressEvent = 60101;
inline constexpr int kReceiveProgressEvent = 60102;

class CMail : public CIPGlue, private CMailTools, public CRegistryBase {
public:
    // frame: the main window's handler that receives the progress events
    // (nullptr: none are posted). truncateLog: empty the transaction log.
    CMail(wxEvtHandler* frame, bool truncateLog);
    // Trims usage.csv and connection.csv, then releases the connection.
    ~CMail() override;

    // --- The wire protocol --------------------------------------------------
    // Uploads what is to be sent (after the main identity's login) and
    // removes what the server took.
    virtual void SendFiles() = 0;
    // Fetches the current identity's mail and fills the read list.
    virtual void BuildReadFileList() = 0;
    // Makes one file per received mail and delivers it.
    virtual void GetMail() = 0;

    // --- The session --------------------------------------------------------
    // Sets the cancel flag; any thread, any time. It stays set.
    void Shutdown() { m_bCancel = true; }
    bool IsCanceled() const { return m_bCancel; }
    // Dial when needed, then TCP.
    void Connect() { InitConnection(); }
    // TCP only (the reader engine of concurrent mode).
    void ConnectFast() { InitConnectionFast(); }
    // "BYE".
    void Disconnect() { Bye(); }
    void SendMail();
    void ReceiveMail();

    // One whole session on the calling thread, as the session thread runs
    // it without a reader thread: "Opening connection to %s", connect, the
    // send and the receive phase, "BYE", the hang-up rule, "Finished." and
    // the connection.csv line. Failures are logged as the session thread
    // logs them. keepLinkUp: a held link needs the link (no hang-up). True
    // when the session succeeded (the completion code 70102), false when it
    // ended by an exception (70106).
    bool RunSession(bool keepLinkUp = false);

    // --- Transfers ----------------------------------------------------------
    // Sends the file's bytes from offset in pieces that suit the link
    // (TransferPieces.h), with send progress; "Transfer canceled by user."
    // when cancelled.
    void SendFile(const std::string& path, int64_t offset);
    // Receives exactly count bytes and appends them to the file, with receive
    // progress; fails when the server closes the connection early. Every
    // byte received is in the file when this throws, so a later session can
    // resume from the file's size.
    void GetFile(const std::string& path, int64_t count);
    // The resume question; true means resume.
    bool RestartTransfer(bool send);

    // Every "*.Mail" below the outgoing queue that the outgoing size filter
    // accepts; returns the count.
    int BuildSendFileList();
    // The Tools purge: with the user's consent, deletes every file with a dot
    // in its name below the outgoing queue and below the restart directory.
    void PurgeRestartFiles();

    // The System V checksum (sum -s) of a file and its length.
    static bool csum2(const std::string& path, unsigned& checksum, uint64_t& count);
    // The file's length; -1 when it cannot be opened.
    static int64_t GetSize(const std::string& path);
    void SendStatusBar(int percent);
    void ReceiveStatusBar(int percent);
    static int CharFindLeft(const std::string& text, char c, int position);
    static int CharFindRight(const std::string& text, char c, int position);
    // The local date and time now as "\"%d-%m-%Y\",\"%H:%M:%S\"".
    static std::string GetCurFmtTime();

    // --- Delivery and usage logs ---------------------------------------------
    // The BigMail list update (entries older than 30 days go, the mail's
    // announcements come in) and the tracking report of one received mail.
    void BigMailHook(const std::string& path);
    // Delivers a received mail to every addressed local user (to the
    // identity when none is addressed). True when every copy was made.
    bool DoLocalDelivery(const std::string& path, const std::string& identity, const std::string& name);
    // One copy into the mailbox of user, or the hand-off to a file-transfer
    // folder. True when the mail is where it belongs.
    bool Deliver(const std::string& path, const std::string& user, const std::string& name);
    // The local recipients of a received mail (local part -> domain).
    void ParseMailHeader(const std::string& path, const std::string& identity, CMapStringToString& map);
    // The user's mailbox directory ending in "/", made when missing; "" when
    // no mailbox can be made for the name.
    std::string GetUserDir(const std::string& user);
    void LogSndAccounting(const std::string& path);
    void LogRcvAccounting(const std::string& user, const std::string& path);
    void WriteAccLog(bool receive, const std::string& column4, const std::string& column5, int64_t size,
                     const std::string& subject);
    void WriteConLog();
    void CleanUpAccLog();
    void CleanUpConLog();

    // The questions this engine asks (nullptr: the process-wide ones).
    void SetQuestions(ISessionQuestions* questions) { m_pQuestions = questions; }

    // State the protocols and tests read.
    const std::string& Identity() const { return m_strIdentity; }
    const std::string& TmpDir() const { return m_strTmpDir; }
    const std::string& OutBoxDir() const { return m_strOutDir; }
    const std::vector<std::string>& SendList() const { return m_SendList; }
    const ArrayOfCReadFileInfo& ReadList() const { return m_ReadList; }
    int64_t PendingDownload() const { return m_nPendingDownload; }
    int64_t UploadRestartOffset() const { return m_nUploadOffset; }

    // The usage logs' locks, one per process.
    static std::mutex OrvelAcc;
    static std::mutex OrvelCon;

protected:
    // Called at the start of each identity's receive step, before its login:
    // a protocol finishes the delivery of mail it received in an earlier
    // session (and acknowledged) but could not deliver then. False while such
    // mail is still waiting, so no new download may replace it.
    virtual bool DeliverHeldMail() { return true; }
    // Called whenever the server has answered a login on this connection.
    virtual void OnServerAnswered() {}

    // While set, mailbox copies are written without a flush of their own;
    // SyncDeliveries then makes all of them durable at once. The caller must
    // keep what it delivered until SyncDeliveries returned true.
    void DeferDeliverySync(bool defer) { m_bDeferSync = defer; }
    // While set (and deliveries are deferred), the last copy of a received
    // mail may take the file itself: the caller's file is a scratch copy.
    void MoveDeliveredSource(bool move) { m_bMoveSource = move; }
    bool SyncDeliveries();
    // Drops BigMail entries older than 30 days from the list, under its lock.
    void PurgeBigMailList();

    // Logs through the transaction log.
    void LogF(const char* format, ...) __attribute__((format(printf, 2, 3)));

    int64_t m_nPendingDownload = 0; // first number of the last login status line
    int64_t m_nUploadOffset = 0;    // second number of the last login status line
    std::atomic<bool> m_bCancel{false};
    wxEvtHandler* m_pFrame;
    std::string m_strTmpDir;   // restart directory, ending in "/"
    std::string m_strOutDir;   // outgoing queue, ending in "/"
    std::string m_strSpoolDir; // ending in "/"
    std::string m_strIdentity;
    ArrayOfCReadFileInfo m_ReadList;
    std::vector<std::string> m_SendList;
    CSubAccounts m_SubAccounts;
    time_t m_tStart;

private:
    void RefusedLogin();
    bool DeliverCopy(const std::string& path, const std::string& user, const std::string& name, bool mayMove);
    void PostProgress(int id, int percent, int& last);

    ISessionQuestions* m_pQuestions = nullptr;
    bool m_bDeferSync = false;
    bool m_bMoveSource = false;
    int m_nLastSendPercent = -1;
    int m_nLastReceivePercent = -1;
};
