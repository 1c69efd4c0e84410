// The engine's one way up to the application: the four paths, the main
// window's services and the sink for worker events. OrvelApp implements it in
// the program; tests install a fake. Engine code never includes a GUI header.
#pragma once

#include <string>
#include <vector>

#include <wx/event.h>
#include <wx/string.h>

class IAppServices {
public:
    virtual ~IAppServices() = default;

    // Directories end with a path separator.
    virtual wxString GetAppDir() const = 0;
    virtual wxString GetSpoolDir() const = 0;
    virtual wxString GetPeersDir() const = 0;
    // Full path of the mail-server ini file ("Orvel.Ini" in the spool).
    virtual wxString GetIniPath() const = 0;

    // The main window's event handler, or nullptr when there is none
    // (settings-only mode, or before the window exists).
    virtual wxEvtHandler* GetEventSink() = 0;
    // The application object's own handler (show/hide/exit commands).
    virtual wxEvtHandler* GetAppSink() = 0;

    virtual bool isExternalDialerRunning() = 0;
    virtual void BroadcastUDPStatus(int status) = 0;

    // A modal message box ("Message" caption) shown on the GUI thread. From a
    // worker thread the call returns at once; the box appears later.
    virtual void ShowMessage(const wxString& text, const wxString& caption) = 0;
    // The same box with the error icon.
    virtual void ShowError(const wxString& text, const wxString& caption) { ShowMessage(text, caption); }

    // Starts a program on the GUI thread on behalf of any thread and waits for
    // the result: the process id, or 0 when it could not be started. The
    // child runs in workDir when it is not empty.
    virtual long DoGUIwxExecute(const std::vector<std::string>& argv, const wxString& workDir) = 0;

    // Stops the automatic-transfer timer and starts it again from the
    // settings as they are on disk now (after the settings dialog stored
    // them). GUI thread only; a program without the timer does nothing.
    virtual void ReLaunchAutomaticUpdateThread() {}
};

// The longest automatic-transfer interval, in minutes, that the timer can
// be armed with: its period in milliseconds must fit a signed 32-bit count.
inline constexpr unsigned kLongestAutoTransferMinutes = 2147483647u / 60000u;

// The process-wide services. SetAppServices is called once at start-up (or by
// a test fixture); AppServices() must not be called before.
void SetAppServices(IAppServices* services);
IAppServices& AppServices();
bool HasAppServices();

// Posts the system's command event `id` (60101, 70101, 10033, ...) with an
// integer payload (and optional text) to a handler through the toolkit's
// thread-safe queue, as a wxThreadEvent of type wxEVT_THREAD carrying the id:
// the base library has no menu events, and the GUI binds wxEVT_THREAD per id.
// A null handler drops the event.
void PostCommandEvent(wxEvtHandler* sink, int id, int value = 0, const wxString& text = wxString());
