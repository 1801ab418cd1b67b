/*
 * Checks the program's resources and its command-line parsing without starting the application.
 * Cursor images are built from their ids and examined pixel by pixel, string lookups are compared
 * with fixed texts, and CPellumCommandLine::Parse turns argument lists into a shell command, a
 * file name and a printer name. Each test walks a table of cases under SCOPED_TRACE, so a failure
 * names its case. The tests share no state.
 */
#include <gtest/gtest.h>
#include <wx/image.h>

#include "pellum/app/CommandLine.h"
#include "pellum/res/Cursors.h"
#include "pellum/res/Resource.h"
#include "pellum/res/Strings.h"

namespace {

// One cursor id with the hot spot its image must carry in its cursor options; the alpha check
// below reuses the hot spot as a pixel position.
struct CursorCase {
  int id;
  int hotX, hotY;
};

TEST(PellumResources, CursorsAre32By32WithTheirHotSpots) {
  const CursorCase cases[] = {{IDC_SHOOT, 15, 16}, {IDC_HAND_OPEN, 8, 9}, {IDC_HAND_GRAB, 6, 6}};
  for (const CursorCase& c : cases) {
    SCOPED_TRACE(c.id);
    const wxImage image = pellum::CursorImage(c.id);
    ASSERT_TRUE(image.IsOk());
    EXPECT_EQ(image.GetWidth(), 32);
    EXPECT_EQ(image.GetHeight(), 32);
    EXPECT_EQ(image.GetOptionInt(wxIMAGE_OPTION_CUR_HOTSPOT_X), c.hotX);
    EXPECT_EQ(image.GetOptionInt(wxIMAGE_OPTION_CUR_HOTSPOT_Y), c.hotY);
    EXPECT_EQ(image.GetAlpha(c.hotX, c.hotY), 255);  // the hot spot lies on the picture
    EXPECT_EQ(image.GetAlpha(31, 0), 0);             // the corner is see-through
    // Besides the image, the cursor built from the same id must be usable too.
    EXPECT_TRUE(pellum::LoadPellumCursor(c.id).IsOk());
  }
  // An id with no cursor gives an invalid image rather than a fallback picture.
  EXPECT_FALSE(pellum::CursorImage(999).IsOk());
}

TEST(PellumResources, TargetCursorQuartersAndCrosshair) {
  const wxImage target = pellum::CursorImage(IDC_SHOOT);
  const auto black = [&](int x, int y) {
    return target.GetAlpha(x, y) == 255 && target.GetRed(x, y) == 0;
  };
  const auto white = [&](int x, int y) {
    return target.GetAlpha(x, y) == 255 && target.GetRed(x, y) == 255;
  };
  // The crosshair runs through the hot spot across the whole circle.
  for (int d = -12; d <= 12; ++d) {
    EXPECT_TRUE(black(15 + d, 16)) << d;
    EXPECT_TRUE(black(15, 16 + d)) << d;
  }
  // Upper-left and lower-right quarters white; the two others invert, shown as a fine chequer.
  EXPECT_TRUE(white(10, 11));
  EXPECT_TRUE(white(20, 21));
  // Neighbouring pixels differ in red: (20,11) and (21,11) across the upper-right quarter, (10,21)
  // and (10,22) down the lower-left one.
  EXPECT_NE(target.GetRed(20, 11), target.GetRed(21, 11));
  EXPECT_NE(target.GetRed(10, 21), target.GetRed(10, 22));
  // The chequer is opaque, so the differing red there is not a see-through pixel.
  EXPECT_EQ(target.GetAlpha(20, 11), 255);
}

TEST(PellumResources, StringTablePromptsAndTooltips) {
  EXPECT_EQ(pellum::CommandPrompt(ID_FILE_NEW).utf8_string(), "新規にﾌｧｲﾙを作成");
  EXPECT_EQ(pellum::CommandTooltip(ID_FILE_NEW).utf8_string(), "新規ﾌｧｲﾙ");
  EXPECT_EQ(pellum::CommandPrompt(ID_ADD_IMAGE_TO_DB).utf8_string(),
            "表示中の画像をMorvathまたはOstrinﾃﾞｰﾀﾍﾞｰｽに追加登録");
  // A command with no tooltip gives an empty string, while its prompt is still found.
  EXPECT_EQ(pellum::CommandTooltip(ID_ADD_IMAGE_TO_DB), "");
  EXPECT_EQ(pellum::LoadString(AFX_IDS_IDLEMESSAGE).utf8_string(), "ﾚﾃﾞｨ");
  // The two characters backslash and n are looked for, so the text keeps the escape as written
  // rather than a line break.
  EXPECT_NE(pellum::LoadString(IDS_IMAGE_STORE_CHECK_DISK).Find("\\n"), wxNOT_FOUND);
  EXPECT_EQ(pellum::GetDocString(pellum::windowTitle), "ImageFiles");
  EXPECT_EQ(pellum::GetDocString(pellum::docName), "");
  EXPECT_EQ(pellum::GetDocString(pellum::fileNewName), "TransI");
  EXPECT_EQ(pellum::GetDocString(pellum::filterName), "Image Files");
  EXPECT_EQ(pellum::GetDocString(pellum::filterExt), ".BMP;*.TIF;*.JPG;*.TGA");
  EXPECT_EQ(pellum::GetDocString(pellum::regFileTypeName), "ImageFile");
}

// Empty file and printer strings mean Parse must leave those members empty.
struct LineCase {
  std::vector<const char*> args;
  CPellumCommandLine::Shell shell;
  const char* file;
  const char* printer;
};

TEST(PellumCommandLine, SwitchesAndFileName) {
  using L = CPellumCommandLine;
  // A print switch counts before or after the file, with - or / and in either letter case; after
  // /pt the file comes first and the next word is the printer, later words being dropped; an
  // unknown switch is skipped and only the first file name is kept.
  const LineCase cases[] = {
      {{}, L::FileNew, "", ""},
      {{"a.bmp"}, L::FileOpen, "a.bmp", ""},
      {{"/p", "a.bmp"}, L::FilePrint, "a.bmp", ""},
      {{"-P", "a.bmp"}, L::FilePrint, "a.bmp", ""},
      {{"a.bmp", "/p"}, L::FilePrint, "a.bmp", ""},
      {{"/pt", "a.bmp", "Office", "driver", "port"}, L::FilePrintTo, "a.bmp", "Office"},
      {{"-pt", "写真.jpg", "受付"}, L::FilePrintTo, "写真.jpg", "受付"},
      {{"/unknown", "a.bmp", "b.bmp"}, L::FileOpen, "a.bmp", ""},
      {{"/p"}, L::FilePrint, "", ""},
      // Absolute paths are file names, wherever they stand.
      {{"/home/ana/写真.bmp"}, L::FileOpen, "/home/ana/写真.bmp", ""},
      {{"/p", "/tmp/a.bmp"}, L::FilePrint, "/tmp/a.bmp", ""},
      {{"/tmp/a.bmp", "-pt", "Office"}, L::FilePrintTo, "/tmp/a.bmp", "Office"},
  };
  for (const LineCase& c : cases) {
    wxArrayString args;
    // Arguments go in as UTF-8 so the Japanese names reach Parse intact and compare equal through
    // utf8_string below.
    for (const char* arg : c.args) args.push_back(wxString::FromUTF8(arg));
    SCOPED_TRACE(wxJoin(args, ' ').utf8_string());
    const CPellumCommandLine line = CPellumCommandLine::Parse(args);
    EXPECT_EQ(line.m_nShellCommand, c.shell);
    EXPECT_EQ(line.m_strFileName.utf8_string(), c.file);
    EXPECT_EQ(line.m_strPrinterName.utf8_string(), c.printer);
  }
}

}  // namespace
