// The "E-Mail Settings" page of the settings dialog: how sessions run and
// what happens around them (concurrency, hiding, transparent mode, the
// after-download launch and the preferred mail client) and the local
// servers' ports and logs. Accepting it stores the [Mail] keys, writes the
// ports into the mail-server ini file and hands them to the mail clients.
#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/panel.h>

enum {
    ID_CEMAILPAGE = 10049,
    ID_EMAIL_CONCURRENT = 10070,
    ID_EMAIL_HIDE = 10071,
    ID_EMAIL_TRANSPARENT = 10072,
    ID_EMAIL_SEND_ONLY_WHEN_CHECKING = 10073,
    ID_EMAIL_SILENT = 10074,
    ID_EMAIL_RUN_AFTER_DOWNLOAD = 10260,
    ID_EMAIL_CLIENT = 10060,
    ID_EMAIL_APP_PATH = 10079,
    ID_EMAIL_BROWSE = 10080,
    ID_EMAIL_POP3_PORT = 10081,
    ID_EMAIL_POP_LOG = 10082,
    ID_EMAIL_SMTP_PORT = 10083,
    ID_EMAIL_SMTP_LOG = 10084,
};

// The preferred mail client (the radio box's index) and the stored codes.
// toolbarmailapp: 0 i.Scribe, 1 Thunderbird, 2 nothing, 3 the program.
int ClientIndexFromToolbarMailApp(unsigned toolbarMailApp);
unsigned ToolbarMailAppFromClientIndex(int index);
// runapptype: 0 when nothing runs after a download, else 1 + the index.
unsigned RunAppTypeFrom(bool runAfterDownload, int clientIndex);

class CEmailPage : public wxPanel {
    wxDECLARE_DYNAMIC_CLASS(CEmailPage);
    wxDECLARE_EVENT_TABLE();

public:
    CEmailPage();
    CEmailPage(wxWindow* parent, wxWindowID id = ID_CEMAILPAGE, const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
    ~CEmailPage() override;

    bool Create(wxWindow* parent, wxWindowID id = ID_CEMAILPAGE, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);

    void Init();
    void CreateControls();
    bool InitControls();

    // The port checks of the dialog's OK; the first that fails shows its
    // message and answers false.
    bool CheckOK();
    // Stores the [Mail] keys, the ini ports and the mail clients' ports;
    // false, after a message naming the file, when a write failed.
    bool OnOK();

    void OnCSyncSendRecClick(wxCommandEvent& event);
    void OnTransparentRead(wxCommandEvent& event);
    void OnRunApplicationType(wxCommandEvent& event);
    void OnSelectApplication(wxCommandEvent& event);
    void OnRunApplicationTypeUI();
    void DisableMailLaunch(bool enable);

    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name) { return wxNullBitmap; }
    wxIcon GetIconResource(const wxString& name) { return wxNullIcon; }

    bool GetBConcurrentSendReceive() const { return m_BConcurrentSendReceive; }
    void SetBConcurrentSendReceive(bool value) { m_BConcurrentSendReceive = value; }
    bool GetBHideApp() const { return m_BHideApp; }
    void SetBHideApp(bool value) { m_BHideApp = value; }
    bool GetBTransparentRead() const { return m_BTransparentRead; }
    void SetBTransparentRead(bool value) { m_BTransparentRead = value; }
    bool GetBNotTransparentWrite() const { return m_BNotTransparentWrite; }
    void SetBNotTransparentWrite(bool value) { m_BNotTransparentWrite = value; }
    bool GetBTransparentSilent() const { return m_BTransparentSilent; }
    void SetBTransparentSilent(bool value) { m_BTransparentSilent = value; }
    int GetBRunAfterDownload() const { return m_BRunAfterDownload; }
    void SetBRunAfterDownload(int value) { m_BRunAfterDownload = value; }
    int GetRunApplicationType() const { return m_RunApplicationType; }
    void SetRunApplicationType(int value) { m_RunApplicationType = value; }
    wxString GetApplication() const { return m_Application; }
    void SetApplication(const wxString& value) { m_Application = value; }
    int GetPop3Port() const { return m_Pop3Port; }
    void SetPop3Port(int value) { m_Pop3Port = value; }
    bool GetBPopLog() const { return m_BPopLog; }
    void SetBPopLog(bool value) { m_BPopLog = value; }
    int GetSmtpPort() const { return m_SmtpPort; }
    void SetSmtpPort(int value) { m_SmtpPort = value; }
    bool GetBSMTPLog() const { return m_BSMTPLog; }
    void SetBSMTPLog(bool value) { m_BSMTPLog = value; }

private:
    bool m_BConcurrentSendReceive = false;
    bool m_BHideApp = false;
    bool m_BTransparentRead = false;
    bool m_BNotTransparentWrite = false;
    bool m_BTransparentSilent = false;
    int m_BRunAfterDownload = 0;
    int m_RunApplicationType = 0;
    wxString m_Application;
    int m_Pop3Port = 110;
    bool m_BPopLog = false;
    int m_SmtpPort = 25;
    bool m_BSMTPLog = false;
};
