// The simple mailer: a plain mail (From, To, Subject, body) written without
// a mail client. Send checks the addresses, remembers the From address and
// composes the message; the caller queues GetEmail() with
// CInit::CreateOutBoundEMail.
#pragma once

#include <string>

#include <wx/dialog.h>

#include "common/RegistryBase.h"

enum {
    ID_CSIMPLEMAILERDLG = 10236,
    ID_SIMPLEMAILER_FROM = 10240,
    ID_SIMPLEMAILER_TO = 10241,
    ID_SIMPLEMAILER_SUBJECT = 10242,
    ID_SIMPLEMAILER_BODY = 10243,
};

inline constexpr long kSimpleMailerStyle = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX;

// The dialog keeps its own settings object for [simplemailer] eaddr; the
// key reaches the file when Send stores it.
class CSimpleMailerDlg : public wxDialog, public CRegistryBase {
    wxDECLARE_DYNAMIC_CLASS(CSimpleMailerDlg);

public:
    CSimpleMailerDlg();
    CSimpleMailerDlg(wxWindow* parent, wxWindowID id = ID_CSIMPLEMAILERDLG, const wxString& caption = _("Simple Mailer"),
                     const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                     long style = kSimpleMailerStyle);

    bool Create(wxWindow* parent, wxWindowID id = ID_CSIMPLEMAILERDLG, const wxString& caption = _("Simple Mailer"),
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                long style = kSimpleMailerStyle);

    void Init();
    void CreateControls();

    void OnInitDialog(wxInitDialogEvent& event);
    void OnOKClick(wxCommandEvent& event);

    wxString GetBody() const { return m_body; }
    void SetBody(const wxString& value) { m_body = value; }
    wxString GetFrom() const { return m_from; }
    void SetFrom(const wxString& value) { m_from = value; }
    wxString GetSubject() const { return m_subject; }
    void SetSubject(const wxString& value) { m_subject = value; }
    wxString GetTo() const { return m_to; }
    void SetTo(const wxString& value) { m_to = value; }
    // The composed message, bytes as they go into the queue.
    const std::string& GetEmail() const { return m_email; }
    void SetEmail(const std::string& value) { m_email = value; }

private:
    wxString m_body;
    wxString m_from;
    wxString m_subject;
    wxString m_to;
    std::string m_email;
};
