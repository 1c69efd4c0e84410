/*
 * Builds the broadcast dialog: a one-line subject field above a multi-line body, both bound by
 * validators to m_subject and m_msg, with an OK/Cancel row at the bottom. Init empties both
 * strings before Create builds the controls. Values set through SetSubject or SetMsg before the
 * dialog is shown reach the fields through the validators, and an accepted dialog reads them back
 * into the members for the getters.
 */
#include "dialogs/cbroadcastdlg.h"

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dialogs/DialogKit.h"

wxIMPLEMENT_DYNAMIC_CLASS(CBroadcastDlg, wxDialog);

CBroadcastDlg::CBroadcastDlg() { Init(); }

CBroadcastDlg::CBroadcastDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                             const wxSize& size, long style)
{
    Init();
    Create(parent, id, caption, pos, size, style);
}

CBroadcastDlg::~CBroadcastDlg() = default;

bool CBroadcastDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                           const wxSize& size, long style)
{
    // wxWS_EX_BLOCK_EVENTS stops command events from the dialog's controls from travelling on to
    // the parent window.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, caption, pos, size, style))
        return false;
    CreateControls();
    // SetSizeHints makes the sizer's needs the dialog's minimum size, so the 500x300 body field
    // sets how small the window can get.
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

void CBroadcastDlg::Init()
{
    m_msg.clear();
    m_subject.clear();
}

void CBroadcastDlg::CreateControls()
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);

    auto* subjectRow = new wxBoxSizer(wxHORIZONTAL);
    column->Add(subjectRow, 0, wxEXPAND | wxALL, 5);
    subjectRow->Add(new wxStaticText(this, wxID_STATIC, _("Subject:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // Proportion 1 gives the subject field the row's remaining width.
    subjectRow->Add(new wxTextCtrl(this, ID_BROADCAST_SUBJECT, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                   CTextFieldValidator(&m_subject)),
                    1, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    column->Add(new wxStaticText(this, wxID_STATIC, _("Message Body:")), 0, wxLEFT | wxRIGHT | wxTOP, 10);
    // Proportion 1 with wxEXPAND lets the body grow with the dialog in both directions.
    column->Add(new wxTextCtrl(this, ID_BROADCAST_MESSAGE, wxEmptyString, wxDefaultPosition, wxSize(500, 300),
                               wxTE_MULTILINE, CTextFieldValidator(&m_msg)),
                1, wxEXPAND | wxALL, 5);

    column->Add(CreateOkCancelRow(this), 0, wxALIGN_RIGHT | wxALL, 5);
}
