#include "shell/orvel.h"

#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include "common/ApplicationName.h"
#include "common/findapppath.h"

bool OrvelApp::OnInit()
{
    SetAppName(kApplicationName);
    wxString dir = wxFindAppPath(argv[0], wxGetCwd(), "MYAPPDIR", GetAppName());
    if (dir.empty())
        dir = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
    wxFileName appDir = wxFileName::DirName(dir);
    appDir.MakeAbsolute();
    m_appDir = appDir.GetPathWithSep();
    m_spoolDir = m_appDir + "spool" + wxFileName::GetPathSeparator();
    m_peersDir = m_spoolDir + "ppp/peers" + wxFileName::GetPathSeparator();
    m_iniPath = m_spoolDir + "Orvel.Ini";
    SetAppServices(this);

    m_frame = new wxFrame(nullptr, wxID_ANY, "Orvel", wxDefaultPosition, wxSize(550, 400));
    auto* log = new wxTextCtrl(m_frame, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               wxTE_MULTILINE | wxTE_READONLY);
    wxLog::SetActiveTarget(new wxLogTextCtrl(log));
    wxLog::DisableTimestamp();
    wxLogMessage("Application directory: %s", m_appDir);
    if (!(argc > 1 && argv[1] == "minimized"))
        m_frame->Show();
    return true;
}

int OrvelApp::OnExit()
{
    SetAppServices(nullptr);
    return wxApp::OnExit();
}

wxEvtHandler* OrvelApp::GetEventSink() { return m_frame; }

void OrvelApp::ShowMessage(const wxString& text, const wxString& caption)
{
    CallAfter([text, caption] { wxMessageBox(text, caption, wxOK | wxCENTRE); });
}

long OrvelApp::DoGUIwxExecute(const std::vector<std::string>&, const wxString&) { return 0; }
