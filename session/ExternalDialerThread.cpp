/*
 * Wraps a gateway connection in a detached idle thread: DialUp connects and logs in with the
 * stored identity, HangUp sends the goodbye, and both turn any failure into an error text instead
 * of letting an exception escape.
 */
#include "session/ExternalDialerThread.h"

#include <wx/log.h>

namespace {

// Copies the exception's text into a 4096-byte buffer, then deletes the exception, which is thrown
// as a pointer and owned by whoever catches it.
std::string MessageOf(CBlockingSocketException* e) {
    char message[4096];
    e->GetErrorMessage(message, sizeof message);
    e->Delete();
    return message;
}

} // namespace

CExternalDialerThread::CExternalDialerThread() : CIPGlue(nullptr, false), wxThread(wxTHREAD_DETACHED) {
    // Entry is this class's own from here on, so the thread may start now.
    if (Run() != wxTHREAD_NO_ERROR)
        wxLogError("Cannot start the thread that holds the gateway link.");
}

CExternalDialerThread::~CExternalDialerThread() = default;

bool CExternalDialerThread::DialUp(std::string& error) {
    try {
        InitConnection();
        if (Login(Settings().username, Settings().password, Settings().type))
            return true;
        error = ReplyLine();
        return false;
    } catch (CBlockingSocketException* e) {
        error = MessageOf(e);
    } catch (...) {
        error = "Unknown error.";
    }
    return false;
}

bool CExternalDialerThread::HangUp(std::string& error) {
    try {
        Bye();
        return true;
    } catch (CBlockingSocketException* e) {
        error = MessageOf(e);
    } catch (...) {
        error = "Unknown error.";
    }
    return false;
}

bool CExternalDialerThread::isNetworkUp() {
    return CIPGlue::IsNetworkUp();
}

wxThread::ExitCode CExternalDialerThread::Entry() {
    // Polling TestDestroy every 250 ms lets a deletion end the thread within about that time.
    while (!TestDestroy())
        wxThread::Sleep(250);
    return static_cast<ExitCode>(nullptr);
}
