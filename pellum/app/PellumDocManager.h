#pragma once
// The single-document manager of pellum. One document and one view are made at start-up and
// serve the whole run: new and open reuse them, and an open that fails leaves the picture,
// title and path as they were. There is no recent-file list.
#include <wx/docview.h>

#include <functional>
#include <memory>

#include "pellum/view/PdfPrint.h"

namespace pellum {
class PrintService;
}

class CPellumDocManager : public wxDocManager {
 public:
  CPellumDocManager();

  wxDocument* CreateDocument(const wxString& path, long flags = 0) override;
  // "<document title> - ImageFiles".
  wxString MakeFrameTitle(wxDocument* doc) override;

  // Prints the document without asking, on the named printer or the default one, on the paper of
  // the printer setup. When it cannot print it says why in a message box and returns false.
  bool PrintDirect(const wxString& printerName);

  // The unprintable edges of the printer of the printer setup (the default one when none is
  // chosen) on its paper: what the print service tells, else the assumed ones.
  pellum::PageMargins PrinterMargins();

  // Where direct printing sends its jobs; an empty factory restores the system's print service.
  using PrintServiceFactory = std::function<std::unique_ptr<pellum::PrintService>()>;
  static void SetPrintServiceFactory(PrintServiceFactory factory);

  // The filters of the open and save dialogs: "Image Files" with the template's extensions,
  // matched in any letter case, then PNG, then every file.
  static wxString FileDialogWildcard();

 protected:
  wxFileHistory* OnCreateFileHistory() override;

 private:
  bool OpenInto(wxDocument* doc, const wxString& path);
  bool SelectOpenPath(wxDocument* doc, wxString* path);
  void InitialUpdate(wxDocument* doc);
  void OnFilePrintDirect(wxCommandEvent& event);

  wxDECLARE_EVENT_TABLE();
};
