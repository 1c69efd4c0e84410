// The file-transfer list dialog: the entries of xfile.dat, added, edited and
// deleted in the dialog's own store and written in one piece at OK. Cancel
// drops every change. A save that fails is reported and the dialog stays
// open, so nothing is lost unseen. A damaged file has its bytes kept aside
// when the dialog opens, which says where; the entries read from it are then
// changed and written like any others. Only when no copy could be kept are
// they shown without a way to change them, and the dialog says why.
#pragma once

#include <wx/dialog.h>

#include "filetransfer/FileTransferAccounts.h"
#include "filetransfer/cfiletransfereditdlg.h"

class wxListCtrl;
class wxListEvent;

enum {
    ID_CFILETRANSFERCONTROLDLG = 10262,
    ID_FILEXFER_LISTCTRL = 10263,
    ID_FILEXFER_ADD = 10264,
    ID_FILEXFER_EDIT = 10265,
    ID_FILEXFER_DELETE = 10277,
    ID_FILEXFER_DELETE_ALL = 10278,
};

// The sort callback of the list: rows' data are row numbers into the row map
// whose address is the third argument. Compares the texts of the column last
// clicked byte for byte, ascending or descending by the process-wide flag.
int wxCALLBACK wxFileXferListCompareFunction(wxIntPtr item1, wxIntPtr item2, wxIntPtr sortData);

class CFileTransferControlDlg : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CFileTransferControlDlg);

public:
    CFileTransferControlDlg();
    CFileTransferControlDlg(wxWindow* parent, wxWindowID id = ID_CFILETRANSFERCONTROLDLG,
                            const wxString& caption = _("File Transfer Control"),
                            const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                            long style = kFileTransferDialogStyle);

    bool Create(wxWindow* parent, wxWindowID id = ID_CFILETRANSFERCONTROLDLG,
                const wxString& caption = _("File Transfer Control"), const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxSize(400, 300), long style = kFileTransferDialogStyle);

    void Init();
    void CreateControls();

    void OnInitDialog(wxInitDialogEvent& event);
    void OnFilexferListctrlColLeftClick(wxListEvent& event);
    void OnFilexferListctrlColEndDrag(wxListEvent& event);
    void OnAddFilexferButtonClick(wxCommandEvent& event);
    void OnEditFilexferButtonClick(wxCommandEvent& event);
    void OnButtonDeleteClick(wxCommandEvent& event);
    void OnButtonDelAllClick(wxCommandEvent& event);
    void OnOkClick(wxCommandEvent& event);
    // A double-click on a row (the list's item activation): as Edit.
    void OnLeftDClick(wxListEvent& event);

    void UpdateListView();
    // Selects and focuses the row, scrolled into view; nothing when there is
    // no such row.
    void SetFocus(int row);
    using wxDialog::SetFocus;

    static void Info2Dlg(const t_CFileTransferInfo& info, CFileTransferEditDlg& dlg);
    static void Dlg2Info(const CFileTransferEditDlg& dlg, t_CFileTransferInfo& info);

    static bool ShowToolTips() { return true; }

    // The sort state shared by every opening of the dialog: the column last
    // clicked and the order of the next sort (the first sort ascends).
    static void ResetSortForTesting();

private:
    // The first selected row, -1 when none is.
    long SelectedRow() const;

    wxListCtrl* m_list;
    CFileTransferAccounts m_store;
    CMapLongToFileInfo m_rows;
    // The file is damaged and its bytes could not be kept aside: no change.
    bool m_readOnly;
};
