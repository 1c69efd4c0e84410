// The listener of the local POP3 server: one detached thread that accepts
// connections on [Mail] pop3port and starts one detached conversation thread
// per connection. Everything is logged to the server's own log in the spool.
#pragma once

#include <memory>

#include <wx/filename.h>
#include <wx/thread.h>

class CPop3Server : public wxThread {
public:
    // Stores the mail-server ini file and starts the listener at once.
    explicit CPop3Server(const wxFileName& iniFile);
    ~CPop3Server() override;

    // Stops the listener: the accept it waits in is woken and the listening
    // socket is closed. Conversations that run go on to their end. Call at
    // most once; the object is gone afterwards. Returns wxTHREAD_NO_ERROR
    // when the listener ended within a few seconds.
    wxThreadError Shutdown();

    // The listener (runs on this thread): 0 after an orderly stop, -1 when
    // the log cannot be created, -2 socket, -3 bind, -4 listen failure.
    int MTSPop3(const wxFileName& iniFile);

    // For callers that need to know the service is up (tests, the test
    // server program): waits up to millis for the listener to be listening
    // (true) or to have failed (false). Valid until Shutdown.
    bool WaitUntilListening(int millis);
    // The port being served (0 before listening).
    int Port() const;
    // MTSPop3's result once it has returned, else 1.
    int Result() const;

    struct Control; // shared between the listener and Shutdown

protected:
    ExitCode Entry() override;
    void OnExit() override;
    bool TestDestroy() override;

private:
    std::shared_ptr<Control> control_;
    wxFileName iniFile_;
};

// One conversation on an accepted socket. The thread owns the socket cell
// and frees it when the conversation ends.
class CSpawnPOPThread : public wxThread {
public:
    explicit CSpawnPOPThread(int* cell);
    ~CSpawnPOPThread() override;

protected:
    ExitCode Entry() override;
    void OnExit() override;
    bool TestDestroy() override;

private:
    int* cell_;
};

// Starts the conversation thread for an accepted socket; on failure the
// client is told and the connection closed.
void spawnPOP(int* cell);

// POP3 conversation threads still running (for an orderly exit and tests).
int ActivePOP3Conversations();
