// The listener that both local mail servers run: one detached thread that
// accepts connections on the server's port and starts one detached
// conversation thread per connection. The POP3 and SMTP servers differ only
// in their log, their reply texts and their conversation; those come in as
// a MailListenerParts.
#pragma once

#include <atomic>
#include <memory>

#include <wx/filename.h>
#include <wx/thread.h>

// The conversation threads of one server: counted from the moment one is
// started until it has wholly ended, the toolkit's clean-up after it
// included, so that an exit can wait for them.
class MailConversations {
public:
    int Active() const { return active_.load(); }
    void Enter() { ++active_; }
    void Leave() { --active_; }

private:
    std::atomic<int> active_{0};
};

// What makes a listener one server's own.
struct MailListenerParts {
    const char* tag;      // "POP" or "SMTP": the start of each log line ("POP: ...")
    const char* protocol; // "POP3" or "SMTP": "Servicing %s on port %u.."
    bool noDelay;         // replies go out at once, never waiting for an acknowledgement
    void (*log)(const char* format, ...);
    // Tells the client that the server cannot take it ("busy",
    // "memory error,") and closes the connection.
    void (*reject)(int sock, const char* what);
    // A new, not yet created conversation thread for the socket cell.
    wxThread* (*makeThread)(int* cell);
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
    int* cell_;
    void (*converse_)(int*);
    MailConversations& conversations_;
};

// Starts the conversation thread for an accepted socket; on failure the
// client is told and the connection closed.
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
    // Binds port on all interfaces, listens and accepts until stopped,
    // handing every connection to a conversation thread. 0 after an orderly
    // stop, -2 socket, -3 bind, -4 listen failure; each is logged.
    int Listen(unsigned port, const MailListenerParts& parts);

    ExitCode Entry() override;
    void OnExit() override;
    bool TestDestroy() override;

private:
    std::shared_ptr<Control> control_;
    wxFileName iniFile_;
    const char* name_;
};
