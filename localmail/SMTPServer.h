// The listener of the local SMTP server: one detached thread that accepts
// connections on [Mail] smtpport and starts one detached conversation thread
// per connection. Everything is logged to the server's own log in the spool.
#pragma once

#include "localmail/MailListener.h"

class CSMTPServer : public CMailListener {
public:
    // Stores the mail-server ini file and starts the listener at once.
    explicit CSMTPServer(const wxFileName& iniFile);
    ~CSMTPServer() override;

    // The listener (runs on this thread): 0 after an orderly stop, -1 when
    // the log cannot be created, -2 socket, -3 bind, -4 listen failure. The
    // log is closed when it returns.
    int MTSSmtp(const wxFileName& iniFile);

protected:
    int RunListener(const wxFileName& iniFile) override { return MTSSmtp(iniFile); }
};

// One conversation (doSMTP) on an accepted socket. The thread owns the
// socket cell and frees it when the conversation ends.
class CSpawnSMTPThread : public CMailConversationThread {
public:
    explicit CSpawnSMTPThread(int* cell);
};

// Starts the conversation thread for an accepted socket; on failure the
// client is told and the connection closed.
void spawnSMTP(int* cell);

// How many conversation threads exist just now; a thread counts until it
// has wholly ended, the toolkit's clean-up after it included.
int ActiveSMTPConversations();
