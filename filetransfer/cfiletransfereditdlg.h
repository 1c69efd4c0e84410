// The file-transfer entry editor: one binding of a local folder to the
// sub-address "identity+name@domain", for the list dialog's Add and Edit.
// OK closes the editor only for an entry the session can use safely (see
// filetransfer/FileTransferEntry.h); the list dialog stores it.
#pragma once

#include <wx/dialog.h>

class wxCheckBox;
class wxChoice;
class wxStaticText;
class wxTextCtrl;

enum {
    ID_CFILETRANSFEREDITDLG = 10266,
    ID_XFER_FOLDER = 10267,
    ID_XFER_BROWSE = 10268,
    ID_XFER_DIRECTION = 10269,
    ID_XFER_SUBACCOUNT = 10270,
    ID_XFER_USERNAME = 10271,
    ID_XFER_START = 10272,
    ID_XFER_SUBJECT = 10273,
    ID_XFER_EMAIL = 10274,
    ID_XFER_DOMAIN = 10275,
    ID_XFER_FILEMASK = 10279,
};

inline constexpr long kFileTransferDialogStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER;

class CFileTransferEditDlg : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CFileTransferEditDlg);

public:
    CFileTransferEditDlg();
    CFileTransferEditDlg(wxWindow* parent, wxWindowID id = ID_CFILETRANSFEREDITDLG,
                         const wxString& caption = _("File Transfer Edit"), const wxPoint& pos = wxDefaultPosition,
                         const wxSize& size = wxSize(400, 300), long style = kFileTransferDialogStyle);

    bool Create(wxWindow* parent, wxWindowID id = ID_CFILETRANSFEREDITDLG,
                const wxString& caption = _("File Transfer Edit"), const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxSize(400, 300), long style = kFileTransferDialogStyle);

    void Init();
    void CreateControls();

    void OnInitDialog(wxInitDialogEvent& event);
    void OnButtonXferBrowseClick(wxCommandEvent& event);
    void OnChoiceXferDirectionSelected(wxCommandEvent& event);
    void OnOkClick(wxCommandEvent& event);

    // The remote address, subject, start box and mask serve outgoing entries
    // only: enabled while the direction is "PC Client to Mail Server".
    void UpdateUI();

    static bool ShowToolTips() { return true; }

    wxString GetPath() const { return m_path; }
    void SetPath(const wxString& value) { m_path = value; }
    wxString GetSubaccount() const { return m_subaccount; }
    void SetSubaccount(const wxString& value) { m_subaccount = value; }
    wxString GetEmail() const { return m_email; }
    void SetEmail(const wxString& value) { m_email = value; }
    wxString GetSubject() const { return m_subject; }
    void SetSubject(const wxString& value) { m_subject = value; }
    bool GetStartImmediately() const { return m_startImmediately; }
    void SetStartImmediately(bool value) { m_startImmediately = value; }
    int GetDirection() const { return m_direction; }
    void SetDirection(int value) { m_direction = value; }
    wxString GetFilemask() const { return m_filemask; }
    void SetFilemask(const wxString& value) { m_filemask = value; }

private:
    wxStaticText* m_domainLabel;
    wxStaticText* m_userNameLabel;
    wxTextCtrl* m_emailField;
    wxTextCtrl* m_subjectField;
    wxChoice* m_directionChoice;
    wxCheckBox* m_startBox;
    wxTextCtrl* m_filemaskField;

    wxString m_path;
    wxString m_subaccount;
    wxString m_email;
    wxString m_subject;
    bool m_startImmediately;
    int m_direction;
    wxString m_filemask;
};
