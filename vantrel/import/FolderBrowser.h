#pragma once
// The folder browser of the import dialog: the desktop's folder chooser, opened on a folder.
#include <wx/dirdlg.h>

class CFolderBrowser : public wxDirDialog {
 public:
  CFolderBrowser(wxWindow* parent, const wxString& title, const wxString& initial)
      : wxDirDialog(parent, title, initial, wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST),
        m_initial(initial) {}

  // The folder it was opened on (the native chooser does not hand it back before it closes).
  const wxString& InitialPath() const { return m_initial; }
  // Chooses path as the user would; for whoever answers the dialog in place of the user.
  void Choose(const wxString& path) { wxDirDialogBase::SetPath(path); }

 private:
  wxString m_initial;
};
