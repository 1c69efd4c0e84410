// The listener of the local POP3 server: one detached thread that accepts
// connections on [Mail] pop3port and starts one detached conversation thread
// per connection. Everything is logged to the server's own log in the spool.
#pragma once

#include "localmail/MailListener.h"

class CPop3Server : public CMailListener {
public:
    // Stores the mail-server ini file and starts the listener at once.
    explicit CPop3Server(const wxFileName& iniFile);
    ~CPop3Server() override;

    // The listener (runs on this thread): 0 after an orderly stop, -1 when
    // the log cannot be created, -2 socket, -3 bind, -4 listen failure.
    int MTSPop3(const wxFileName& iniFile);

protected:
    int RunListener(const wxFileName& iniFile) override { return MTSPop3(iniFile); }
};

// One conversation (doPOP) on an accepted socket. The thread owns the socket
// cell and frees it when the conversation ends.
class CSpawnPOPThread : public CMailConversationThread {
public:
    explicit CSpawnPOPThread(int* cell);
};

// Starts the conversation thread for an accepted socket; on failure the
// client is told and the connection closed.
void spawnPOP(int* cell);

// POP3 conversation threads still running (for an orderly exit and tests).
int ActivePOP3Conversations();
