/*
 * Keeps one document for the whole run: CreateDocument looks only at the first document in the
 * manager's list, makes it once through the base class, and afterwards reuses it for both new and
 * open. Before the picture is replaced, the document's OnSaveModified is asked. InitialUpdate
 * refreshes the views only after the document holds its new content. OpenInto changes the title,
 * path and saved flag only after the open has worked. PrintDirect builds a printout from any
 * usable view, takes the paper from the page set-up data and hands both to the print service made
 * for that one job.
 */
#include "pellum/app/PellumDocManager.h"

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/tokenzr.h>
#include <wx/utils.h>

#include <memory>
#include <string>
#include <utility>

#include "pellum/res/Resource.h"
#include "pellum/res/Strings.h"
#include "pellum/view/DirectPrint.h"
#include "pellum/view/PellumView.h"
#include "pellum/view/PrintSetup.h"
#include "platform/sys/MessageBox.h"

wxBEGIN_EVENT_TABLE(CPellumDocManager, wxDocManager)
    EVT_MENU(ID_FILE_PRINT_DIRECT, CPellumDocManager::OnFilePrintDirect) wxEND_EVENT_TABLE()

        CPellumDocManager::CPellumDocManager()
    : wxDocManager(0, false) {
  Initialize();  // here, not in the base constructor, so that our file history hook is used
}

// Returning null leaves the manager without a file history object.
wxFileHistory* CPellumDocManager::OnCreateFileHistory() { return nullptr; }

wxString CPellumDocManager::FileDialogWildcard() {
  // The template keeps "*.BMP;*.TIF;...". File dialogs on Linux match case-sensitively, and
  // pictures there mostly carry lower-case names, so each pattern is offered in both cases.
  wxString patterns;
  // The template string gets a leading "*" and is split at ";". Tokens "*.BMP" and "*.TIF" become
  // "*.BMP;*.bmp;*.TIF;*.tif": the upper-case form comes first, and a separator goes before every
  // pattern except the first.
  for (const wxString& pattern :
       wxStringTokenize("*" + pellum::GetDocString(pellum::filterExt), ";")) {
    for (const wxString& variant : {pattern.Upper(), pattern.Lower()}) {
      if (!patterns.empty()) patterns += ";";
      patterns += variant;
    }
  }
  // The result is three description|pattern pairs in the toolkit's wildcard format. The PNG pair
  // is written out in both cases by hand because it is not part of the template's list.
  return pellum::GetDocString(pellum::filterName) + "|" + patterns + "|PNG (*.png)|*.PNG;*.png|" +
         wxString::FromUTF8("すべてのファイル (*)") + "|*";
}

wxString CPellumDocManager::MakeFrameTitle(wxDocument* doc) {
  const wxString windowTitle = pellum::GetDocString(pellum::windowTitle);
  // With no document, only the window title is shown.
  return doc ? doc->GetUserReadableName() + " - " + windowTitle : windowTitle;
}

wxDocument* CPellumDocManager::CreateDocument(const wxString& path, long flags) {
  wxDocument* doc = GetDocuments().empty()
                        ? nullptr
                        : static_cast<wxDocument*>(GetDocuments().GetFirst()->GetData());
  if (!doc) {
    // The first document makes the view; it starts as a new one.
    doc = wxDocManager::CreateDocument(wxString(), wxDOC_NEW);
    if (!doc) return nullptr;
    if (flags & wxDOC_NEW) {
      InitialUpdate(doc);
      return doc;
    }
    // On the first call, an empty path without wxDOC_NEW shows no dialog. The new document is
    // closed and null is returned, and InitInstance treats that as failure.
    if (!path.empty() && OpenInto(doc, path)) return doc;
    CloseDocument(doc, true);
    return nullptr;
  }
  // A picture saved nowhere is not replaced without a question.
  if (!doc->OnSaveModified()) return nullptr;
  if (flags & wxDOC_NEW) {
    if (!doc->OnNewDocument()) return nullptr;
    InitialUpdate(doc);
    return doc;
  }
  wxString file = path;
  // The open dialog appears only when no path was given.
  if (file.empty() && !SelectOpenPath(doc, &file)) return nullptr;
  return OpenInto(doc, file) ? doc : nullptr;
}

// The dialog starts in the folder of the document's current file. wxFD_FILE_MUST_EXIST lets only
// existing files through; cancel or an empty result gives false.
bool CPellumDocManager::SelectOpenPath(wxDocument* doc, wxString* path) {
  wxFileDialog dialog(doc->GetDocumentWindow(), wxString::FromUTF8("開く"),
                      wxFileName(doc->GetFilename()).GetPath(), wxString(), FileDialogWildcard(),
                      wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (dialog.ShowModal() != wxID_OK) return false;
  *path = dialog.GetPath();
  return !path->empty();
}

bool CPellumDocManager::OpenInto(wxDocument* doc, const wxString& path) {
  wxFileName file(path);
  // The path is made absolute first. The path CPellumDoc records as its picture source and the
  // filename set below are then the same full path, and CPellumDoc::Save compares exactly these
  // two.
  file.MakeAbsolute();
  if (!doc->OnOpenDocument(file.GetFullPath())) return false;
  doc->SetTitle(file.GetFullName());
  doc->SetFilename(file.GetFullPath(), true);
  // CPellumDoc::Save uses this flag to decide whether to ask before overwriting the file with a
  // picture that came from elsewhere.
  doc->SetDocumentSaved(true);
  InitialUpdate(doc);
  return true;
}

void CPellumDocManager::InitialUpdate(wxDocument* doc) {
  for (wxList::compatibility_iterator node = doc->GetViews().GetFirst(); node;
       node = node->GetNext()) {
    // Only CPellumView views are told; any other view is skipped by the cast.
    if (auto* view = dynamic_cast<CPellumView*>(node->GetData())) view->OnInitialUpdate();
  }
}

void CPellumDocManager::SetPrintServiceFactory(PrintServiceFactory factory) {
  pellum::SetPrintServiceFactory(std::move(factory));
}

pellum::PageMargins CPellumDocManager::PrinterMargins() {
  return pellum::SetupPrinterMargins(GetPageSetupDialogData().GetPrintData());
}

bool CPellumDocManager::PrintDirect(const wxString& printerName) {
  // Not the platform's printing: without a reachable print service it waits for printers that
  // never appear, and the program would never end.
  wxView* view = GetAnyUsableView();
  if (!view) return false;
  // The printout is owned here and deleted when the call returns, whatever the result.
  std::unique_ptr<wxPrintout> printout(view->OnCreatePrintout());
  if (!printout) return false;
  pellum::PrintJob paper = pellum::PaperOf(GetPageSetupDialogData().GetPrintData());
  paper.title = view->GetDocument() ? view->GetDocument()->GetUserReadableName().utf8_string()
                                    : std::string("Pellum");
  const std::string name = printerName.utf8_string();
  std::string detail;
  pellum::DirectPrintResult result;
  {
    // The busy cursor and the print service live only inside this block, so the cursor is normal
    // again before any message box appears.
    wxBusyCursor busy;
    const std::unique_ptr<pellum::PrintService> service = pellum::MakePrintService();
    result = pellum::PrintDirectTo(*service, *printout, name, paper, &detail);
  }
  if (result == pellum::DirectPrintResult::Printed) return true;
  sys::MessageBox(pellum::DirectPrintMessage(result, name, detail),
                  sys::MB_OK | sys::MB_ICONEXCLAMATION);
  return false;
}

// The menu command passes an empty name, which selects the default printer.
void CPellumDocManager::OnFilePrintDirect(wxCommandEvent& /*event*/) { PrintDirect(wxString()); }
