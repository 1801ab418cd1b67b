/*
 * Drives the running program through its GUI with Google Test. Each fixture case starts a
 * PellumSession with the settings folder as the working folder, then issues commands, events or
 * simulated input. It checks titles, status panes, menus, files on disk and the texts of scripted
 * message boxes. File dialogs are answered by a FileDialogAnswer held in a block, and its Offers
 * are read before the block ends; message boxes take queued answers. Pattern gives the same
 * picture for the same size, so saved and reloaded pixels can be compared. The last cases reach
 * GTK through dlsym and count commands with an event filter.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/clipbrd.h>
#include <wx/eventfilter.h>
#include <wx/filedlg.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "FileDialogAnswer.h"
#include "GuiTest.h"
#include "PellumSession.h"
#include "TestSupport.h"
#include "pellum/app/AboutDlg.h"
#include "pellum/app/MainFrame.h"
#include "pellum/app/PellumApp.h"
#include "pellum/app/PellumDoc.h"
#include "pellum/app/PellumDocManager.h"
#include "pellum/res/FrameResources.h"
#include "pellum/res/Resource.h"
#include "pellum/res/Strings.h"
#include "pellum/view/CaptureBackend.h"
#include "platform/ferrold/Ferrold.h"
#include "platform/quindle/Quindle.h"
#include "platform/sys/MessageBox.h"

using testing_support::ModalResponder;
using testing_support::SamePixels;
using testing_support::ScopedCwd;
using testing_support::TempDir;
using testing_support::TestSettings;
using testing_support::WaitFor;

namespace {

// Each pixel's colour comes from its coordinates alone, so two calls with the same size give
// identical pictures and neighbouring pixels differ. For example, pixel (2, 1) gets red
// (2*41+1)%256 = 83, green 29 and blue 3. Every channel wraps modulo 256.
wxImage Pattern(int w, int h) {
  wxImage img(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) img.SetRGB(x, y, (x * 41 + y) % 256, (y * 29) % 256, (x + y) % 256);
  }
  return img;
}

// Members are built in declaration order: m_settings comes first, and m_cwd's constructor takes
// its folder. Every relative name the program resolves, and every Path() the tests build,
// therefore points into the same folder.
class PellumAppTest : public testing::Test {
 protected:
  PellumAppTest() : m_cwd(m_settings.dir().path()) {
    // Handlers are installed only when PNG is not yet known, so later fixture instances in the
    // same process do not install them again.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxInitAllImageHandlers();
    // The patient exchange file lives under qtemp, so the folder must exist before any test writes
    // PatientID.TMP or the program looks for it.
    std::filesystem::create_directories(m_settings.dir() / "qtemp");
  }

  // Gives an absolute path under the settings folder; a leaf may include a subfolder, as
  // PatientFile does.
  std::string Path(const std::string& leaf) const { return (m_settings.dir() / leaf).string(); }
  std::string PatientFile() const { return Path("qtemp/PatientID.TMP"); }
  void WriteImage(const std::string& leaf, const wxImage& image, wxBitmapType type) const {
    // An ASSERT inside a void helper returns only from the helper. A failed write is reported, but
    // the calling test goes on.
    ASSERT_TRUE(image.SaveFile(wxString::FromUTF8(Path(leaf)), type));
  }

  TestSettings m_settings;
  ScopedCwd m_cwd;  // the program looks for "Shoot.bmp" in the working folder
};

TEST_F(PellumAppTest, StartsWithShootBmpInTheWorkingFolder) {
  PellumSession session;
  ASSERT_TRUE(session.started());
  ASSERT_NE(session.frame(), nullptr);
  EXPECT_TRUE(session.frame()->IsShown());
  EXPECT_EQ(session.title(), "Shoot.bmp - ImageFiles");
  ASSERT_NE(session.doc(), nullptr);
  EXPECT_EQ(session.doc()->GetFilename().utf8_string(), Path("Shoot.bmp"));
  // A zero width and a zero data handle together mean no picture has been loaded. After New, the
  // width is 0 again but the handle stays non-zero.
  EXPECT_EQ(session.doc()->m_image.width, 0);
  EXPECT_EQ(session.doc()->m_image.image, 0u);
  EXPECT_EQ(session.doc()->m_strPatientFile, PatientFile());
  EXPECT_FALSE(std::filesystem::exists(Path("Shoot.bmp")));  // nothing is written at start-up

  // The cursors of the capture and the selection are ready for the view.
  EXPECT_TRUE(session.app().m_hCurShoot.IsOk());
  EXPECT_TRUE(session.app().m_hCurHand.IsOk());
  EXPECT_TRUE(session.app().m_hCurGrab.IsOk());

  wxStatusBar* status = session.frame()->GetStatusBar();
  ASSERT_NE(status, nullptr);
  // There are five panes: the message pane at 0 and four indicators at 1 to 4, which the loop
  // matches with indicators[pane - 1].
  EXPECT_EQ(status->GetFieldsCount(), 5);
  EXPECT_EQ(status->GetStatusText(0).utf8_string(), "ﾚﾃﾞｨ");
  EXPECT_EQ(status->GetStatusText(1).utf8_string(), "");  // no kana lock on X
  // Each indicator's pane holds its text whole, the last one beside the size grip too.
  const int indicators[] = {ID_INDICATOR_KANA, ID_INDICATOR_CAPS, ID_INDICATOR_NUM,
                            ID_INDICATOR_SCRL};
  for (int pane = 1; pane <= 4; ++pane) {
    wxRect rect;
    ASSERT_TRUE(status->GetFieldRect(pane, rect));
    // The last pane sits beside the size grip. The grip is taken as a square as wide as the bar is
    // tall, and its width is subtracted before the comparison.
    const int grip = pane == 4 ? status->GetSize().GetHeight() : 0;
    const int text = status->GetTextExtent(pellum::LoadString(indicators[pane - 1])).GetWidth();
    // The pane must exceed its text by at least 8 pixels. For example, a 30-pixel indicator text
    // needs a pane of 38, or 38 plus the grip for pane 4.
    EXPECT_GE(rect.GetWidth() - grip, text + 8) << pane;
  }
}

// Walks the menu table and the built menu bar in step. The bar must have exactly as many menus as
// the table, and each menu as many items as its table entry, before positions are compared.
TEST_F(PellumAppTest, MenuBarHoldsEveryItemAsTheTableGivesIt) {
  PellumSession session;
  ASSERT_TRUE(session.started());
  wxMenuBar* bar = session.frame()->GetMenuBar();
  ASSERT_NE(bar, nullptr);
  const std::vector<pellum::MenuSpec>& table = pellum::MainMenu();
  ASSERT_EQ(bar->GetMenuCount(), table.size());
  const char* titles[] = {"ﾌｧｲﾙ(&F)", "編集(&E)", "取り込み", "表示(&V)", "ﾍﾙﾌﾟ(&H)"};
  for (size_t m = 0; m < table.size(); ++m) {
    SCOPED_TRACE(titles[m]);
    EXPECT_EQ(bar->GetMenuLabel(m).utf8_string(), titles[m]);
    wxMenu* menu = bar->GetMenu(m);
    ASSERT_EQ(menu->GetMenuItemCount(), table[m].items.size());
    for (size_t i = 0; i < table[m].items.size(); ++i) {
      const pellum::MenuItemSpec& spec = table[m].items[i];
      wxMenuItem* item = menu->FindItemByPosition(i);
      // An id of 0 in the table marks a separator; it is checked only for being one.
      if (spec.id == 0) {
        EXPECT_TRUE(item->IsSeparator());
        continue;
      }
      EXPECT_EQ(item->GetId(), spec.id);
      EXPECT_EQ(item->GetItemLabel().utf8_string(), spec.text);
      // Each item's help text must equal the prompt the program gives for that command id. The
      // status-bar test below relies on that prompt.
      EXPECT_EQ(item->GetHelp(), pellum::CommandPrompt(spec.id));
    }
  }
  // Spot checks against the texts as they must read.
  EXPECT_EQ(bar->GetMenu(0)->FindItemByPosition(0)->GetItemLabel().utf8_string(),
            "新規作成(&N)\tCtrl+N");
  EXPECT_EQ(bar->GetMenu(0)->FindItem(ID_ADD_IMAGE_TO_DB)->GetItemLabel().utf8_string(),
            "画像をDBに追加");
  EXPECT_EQ(bar->GetMenu(0)->FindItem(ID_ADD_IMAGE_TO_DB)->GetHelp().utf8_string(),
            "表示中の画像をMorvathまたはOstrinﾃﾞｰﾀﾍﾞｰｽに追加登録");
  EXPECT_EQ(bar->GetMenu(4)->FindItemByPosition(0)->GetItemLabel().utf8_string(),
            "Pellum のﾊﾞｰｼﾞｮﾝ情報(&A)...");
  // The third top-level menu carries a command id of its own. The last test in this file clicks
  // that menu-bar entry and expects it to run capture.
  EXPECT_EQ(table[2].commandId, ID_SCREEN_CAPTURE);
}

TEST_F(PellumAppTest, ToolbarButtonsInOrderWithTooltipsAndPrompts) {
  PellumSession session;
  ASSERT_TRUE(session.started());
  wxToolBar* toolbar = session.frame()->GetToolBar();
  ASSERT_NE(toolbar, nullptr);
  // Here 0 marks a separator, matching the 0 pushed for separators below, so separators are
  // compared by position only.
  const std::vector<int> expected = {
      ID_FILE_NEW,  ID_FILE_OPEN,  ID_FILE_SAVE,  0, ID_SCREEN_CAPTURE, 0,
      ID_EDIT_COPY, ID_EDIT_PASTE, ID_EDIT_CLEAR, 0, ID_FILE_PRINT,     0,
      ID_APP_ABOUT};
  std::vector<int> ids;
  for (size_t i = 0; i < toolbar->GetToolsCount(); ++i) {
    const wxToolBarToolBase* tool = toolbar->GetToolByPos(static_cast<int>(i));
    ids.push_back(tool->IsSeparator() ? 0 : tool->GetId());
  }
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(toolbar->GetToolBitmapSize(), wxSize(16, 15));
  EXPECT_EQ(toolbar->GetToolShortHelp(ID_SCREEN_CAPTURE).utf8_string(), "画面取り込み");
  EXPECT_EQ(toolbar->GetToolShortHelp(ID_FILE_SAVE).utf8_string(), "保存");
  EXPECT_EQ(toolbar->GetToolLongHelp(ID_FILE_SAVE).utf8_string(), "作業中のﾌｧｲﾙを上書きして保存");
  EXPECT_EQ(toolbar->GetToolShortHelp(ID_APP_ABOUT).utf8_string(), "ﾊﾞｰｼﾞｮﾝ情報");
}

TEST_F(PellumAppTest, MenuPromptShowsInTheMessagePaneAndReadyReturns) {
  PellumSession session;
  ASSERT_TRUE(session.started());
  wxStatusBar* status = session.frame()->GetStatusBar();
  wxMenu* file = session.frame()->GetMenuBar()->GetMenu(0);

  // The events go straight to the frame rather than through the toolkit, in the order a real menu
  // gives them. Open, then highlight, puts the item's prompt in pane 0, and close brings back the
  // ready text.
  wxMenuEvent open(wxEVT_MENU_OPEN, 0, file);
  session.frame()->ProcessWindowEvent(open);
  wxMenuEvent highlight(wxEVT_MENU_HIGHLIGHT, ID_FILE_OPEN, file);
  session.frame()->ProcessWindowEvent(highlight);
  EXPECT_EQ(status->GetStatusText(0).utf8_string(), "既存のﾌｧｲﾙを開く");
  wxMenuEvent close(wxEVT_MENU_CLOSE, 0, file);
  session.frame()->ProcessWindowEvent(close);
  EXPECT_EQ(status->GetStatusText(0).utf8_string(), "ﾚﾃﾞｨ");
}

TEST_F(PellumAppTest, AddCommandFollowsTheExchangeFile) {
  PellumSession session;
  ASSERT_TRUE(session.started());
  wxMenuItem* item = session.frame()->GetMenuBar()->FindItem(ID_ADD_IMAGE_TO_DB);
  ASSERT_NE(item, nullptr);
  // Menu item states change only when update-UI handlers run. The lambda runs them on the frame
  // and on the File menu before reading the item, and WaitFor retries it until the expected state
  // holds.
  const auto menuEnabled = [&] {
    session.frame()->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    session.frame()->GetMenuBar()->GetMenu(0)->UpdateUI();
    return item->IsEnabled();
  };

  // session.IsEnabled reports the command's state at once. The menu item is then checked to follow
  // the same state.
  EXPECT_FALSE(session.IsEnabled(ID_ADD_IMAGE_TO_DB));
  EXPECT_TRUE(WaitFor([&] { return !menuEnabled(); }));

  // Creating the exchange file enables the command, and removing it disables it again; both
  // directions are checked.
  testing_support::WriteFile(PatientFile(), "123\r\n");
  EXPECT_TRUE(session.IsEnabled(ID_ADD_IMAGE_TO_DB));
  EXPECT_TRUE(WaitFor(menuEnabled));

  std::filesystem::remove(PatientFile());
  EXPECT_FALSE(session.IsEnabled(ID_ADD_IMAGE_TO_DB));
  EXPECT_TRUE(WaitFor([&] { return !menuEnabled(); }));
}

TEST_F(PellumAppTest, AddCommandFilesTheOpenPictureUnderThePatient) {
  // A patient record is inserted first under the next free registration number. That number is
  // then written to the exchange file, so the command finds an existing patient.
  CPatientDB patients;
  patients.Open(BtrNormal, 1);
  const std::string regNo = patients.GetNextPatientID();
  patients.ClearRecord();
  // The record is a fixed-layout buffer cleared just before. Fields are copied at their offsets
  // without terminators, and the ID takes its 3 bytes.
  std::memcpy(patients.GetRecord() + CPatientDB::kRegNo, regNo.data(), regNo.size());
  std::memcpy(patients.GetRecord() + CPatientDB::kId, "P-1", 3);
  ASSERT_EQ(patients.Insert(), 0);
  patients.Close();
  testing_support::WriteFile(PatientFile(), regNo + "\n");
  WriteImage("xray.png", Pattern(16, 12), wxBITMAP_TYPE_PNG);

  PellumSession session({"xray.png"});
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(session.IsEnabled(ID_ADD_IMAGE_TO_DB));
  testing_support::ScriptedMessageBoxes boxes;
  session.Command(ID_ADD_IMAGE_TO_DB);
  // Exactly two message boxes are expected: the first must name the picture's 16 × 12 size, the
  // second must report the addition.
  ASSERT_EQ(boxes.Texts().size(), 2u);
  EXPECT_NE(boxes.Texts()[0].find("16 × 12"), std::string::npos) << boxes.Texts()[0];
  EXPECT_NE(boxes.Texts()[1].find("画像を追加しました"), std::string::npos) << boxes.Texts()[1];

  // The stored photo is located from the registration number and the two fixed arguments. Loading
  // it as PNG and comparing pixels shows the whole picture was stored.
  const std::string stored = CQuindle::GetPhotoFile(regNo.c_str(), "0000000001", 1);
  wxImage written;
  ASSERT_TRUE(written.LoadFile(wxString::FromUTF8(stored), wxBITMAP_TYPE_PNG));
  EXPECT_TRUE(SamePixels(written, Pattern(16, 12)));
  EXPECT_EQ(session.title(), "xray.png - ImageFiles");  // the document itself is untouched
}

struct FormatCase {
  const char* leaf;
  // False marks a format whose reload is checked for size only, not pixel by pixel.
  bool lossless;
};

TEST_F(PellumAppTest, OpenAndSaveAsEveryFormat) {
  // Each format is saved through Save As, the document is reset with New, and the file is reopened
  // through Open. So the file on disk, not the picture in memory, is what gets compared.
  const wxImage original = Pattern(24, 17);
  WriteImage("start.png", original, wxBITMAP_TYPE_PNG);
  PellumSession session;
  ASSERT_TRUE(session.started());
  ASSERT_NE(session.docManager()->CreateDocument(wxString::FromUTF8(Path("start.png"))), nullptr);
  EXPECT_EQ(session.title(), "start.png - ImageFiles");
  ASSERT_TRUE(SamePixels(*session.doc()->m_image.Picture(), original));

  // Lossy last: what is saved is the picture as last opened.
  const FormatCase cases[] = {{"copy.bmp", true},
                              {"copy.tif", true},
                              {"copy.tga", true},
                              {"copy.PNG", true},
                              {"copy.jpg", false}};
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.leaf);
    {
      // The answerer lives only in this block. Its destructor stops its timer and removes the
      // hook, so a later dialog is not answered by it. Offers must therefore be read inside the
      // block.
      FileDialogAnswer answer(Path(c.leaf));
      session.Command(ID_FILE_SAVE_AS);
      ASSERT_EQ(answer.Offers().size(), 1u);
      // The single offered dialog must be a save dialog with this filter string.
      EXPECT_TRUE(answer.Offers()[0].style & wxFD_SAVE);
      EXPECT_EQ(answer.Offers()[0].wildcard.utf8_string(),
                "Image Files|*.BMP;*.bmp;*.TIF;*.tif;*.JPG;*.jpg;*.TGA;*.tga|"
                "PNG (*.png)|*.PNG;*.png|すべてのファイル (*)|*");
    }
    EXPECT_EQ(session.title(), std::string(c.leaf) + " - ImageFiles");
    EXPECT_EQ(session.doc()->GetFilename().utf8_string(), Path(c.leaf));

    // Opened again through the open dialog.
    session.Command(ID_FILE_NEW);
    EXPECT_EQ(session.title(), "Shoot.bmp - ImageFiles");
    {
      FileDialogAnswer answer(Path(c.leaf));
      session.Command(ID_FILE_OPEN);
      ASSERT_EQ(answer.Offers().size(), 1u);
      EXPECT_TRUE(answer.Offers()[0].style & wxFD_OPEN);
      // The open dialog must start in the settings folder, which is also the working folder.
      EXPECT_EQ(answer.Offers()[0].directory.utf8_string(), m_settings.dir().str());
    }
    EXPECT_EQ(session.title(), std::string(c.leaf) + " - ImageFiles");
    const Marrowet& image = session.doc()->m_image;
    ASSERT_EQ(image.width, 24);
    ASSERT_EQ(image.height, 17);
    // The JPEG case is checked for width and height only.
    if (c.lossless) {
      EXPECT_TRUE(SamePixels(*image.Picture(), original));
    }
  }
  // A name without extension gets the default one.
  {
    FileDialogAnswer answer(Path("plain"));
    session.Command(ID_FILE_SAVE_AS);
  }
  // The name without extension gains an upper-case BMP, and the written file starts with the BMP
  // signature BM.
  EXPECT_EQ(session.title(), "plain.BMP - ImageFiles");
  EXPECT_EQ(testing_support::ReadFile(Path("plain.BMP")).substr(0, 2), "BM");
}

TEST_F(PellumAppTest, RejectedFileLeavesPictureTitleAndPath) {
  const wxImage original = Pattern(10, 8);
  WriteImage("good.bmp", original, wxBITMAP_TYPE_BMP);
  testing_support::WriteFile(Path("bad.bmp"), "not a picture");
  PellumSession session;
  ASSERT_TRUE(session.started());
  ASSERT_NE(session.docManager()->CreateDocument(wxString::FromUTF8(Path("good.bmp"))), nullptr);
  // The pixel data handle is kept, to show after the failed opens that the loaded picture was not
  // replaced.
  const std::uintptr_t data = session.doc()->m_image.image;

  // Opening a file that is not a picture directly yields no document at all.
  EXPECT_EQ(session.docManager()->CreateDocument(wxString::FromUTF8(Path("bad.bmp"))), nullptr);
  {
    FileDialogAnswer answer(Path("bad.bmp"));
    session.Command(ID_FILE_OPEN);
    EXPECT_EQ(answer.Offers().size(), 1u);
  }
  EXPECT_EQ(session.title(), "good.bmp - ImageFiles");
  EXPECT_EQ(session.doc()->GetFilename().utf8_string(), Path("good.bmp"));
  EXPECT_EQ(session.doc()->m_image.image, data);
  EXPECT_TRUE(SamePixels(*session.doc()->m_image.Picture(), original));

  // Cancelling the open dialog changes nothing either.
  {
    // An empty answer makes the answerer cancel the dialog as soon as it is on screen.
    FileDialogAnswer answer("");
    session.Command(ID_FILE_OPEN);
  }
  EXPECT_EQ(session.title(), "good.bmp - ImageFiles");
}

TEST_F(PellumAppTest, SaveAfterStartUpAsksForANameAndOverwritesAWritableFile) {
  PellumSession session;
  ASSERT_TRUE(session.started());
  {
    // Nothing to save yet: said so, and no dialog.
    testing_support::ScriptedMessageBoxes boxes;
    FileDialogAnswer answer("");
    session.Command(ID_FILE_SAVE);
    session.Command(ID_FILE_SAVE_AS);
    // Neither Save nor Save As offers a dialog here; both give the same message, once each.
    EXPECT_TRUE(answer.Offers().empty());
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>(2, "保存する画像がありません。"));
  }
  // Once a picture is set directly, Save has something to write. Shoot.bmp does not exist yet, so
  // Save offers a named dialog in the working folder instead, and the empty answer cancels it.
  session.doc()->m_image.SetPicture(Pattern(6, 5));
  {
    FileDialogAnswer answer("");
    session.Command(ID_FILE_SAVE);
    ASSERT_EQ(answer.Offers().size(), 1u);
    EXPECT_EQ(answer.Offers()[0].filename.utf8_string(), "Shoot.bmp");
    EXPECT_EQ(answer.Offers()[0].directory.utf8_string(), m_settings.dir().str());
    EXPECT_EQ(answer.Offers()[0].title.utf8_string(), "名前を付けて保存");
  }
  // Cancelling writes nothing and leaves Save enabled.
  EXPECT_FALSE(std::filesystem::exists(Path("Shoot.bmp")));
  EXPECT_TRUE(session.IsEnabled(ID_FILE_SAVE));

  // With a picture and a writable Shoot.bmp in the folder, save writes over it without asking.
  testing_support::WriteFile(Path("Shoot.bmp"), "old");
  {
    FileDialogAnswer answer("");
    session.Command(ID_FILE_SAVE);
    EXPECT_TRUE(answer.Offers().empty());
  }
  wxImage saved(wxString::FromUTF8(Path("Shoot.bmp")), wxBITMAP_TYPE_BMP);
  ASSERT_TRUE(saved.IsOk());
  EXPECT_TRUE(SamePixels(saved, Pattern(6, 5)));

  // Saving again with nothing changed still writes (the document is never "modified").
  testing_support::WriteFile(Path("Shoot.bmp"), "old");
  EXPECT_TRUE(session.IsEnabled(ID_FILE_SAVE));
  session.Command(ID_FILE_SAVE);
  // The old three-byte file is replaced by a BMP, shown by the BM signature.
  EXPECT_EQ(testing_support::ReadFile(Path("Shoot.bmp")).substr(0, 2), "BM");

  // A read-only Shoot.bmp is not overwritten: the name is asked for.
  if (::geteuid() != 0) {
    std::filesystem::permissions(Path("Shoot.bmp"), std::filesystem::perms::owner_read);
    FileDialogAnswer answer("");
    session.Command(ID_FILE_SAVE);
    EXPECT_EQ(answer.Offers().size(), 1u);
  }
}

TEST_F(PellumAppTest, SaveAsAddsTheExtensionBeforeTheOverwriteQuestion) {
  PellumSession session;
  ASSERT_TRUE(session.started());
  session.doc()->m_image.SetPicture(Pattern(6, 5));
  testing_support::WriteFile(Path("plain.BMP"), "old");
  // The question names plain.BMP, so the extension must be added before the existence check; if it
  // were not, no file named plain would exist and nothing would be asked.
  const std::string question = "「" + Path("plain.BMP") + "」は既に存在します。\n上書きしますか？";
  {
    testing_support::ScriptedMessageBoxes boxes;
    // Cancel on the overwrite question keeps the old file and leaves the document's name as it
    // was.
    boxes.QueueAnswer(sys::IDCANCEL);
    FileDialogAnswer answer(Path("plain"));
    session.Command(ID_FILE_SAVE_AS);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{question});
    EXPECT_EQ(testing_support::ReadFile(Path("plain.BMP")), "old") << "kept on Cancel";
    EXPECT_EQ(session.title(), "Shoot.bmp - ImageFiles");
  }
  {
    testing_support::ScriptedMessageBoxes boxes;
    // OK on the same question lets the save go on, and the title switches to plain.BMP.
    boxes.QueueAnswer(sys::IDOK);
    FileDialogAnswer answer(Path("plain"));
    session.Command(ID_FILE_SAVE_AS);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{question});
  }
  EXPECT_EQ(testing_support::ReadFile(Path("plain.BMP")).substr(0, 2), "BM");
  EXPECT_EQ(session.title(), "plain.BMP - ImageFiles");
}

TEST_F(PellumAppTest, FailedSaveSaysWhichFileAndWhy) {
  PellumSession session;
  ASSERT_TRUE(session.started());
  session.doc()->m_image.SetPicture(Pattern(6, 5));
  testing_support::WriteFile(Path("afile"), "a file, not a folder");
  // In one target the folder is missing, and in the other the parent is a plain file. Both must
  // give the same message, which names the target.
  const std::string targets[] = {Path("missing/x.bmp"), Path("afile/x.bmp")};
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    testing_support::ScriptedMessageBoxes boxes;
    // The file dialog itself offers no folder that is not there: the document is asked to
    // write where the dialog would have sent it.
    EXPECT_FALSE(session.doc()->OnSaveDocument(wxString::FromUTF8(target)));
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"「" + target +
                                                      "」を保存できませんでした。\n"
                                                      "保存先のフォルダがありません。"});
    // The mask keeps only the exclamation icon bits, so the other style bits may be anything.
    EXPECT_EQ(boxes.Types().at(0) & sys::MB_ICONEXCLAMATION, sys::MB_ICONEXCLAMATION);
  }
}

// After a trim, the picture exists nowhere else: new, open, capture and exit ask first.
TEST_F(PellumAppTest, UnsavedPictureIsNotDroppedWithoutAQuestion) {
  WriteImage("pic.png", Pattern(12, 10), wxBITMAP_TYPE_PNG);
  const std::string question = "表示中の画像は保存されていません。保存しますか？";
  PellumSession session;
  ASSERT_TRUE(session.started());
  // Reopens pic.png and trims it, leaving the document modified. The IDNO queued first answers the
  // question raised by the picture the previous round left unsaved. ASSERTs inside the lambda end
  // only the lambda.
  auto openAndTrim = [&] {
    {
      // The picture left unsaved by the case before is dropped.
      testing_support::ScriptedMessageBoxes boxes;
      boxes.QueueAnswer(sys::IDNO);
      ASSERT_NE(session.docManager()->CreateDocument(wxString::FromUTF8(Path("pic.png"))), nullptr);
    }
    ASSERT_TRUE(session.IsEnabled(ID_TRIMMING));
    session.Command(ID_TRIMMING);
    ASSERT_TRUE(session.doc()->IsModified());
  };
  // Cancel keeps the picture and stops the command.
  for (int command : {ID_FILE_NEW, ID_FILE_OPEN, ID_SCREEN_CAPTURE, ID_APP_EXIT}) {
    SCOPED_TRACE(command);
    openAndTrim();
    testing_support::ScriptedMessageBoxes boxes;
    boxes.QueueAnswer(sys::IDCANCEL);
    FileDialogAnswer answer("");
    session.Command(command);
    testing_support::Flush();
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{question});
    // The low four bits of the box style select the button set, which must be Yes, No and Cancel.
    EXPECT_EQ(boxes.Types().at(0) & 0xF, sys::MB_YESNOCANCEL);
    EXPECT_TRUE(answer.Offers().empty()) << "no open dialog after Cancel";
    EXPECT_EQ(session.title(), "pic.png - ImageFiles");
    EXPECT_TRUE(session.frame()->IsShown());
    EXPECT_TRUE(session.doc()->IsModified());
  }
  // No: the command goes on and the picture is dropped.
  {
    testing_support::ScriptedMessageBoxes boxes;
    boxes.QueueAnswer(sys::IDNO);
    session.Command(ID_FILE_NEW);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{question});
    EXPECT_EQ(session.title(), "Shoot.bmp - ImageFiles");
    EXPECT_FALSE(session.doc()->IsModified());
  }
  // Yes: saved first (into the file it came from, which a trim may replace without asking).
  openAndTrim();
  // pic.png is rewritten as a 3 × 3 picture. Reading 12 × 10 pixels back afterwards shows that Yes
  // saved the document's picture over it.
  std::filesystem::remove(Path("pic.png"));
  WriteImage("pic.png", Pattern(3, 3), wxBITMAP_TYPE_PNG);
  {
    testing_support::ScriptedMessageBoxes boxes;
    boxes.QueueAnswer(sys::IDYES);
    session.Command(ID_FILE_NEW);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{question});
    EXPECT_EQ(session.title(), "Shoot.bmp - ImageFiles");
  }
  wxImage saved(wxString::FromUTF8(Path("pic.png")), wxBITMAP_TYPE_PNG);
  ASSERT_TRUE(saved.IsOk());
  EXPECT_TRUE(SamePixels(saved, Pattern(12, 10)));
  // Nothing unsaved: no question.
  {
    testing_support::ScriptedMessageBoxes boxes;
    session.Command(ID_FILE_NEW);
    EXPECT_TRUE(boxes.Texts().empty());
  }
}

// The mark goes only with the picture: "No" lets a command go on, but a command that then ends
// without replacing the picture leaves it marked, so that leaving still asks. A paste asks first
// like the other commands that replace the picture.
TEST_F(PellumAppTest, UnsavedMarkStaysUntilThePictureIsReplaced) {
  testing_support::WriteFile(Path("bad.bmp"), "not a picture");
  const std::string question = "表示中の画像は保存されていません。保存しますか？";
  // A capture backend whose user cancels the pick.
  struct CancelledPick : pellum::CCaptureBackend {
    pellum::CaptureChoice Choose(wxWindow*) override { return {}; }
  };
  // Installed before the session starts, so the capture command gets a pick that returns an empty
  // choice. It is set back to nullptr at the end of the test.
  pellum::SetCaptureBackendFactory([] { return std::make_unique<CancelledPick>(); });
  struct Row {
    const char* what;
    int command;
    int answer;
    std::string dialogAnswer;  // the open dialog's choice; empty: cancelled
    int widthAfter;            // 12: the captured picture, 5: the clipboard's
  };
  // Only paste with No replaces the picture, taking the clipboard's width of 5. In every other row
  // the command ends before any replacement, so the width stays 12.
  const Row rows[] = {
      {"capture, No, pick cancelled", ID_SCREEN_CAPTURE, sys::IDNO, "", 12},
      {"open, No, dialog cancelled", ID_FILE_OPEN, sys::IDNO, "", 12},
      {"open, No, file not a picture", ID_FILE_OPEN, sys::IDNO, Path("bad.bmp"), 12},
      {"paste, Cancel", ID_EDIT_PASTE, sys::IDCANCEL, "", 12},
      {"paste, No", ID_EDIT_PASTE, sys::IDNO, "", 5},
  };
  PellumSession session;
  ASSERT_TRUE(session.started());
  ASSERT_TRUE(wxTheClipboard->Open());
  // The clipboard is filled once with a 5 × 4 bitmap, which both paste rows use.
  wxTheClipboard->SetData(new wxBitmapDataObject(wxBitmap(Pattern(5, 4))));
  wxTheClipboard->Close();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // What a capture leaves: a picture saved nowhere.
    session.doc()->m_image.SetPicture(Pattern(12, 10));
    session.doc()->PictureChanged(true);
    // A command's enabled state may show only after an update pass, so it is polled.
    ASSERT_TRUE(WaitFor([&] { return session.IsEnabled(row.command); }));
    {
      testing_support::ScriptedMessageBoxes boxes;
      boxes.QueueAnswer(row.answer);
      // An answerer is made for every row. In rows that open no dialog, it simply records nothing.
      FileDialogAnswer answer(row.dialogAnswer);
      session.Command(row.command);
      testing_support::Flush();
      EXPECT_EQ(boxes.Texts(), std::vector<std::string>{question});
    }
    EXPECT_EQ(session.doc()->m_image.width, row.widthAfter);
    // The mark must survive every row, including the paste that replaced the picture.
    EXPECT_TRUE(session.doc()->IsModified());
    // Leaving still asks; Cancel stays.
    testing_support::ScriptedMessageBoxes boxes;
    boxes.QueueAnswer(sys::IDCANCEL);
    // Exit is asked for while the picture is still marked; the queued Cancel must keep the frame
    // shown.
    session.Command(ID_APP_EXIT);
    testing_support::Flush();
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{question});
    EXPECT_TRUE(session.frame()->IsShown());
  }
  pellum::SetCaptureBackendFactory(nullptr);
}

TEST_F(PellumAppTest, SavingAPastedPictureOverTheOpenedFileAsksFirst) {
  WriteImage("pic.png", Pattern(12, 10), wxBITMAP_TYPE_PNG);
  // The file's exact bytes are kept, to show that Cancel on the overwrite question leaves it
  // untouched.
  const std::string before = testing_support::ReadFile(Path("pic.png"));
  PellumSession session;
  ASSERT_TRUE(session.started());
  ASSERT_NE(session.docManager()->CreateDocument(wxString::FromUTF8(Path("pic.png"))), nullptr);
  ASSERT_TRUE(wxTheClipboard->Open());
  wxTheClipboard->SetData(new wxBitmapDataObject(wxBitmap(Pattern(5, 4))));
  wxTheClipboard->Close();
  // Paste is polled until enabled, since the clipboard was filled only just before.
  ASSERT_TRUE(WaitFor([&] { return session.IsEnabled(ID_EDIT_PASTE); }));
  session.Command(ID_EDIT_PASTE);
  ASSERT_EQ(session.doc()->m_image.width, 5);
  const std::string question =
      "「" + Path("pic.png") +
      "」を、このファイルのものではない画像で上書きします。\nよろしいですか？";
  {
    testing_support::ScriptedMessageBoxes boxes;
    boxes.QueueAnswer(sys::IDCANCEL);
    session.Command(ID_FILE_SAVE);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{question});
    EXPECT_EQ(testing_support::ReadFile(Path("pic.png")), before);
  }
  {
    testing_support::ScriptedMessageBoxes boxes;
    boxes.QueueAnswer(sys::IDOK);
    session.Command(ID_FILE_SAVE);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{question});
  }
  wxImage saved(wxString::FromUTF8(Path("pic.png")), wxBITMAP_TYPE_PNG);
  ASSERT_TRUE(saved.IsOk());
  EXPECT_TRUE(SamePixels(saved, Pattern(5, 4)));
  // Saved: the picture is the file's now, and saving again asks nothing.
  testing_support::ScriptedMessageBoxes boxes;
  // Once saved, the picture belongs to the file and the mark is cleared, so a second Save asks
  // nothing.
  session.Command(ID_FILE_SAVE);
  EXPECT_TRUE(boxes.Texts().empty());
  EXPECT_FALSE(session.doc()->IsModified());
}

TEST_F(PellumAppTest, NewDocumentHidesThePictureButKeepsItsData) {
  WriteImage("pic.tif", Pattern(9, 9), wxBITMAP_TYPE_TIFF);
  PellumSession session;
  ASSERT_TRUE(session.started());
  ASSERT_NE(session.docManager()->CreateDocument(wxString::FromUTF8(Path("pic.tif"))), nullptr);
  session.Command(ID_FILE_NEW);
  EXPECT_EQ(session.title(), "Shoot.bmp - ImageFiles");
  // New hides the picture by setting width and height to 0, while the data handle stays non-zero.
  EXPECT_EQ(session.doc()->m_image.width, 0);
  EXPECT_EQ(session.doc()->m_image.height, 0);
  EXPECT_NE(session.doc()->m_image.image, 0u);
}

TEST_F(PellumAppTest, CommandLineOpensTheNamedFile) {
  WriteImage("arg.png", Pattern(5, 4), wxBITMAP_TYPE_PNG);
  {
    // The fixture made the settings folder the working folder, so the relative argument resolves
    // there, as the filename check shows.
    PellumSession session({"arg.png"});  // relative to the working folder
    ASSERT_TRUE(session.started());
    EXPECT_EQ(session.title(), "arg.png - ImageFiles");
    EXPECT_EQ(session.doc()->GetFilename().utf8_string(), Path("arg.png"));
    EXPECT_EQ(session.doc()->m_image.width, 5);
  }
  testing_support::WriteFile(Path("junk.bmp"), "junk");
  // A file that is not a picture and a file that does not exist both stop start-up, with a message
  // naming the argument as given.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"junk.bmp"}, {"missing.png"}}) {
    SCOPED_TRACE(args.back());
    testing_support::ScriptedMessageBoxes boxes;
    PellumSession session(args);
    EXPECT_FALSE(session.started());  // the program ends without a window, saying why
    EXPECT_EQ(boxes.Texts(),
              std::vector<std::string>{"「" + args.back() + "」を開けませんでした。"});
    EXPECT_EQ(session.frame(), nullptr);
    // Polled, since the list of top-level windows is not expected to be empty at once.
    EXPECT_TRUE(WaitFor([] { return wxTopLevelWindows.empty(); }));
  }
}

TEST_F(PellumAppTest, UnassignedKeysDoNothing) {
  WriteImage("keep.png", Pattern(7, 7), wxBITMAP_TYPE_PNG);
  PellumSession session;
  ASSERT_TRUE(session.started());
  ASSERT_NE(session.docManager()->CreateDocument(wxString::FromUTF8(Path("keep.png"))), nullptr);
  const std::uintptr_t data = session.doc()->m_image.image;
  // Simulated keys go to the focused window, so the frame must be on screen, raised and focused
  // before any key is sent.
  ASSERT_TRUE(WaitFor([&] { return session.frame()->IsShownOnScreen(); }));
  session.frame()->Raise();
  session.frame()->SetFocus();
  wxUIActionSimulator keys;
  // Undo, cut, the pane keys, and the quit key other programs have.
  keys.Char('z', wxMOD_CONTROL);
  keys.Char(WXK_BACK, wxMOD_ALT);
  keys.Char('x', wxMOD_CONTROL);
  keys.Char(WXK_DELETE, wxMOD_SHIFT);
  keys.Char(WXK_F6);
  keys.Char(WXK_F6, wxMOD_SHIFT);
  keys.Char('q', wxMOD_CONTROL);
  // A key that does act, last: once it has, the keys before it have arrived too.
  keys.Char('n', wxMOD_CONTROL);
  ASSERT_TRUE(WaitFor([&] { return session.title() == "Shoot.bmp - ImageFiles"; }));
  EXPECT_TRUE(session.frame()->IsShown());
  // The same data handle and pixels show that none of the keys before Ctrl+N changed the picture.
  EXPECT_EQ(session.doc()->m_image.image, data);
  EXPECT_TRUE(SamePixels(*session.doc()->m_image.Picture(), Pattern(7, 7)));
}

TEST_F(PellumAppTest, VersionDialogShowsTheProgramAndVersion) {
  PellumSession session;
  ASSERT_TRUE(session.started());
  std::string title;
  std::vector<std::string> texts;
  bool fits = true;
  {
    // The responder gets the dialog while it is modal. It collects the title and every static
    // text's label, then ends the dialog with OK. The block destroys the responder before the
    // checks.
    ModalResponder responder([&](wxDialog* dialog) {
      title = dialog->GetTitle().utf8_string();
      for (wxWindow* child : dialog->GetChildren()) {
        if (auto* text = dynamic_cast<wxStaticText*>(child)) {
          texts.push_back(text->GetLabel().utf8_string());
          // fits stays true only while no static text needs more width than it was given, so no
          // label is clipped.
          fits = fits && text->GetBestSize().GetWidth() <= text->GetSize().GetWidth();
        }
      }
      return wxID_OK;
    });
    session.Command(ID_APP_ABOUT);
  }
  EXPECT_EQ(title, "Pellumのﾊﾞｰｼﾞｮﾝ情報");
  ASSERT_EQ(texts.size(), 2u);
  // Only the first text is compared exactly; the second is only counted.
  EXPECT_EQ(texts[0], "Pellum for Morvath Version 2.0");
  EXPECT_TRUE(fits);
}

TEST_F(PellumAppTest, LockIndicatorsFollowTheKeyboard) {
  PellumSession session;
  ASSERT_TRUE(session.started());
  wxStatusBar* status = session.frame()->GetStatusBar();
  // UpdateIndicators runs on every read, so the pane reflects the keyboard as it is at that
  // moment.
  const auto pane = [&](int i) {
    session.frame()->UpdateIndicators();
    return status->GetStatusText(i).utf8_string();
  };
  // The starting lock states are read first, since they are not known in advance. Both keys are
  // pressed twice, so they end as they began.
  const bool capsWasOn = !pane(2).empty();
  const bool numWasOn = !pane(3).empty();
  // xdotool must run and exit with status 0, or the test stops here.
  ASSERT_EQ(std::system("xdotool key Caps_Lock Num_Lock"), 0);
  EXPECT_TRUE(WaitFor([&] { return pane(2) == (capsWasOn ? "" : "CAP"); }));
  EXPECT_TRUE(WaitFor([&] { return pane(3) == (numWasOn ? "" : "NUM"); }));
  ASSERT_EQ(std::system("xdotool key Caps_Lock Num_Lock"), 0);
  EXPECT_TRUE(WaitFor([&] { return pane(2) == (capsWasOn ? "CAP" : ""); }));
  EXPECT_TRUE(WaitFor([&] { return pane(3) == (numWasOn ? "NUM" : ""); }));
}

}  // namespace

namespace {

// Where the toolkit put the menu bar entry at pos, on the screen.
wxPoint MenuBarEntryCentre(wxMenuBar* bar, size_t pos) {
  // The struct matches GTK's allocation rectangle of four ints: x, y, width and height, in that
  // order.
  struct Allocation {
    int x, y, width, height;
  };
  using AllocationFn = void (*)(void*, Allocation*);
  // The function is looked up by name once, through dlsym over the libraries already loaded.
  static const auto allocation =
      reinterpret_cast<AllocationFn>(dlsym(RTLD_DEFAULT, "gtk_widget_get_allocation"));
  Allocation item{};
  // m_owner is the toolkit widget for that menu's entry on the bar. Its allocation is added to the
  // bar's screen position, that is, treated as relative to the bar.
  allocation(bar->GetMenu(pos)->m_owner, &item);
  // An entry at x 40, y 0, 60 wide and 24 high gives the point (70, 12) beyond the bar's top-left
  // corner.
  return bar->GetScreenPosition() + wxPoint(item.x + item.width / 2, item.y + item.height / 2);
}

// Counts a command and stops it before anything handles it.
class CommandCounter : public wxEventFilter {
 public:
  // Registered in the constructor and removed in the destructor, so counting and blocking last
  // exactly as long as the object.
  explicit CommandCounter(int id) : m_id(id) { wxEvtHandler::AddFilter(this); }
  ~CommandCounter() override { wxEvtHandler::RemoveFilter(this); }
  // Filters see events before any handler. Returning Event_Processed stops the counted command
  // there, and Event_Skip lets every other event go on as usual.
  int FilterEvent(wxEvent& event) override {
    if (event.GetEventType() != wxEVT_MENU || event.GetId() != m_id) return Event_Skip;
    ++m_nCount;
    return Event_Processed;
  }
  int count() const { return m_nCount; }

 private:
  int m_id;
  int m_nCount = 0;
};

TEST_F(PellumAppTest, CaptureEntryOnTheMenuBarRunsTheCommand) {
  PellumSession session;
  ASSERT_TRUE(session.started());
  // The capture itself would hold the screen until a click; only its arrival counts here.
  CommandCounter captures(ID_SCREEN_CAPTURE);
  int opened = 0;
  // Counts every menu that opens. Skip lets the frame's own handling of the opening still run.
  session.frame()->Bind(wxEVT_MENU_OPEN, [&](wxMenuEvent& event) {
    ++opened;
    event.Skip();
  });
  ASSERT_TRUE(WaitFor([&] { return session.frame()->IsShownOnScreen(); }));
  wxMenuBar* bar = session.frame()->GetMenuBar();
  const auto message = [&] {
    return session.frame()->GetStatusBar()->GetStatusText(0).utf8_string();
  };

  // A click runs it at once; no menu opens.
  wxUIActionSimulator sim;
  // Index 2 is the capture entry, which carries its own command id in the menu table.
  sim.MouseMove(MenuBarEntryCentre(bar, 2));
  sim.MouseClick();
  EXPECT_TRUE(WaitFor([&] { return captures.count() == 1; }));
  // The click ran the command without opening a menu.
  EXPECT_EQ(opened, 0);

  // With a menu open, the pointer passes over it to the next menu without running it.
  sim.MouseMove(MenuBarEntryCentre(bar, 1));
  sim.MouseClick();
  ASSERT_TRUE(WaitFor([&] { return opened == 1; }));
  sim.MouseMove(MenuBarEntryCentre(bar, 2));
  sim.MouseMove(MenuBarEntryCentre(bar, 3));
  ASSERT_TRUE(WaitFor([&] { return opened == 2; }));
  EXPECT_EQ(captures.count(), 1);
  // Escape closes the open menu, and the message pane returns to the ready text.
  sim.Char(WXK_ESCAPE);
  ASSERT_TRUE(WaitFor([&] { return message() == "ﾚﾃﾞｨ"; }));

  // From the keyboard: reached with the arrows it shows its prompt, Enter runs it.
  session.frame()->SetFocus();
  sim.Char(WXK_F10);
  ASSERT_TRUE(WaitFor([&] { return opened == 3; }));
  // Two Right presses move from the first menu, past the second, to the capture entry, whose
  // prompt then shows.
  sim.Char(WXK_RIGHT);
  sim.Char(WXK_RIGHT);
  EXPECT_TRUE(WaitFor([&] { return message() == "画面取り込み"; }));
  // Enter runs the command, so the count reaches 2, and the ready text comes back afterwards.
  sim.Char(WXK_RETURN);
  EXPECT_TRUE(WaitFor([&] { return captures.count() == 2; }));
  EXPECT_TRUE(WaitFor([&] { return message() == "ﾚﾃﾞｨ"; }));
}

}  // namespace
