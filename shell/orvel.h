// The application object. For now it finds the application directory, serves
// the engine's services and shows a main window with the log; the full shell
// (instance channel, servers, tray, sessions) is still to come.
#pragma once

#include <wx/app.h>

#include "common/AppServices.h"

class wxFrame;

class OrvelApp : public wxApp, public IAppServices {
public:
    bool OnInit() override;
    int OnExit() override;

    wxString GetAppDir() const override { return m_appDir; }
    wxString GetSpoolDir() const override { return m_spoolDir; }
    wxString GetPeersDir() const override { return m_peersDir; }
    wxString GetIniPath() const override { return m_iniPath; }
    wxEvtHandler* GetEventSink() override;
    wxEvtHandler* GetAppSink() override { return this; }
    bool isExternalDialerRunning() override { return false; }
    void BroadcastUDPStatus(int) override {}
    void ShowMessage(const wxString& text, const wxString& caption) override;
    long DoGUIwxExecute(const std::vector<std::string>& argv, const wxString& workDir) override;

private:
    wxString m_appDir, m_spoolDir, m_peersDir, m_iniPath;
    wxFrame* m_frame = nullptr;
};

wxDECLARE_APP(OrvelApp);
