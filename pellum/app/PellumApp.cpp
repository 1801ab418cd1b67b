#include "pellum/app/PellumApp.h"

#include "pellum/app/AboutDlg.h"
#include "pellum/app/CommandLine.h"
#include "pellum/app/MainFrame.h"
#include "pellum/app/PellumDoc.h"
#include "pellum/app/PellumDocManager.h"
#include "pellum/res/Cursors.h"
#include "pellum/res/Resource.h"
#include "pellum/res/Strings.h"
#include "pellum/view/PellumView.h"
#include "platform/marrowet/ClipboardKeeper.h"
#include "platform/sys/IniFile.h"
#include "platform/sys/MessageBox.h"
#include "platform/tool/Tools.h"

wxBEGIN_EVENT_TABLE(CPellumApp, wxApp) EVT_MENU(ID_APP_ABOUT, CPellumApp::OnAppAbout)
    wxEND_EVENT_TABLE()

        CPellumApp::CPellumApp() {
  SetAppName("pellum");
  SetAppDisplayName(pellum::LoadString(AFX_IDS_APP_TITLE));
}

CPellumApp::~CPellumApp() = default;

bool CPellumApp::OnInit() {
  if (InitInstance()) return true;
  if (!m_bPrintedOnCommandLine) return false;  // the program ends with a failure status
  // Printing from the command line is done: end at once, and end as a success.
  m_bEndAtOnce = true;
  return true;
}

int CPellumApp::OnRun() { return m_bEndAtOnce ? 0 : wxApp::OnRun(); }

int CPellumApp::OnExit() {
  // A picture copied here stays available to other programs after the program has ended.
  marrowet::KeepClipboardAfterExit();
  m_pDocManager.reset();
  return wxApp::OnExit();
}

CMainFrame* CPellumApp::GetMainFrame() const { return dynamic_cast<CMainFrame*>(GetTopWindow()); }

bool CPellumApp::InitInstance() {
  // The framework's own windows (print preview, page set-up) speak Japanese as the program does.
  sys::UseJapaneseFrameworkTexts();

  // 1. The framework's profile is the shared settings file; no registry key.
  sys::SetProfileName(CTools::GetIniFileName(0));

  // 2. Standard profile settings with no recent-file list: the document manager keeps none.
  m_pDocManager = std::make_unique<CPellumDocManager>();

  // 3. The one document template.
  const wxString filter = "*" + pellum::GetDocString(pellum::filterExt);
  new wxDocTemplate(
      m_pDocManager.get(), pellum::GetDocString(pellum::filterName), filter, wxString(),
      filter.BeforeFirst(';').AfterLast('.'), pellum::GetDocString(pellum::regFileTypeId),
      pellum::GetDocString(pellum::regFileTypeName), CLASSINFO(CPellumDoc), CLASSINFO(CPellumView));

  // 4. The cursors.
  m_hCurShoot = pellum::LoadPellumCursor(IDC_SHOOT);
  m_hCurHand = pellum::LoadPellumCursor(IDC_HAND_OPEN);
  m_hCurGrab = pellum::LoadPellumCursor(IDC_HAND_GRAB);
  CPellumView::SetHandCursors(m_hCurHand, m_hCurGrab);

  // 5. The command line, carried out in the main window.
  wxArrayString args = argv.GetArguments();
  if (!args.empty()) args.RemoveAt(0);  // the program's own name
  const CPellumCommandLine line = CPellumCommandLine::Parse(args);
  auto* frame = new CMainFrame;
  SetTopWindow(frame);
  bool ok = frame->Create(m_pDocManager.get());
  if (ok) {
    switch (line.m_nShellCommand) {
      case CPellumCommandLine::FileNew:
        ok = m_pDocManager->CreateNewDocument() != nullptr;
        break;
      case CPellumCommandLine::FileOpen:
        ok = m_pDocManager->CreateDocument(line.m_strFileName) != nullptr;
        // The program ends without a window: it says why first.
        if (!ok) {
          sys::MessageBox("「" + line.m_strFileName.utf8_string() + "」を開けませんでした。",
                          sys::MB_OK | sys::MB_ICONEXCLAMATION);
        }
        break;
      case CPellumCommandLine::FilePrint:
      case CPellumCommandLine::FilePrintTo:
        if (m_pDocManager->CreateDocument(line.m_strFileName)) {
          m_bPrintedOnCommandLine = m_pDocManager->PrintDirect(line.m_strPrinterName);
        } else {
          sys::MessageBox(
              "「" + line.m_strFileName.utf8_string() + "」を開けないため、印刷できません。",
              sys::MB_OK | sys::MB_ICONEXCLAMATION);
        }
        ok = false;  // printing from the command line ends the program
        break;
    }
  }
  if (!ok) {
    m_pDocManager->CloseDocuments(true);
    frame->Destroy();
    return false;
  }

  // 6. The main window.
  frame->Show();
  frame->Update();
  return true;
}

void CPellumApp::OnAppAbout(wxCommandEvent& /*event*/) {
  CAboutDlg dlg(GetTopWindow());
  dlg.ShowModal();
}
