/*
 * Checks that CVantrelDlg::InitDialog reads the VANTREL section of the test settings into the
 * folder field and its flag members, and that opening the dialog writes nothing back to the file.
 */
#include <gtest/gtest.h>

#include "GuiTest.h"
#include "TestSupport.h"
#include "vantrel/import/VantrelDlg.h"

using testing_support::TestSettings;

namespace {

struct StartupCase {
  const char* section;  // the VANTREL section as the file holds it ("" for none)
  const char* folder;
  unsigned mtFlg, imgGet, imgDel, delBtn, subDir;
};

// MT_FLG=65537 and SUBDIR=257 come back as 1 and IMG_GET=256 as 0, a value such as "yes" reads 0,
// and names match whatever their case. Absent keys keep their defaults: mtFlg and imgGet 1, the
// rest 0.
TEST(VantrelStartup, DialogReadsSettingsNarrowedToTheirWidths) {
  const StartupCase cases[] = {
      {"", "", 1, 1, 0, 0, 0},  // no section: the defaults
      {"[VANTREL]\nFOLDER=/医院/画像\nMT_FLG=65537\nIMG_GET=256\nIMG_DEL=1\nDEL_BTN=yes\n"
       "SUBDIR=257\n",
       "/医院/画像", 1, 0, 1, 0, 1},
      {"[vantrel]\nmt_flg=31\nimg_get=2\ndel_btn=1\nsubdir=1\n", "", 31, 2, 0, 1, 1},
      {"[VANTREL]\nMT_FLG=0\nSUBDIR=yes\n", "", 0, 1, 0, 0, 0},
  };
  for (const StartupCase& c : cases) {
    TestSettings settings;
    settings.Write(c.section);
    CVantrelDlg dlg;
    dlg.InitDialog();  // as ShowModal does
    EXPECT_EQ(dlg.FolderField()->GetValue().utf8_string(), c.folder) << c.section;
    EXPECT_EQ(dlg.m_mtFlg, c.mtFlg) << c.section;
    EXPECT_EQ(dlg.m_imgGet, c.imgGet) << c.section;
    EXPECT_EQ(dlg.m_imgDel, c.imgDel) << c.section;
    EXPECT_EQ(dlg.m_delBtn, c.delBtn) << c.section;
    EXPECT_EQ(dlg.m_subDir, c.subDir) << c.section;
  }
}

TEST(VantrelStartup, OpeningWritesNothing) {
  TestSettings settings;
  settings.Write("");
  {
    CVantrelDlg dlg;
    dlg.InitDialog();
  }
  // An empty settings file is still empty after the dialog has opened and closed.
  EXPECT_EQ(testing_support::ReadFile(settings.iniPath()), "");
}

}  // namespace
