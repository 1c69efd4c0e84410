// The held link for outside programs: a gateway connection that dials when
// needed, logs in with the main identity and then only stays alive, holding
// the link, until the outside program asks for the hang-up. The main window
// drives it on the GUI thread (DialUp, isNetworkUp, HangUp) and ends it with
// the toolkit's thread deletion; being detached, the thread then destroys the
// object itself, and the connection's destruction hangs up by the rules.
#pragma once

#include <string>

#include <wx/thread.h>

#include "session/IPGlue.h"

class CExternalDialerThread : public CIPGlue, public wxThread {
public:
    // Builds the connection (no parent window, the transaction log appended
    // to) and starts the idle thread.
    CExternalDialerThread();
    ~CExternalDialerThread() override;

    // Brings the link up and logs in. On failure error says why: the
    // socket's message, the server's refusal line, or "Unknown error.".
    bool DialUp(std::string& error);
    // Says goodbye to the gateway server; the link goes down when the thread
    // is deleted.
    bool HangUp(std::string& error);
    // True while a program-started link exists.
    bool isNetworkUp();

protected:
    // Sleeps in 250 ms steps until the thread is asked to end.
    ExitCode Entry() override;
};
