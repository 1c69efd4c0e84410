// A subject and a message body for a mail to every sub-account of an
// identity. No field is checked; OK hands the values to the caller.
#pragma once

#include <wx/dialog.h>

#include "dialogs/userinfo.h"

enum {
    ID_CBROADCASTDLG = 10142,
    ID_BROADCAST_SUBJECT = 10143,
    ID_BROADCAST_MESSAGE = 10144,
};

class CBroadcastDlg : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CBroadcastDlg);

public:
    CBroadcastDlg();
    CBroadcastDlg(wxWindow* parent, wxWindowID id = ID_CBROADCASTDLG,
                  const wxString& caption = _("Broadcast a Message to All Sub Accounts"),
                  const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                  long style = kAccountDialogStyle);
    ~CBroadcastDlg() override;

    bool Create(wxWindow* parent, wxWindowID id = ID_CBROADCASTDLG,
                const wxString& caption = _("Broadcast a Message to All Sub Accounts"),
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                long style = kAccountDialogStyle);

    void Init();
    void CreateControls();

    wxString GetMsg() const { return m_msg; }
    void SetMsg(const wxString& value) { m_msg = value; }
    wxString GetSubject() const { return m_subject; }
    void SetSubject(const wxString& value) { m_subject = value; }

private:
    wxString m_msg;
    wxString m_subject;
};
