// The listener that both local mail servers run: one detached thread that
// accepts connections on the server's port and starts one detached
// conversation thread per connection. The POP3 and SMTP servers differ only
// in their log, their reply texts and their conversation; those come in as
// a MailListenerParts.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include <wx/filename.h>
#include <wx/thread.h>

// How many conversations one server holds at once, in all and with one
// peer; a connection beyond either gets the server's busy reply. Each holds
// a thread and a descriptor or two, and one peer must not take them all.
inline constexpr int kMaxConversations = 500;
inline constexpr int kMaxConversationsPerPeer = 250;

// The conversation threads of one server: counted from the moment one is
// started until it has wholly ended, the toolkit's clean-up after it
// included, so that an exit can wait for them; and counted per peer, for
// the bounds above.
class MailConversations {
public:
    int Active() const;
    // Takes a place for a conversation with peer; false (nothing taken) when
    // the server or that peer has as many as it may.
    bool TryEnter(const std::string& peer);
    void Leave(const std::string& peer);

private:
    mutable std::mutex mutex_;
    int active_ = 0;
    std::unordered_map<std::string, int> perPeer_;
};

class CMailConversationThread;

// What makes a listener one server's own.
struct MailListenerParts {
    const char* tag;      // "POP" or "SMTP": the start of each log line ("POP: ...")
    const char* protocol; // "POP3" or "SMTP": "Servicing %s on port %u.."
    bool noDelay;         // replies go out at once, never waiting for an acknowledgement
    void (*log)(const char* format, ...);
    // The reply to a client the server cannot take ("busy", "memory
    // error,"); the connection is closed after it.
    std::string (*rejectReply)(const char* what);
    // A new, not yet created conversation thread for the socket cell.
    CMailConversationThread* (*makeThread)(int* cell);
    MailConversations* conversations;
};

// One conversation on an accepted socket: runs converse on the socket cell,
// which it owns (converse frees it), and counts itself in conversations.
class CMailConversationThread : public wxThread {
public:
    ~CMailConversationThread() override;

protected:
    CMailConversationThread(int* cell, void (*converse)(int*), MailConversations& conversations);
    ExitCode Entry() override;
    void OnExit() override;
    bool TestDestroy() override;

private:
    friend void SpawnMailConversation(const MailListenerParts& parts, int* cell, const std::string& peer);

    int* cell_;
    void (*converse_)(int*);
    MailConversations& conversations_;
    std::string peer_;
};

// Starts the conversation thread for an accepted socket from peer (the
// peer's address text). When the bounds leave no place for it or the thread
// cannot be started, the client gets the busy reply and the connection is
// closed.
void SpawnMailConversation(const MailListenerParts& parts, int* cell, const std::string& peer);
// The same for a socket whose peer is not known yet.
void SpawnMailConversation(const MailListenerParts& parts, int* cell);

class CMailListener : public wxThread {
public:
    ~CMailListener() override;

    // Stops the listener: the accept it waits in is woken and the listening
    // socket is closed. Conversations that run go on to their end. Call at
    // most once; the object is gone afterwards. Returns wxTHREAD_NO_ERROR
    // when the listener ended within a few seconds.
    wxThreadError Shutdown();

    // For callers that need to know the service is up (tests, the test
    // server program): waits up to millis for the listener to be listening
    // (true) or to have failed (false). Valid until Shutdown.
    bool WaitUntilListening(int millis);
    // The port being served (0 before listening).
    int Port() const;
    // The listener's result once it has returned, else 1.
    int Result() const;

    struct Control; // shared between the listener and Shutdown

protected:
    // name: the server's name for the toolkit's log ("POP3", "SMTP").
    CMailListener(const wxFileName& iniFile, const char* name);
    // Creates and runs the thread; the derived constructor calls it last,
    // once the object is whole.
    void Start();
    // The server's listener, run on this thread: 0 after an orderly stop,
    // -1 when the log cannot be created, -2 socket, -3 bind, -4 listen
    // failure.
    virtual int RunListener(const wxFileName& iniFile) = 0;
    // Binds port on all interfaces, listens with the system's longest
    // accept queue and accepts until stopped. A peer other than this
    // computer and the trusted network ([SMTP] RelayNetAddr of the ini file,
    // the rule of isRelayOK) is closed at once; every other connection goes
    // to a conversation thread. 0 after an orderly stop, -2 socket, -3 bind,
    // -4 listen failure; each is logged.
    int Listen(unsigned port, const MailListenerParts& parts);

    ExitCode Entry() override;
    void OnExit() override;
    bool TestDestroy() override;

private:
    std::shared_ptr<Control> control_;
    wxFileName iniFile_;
    const char* name_;
};
