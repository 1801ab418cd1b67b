// Every button of the programs' message boxes, and the framework's own, in Japanese.
#include <gtest/gtest.h>
#include <wx/msgdlg.h>
#include <wx/stockitem.h>
#include <wx/translation.h>

#include <string>
#include <vector>

#include "GuiTest.h"
#include "platform/sys/MessageBox.h"

namespace {

struct LabelCase {
  unsigned int type;
  std::vector<std::string> labels;  // the buttons the box shows, in its order
  int answer;                       // what the box is ended with
  int result;                       // what the caller gets
};

TEST(MessageBoxLabels, EveryButtonIsJapanese) {
  const LabelCase cases[] = {
      {sys::MB_OK | sys::MB_ICONEXCLAMATION, {"OK"}, wxID_OK, sys::IDOK},
      {sys::MB_OKCANCEL | sys::MB_ICONQUESTION, {"OK", "キャンセル"}, wxID_CANCEL, sys::IDCANCEL},
      {sys::MB_YESNOCANCEL | sys::MB_ICONQUESTION,
       {"はい(_Y)", "いいえ(_N)", "キャンセル"},  // mnemonics as GTK writes them
       wxID_NO,
       sys::IDNO},
  };
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(c.type);
    std::vector<std::string> shown;
    testing_support::ModalResponder responder([&](wxDialog* dialog) -> int {
      auto* box = dynamic_cast<wxMessageDialog*>(dialog);
      if (!box) return wxID_CANCEL;
      const long style = box->GetMessageDialogStyle();
      if (style & wxYES_NO) {
        shown.push_back(box->GetYesLabel().utf8_string());
        shown.push_back(box->GetNoLabel().utf8_string());
      } else {
        shown.push_back(box->GetOKLabel().utf8_string());
      }
      if (style & wxCANCEL) shown.push_back(box->GetCancelLabel().utf8_string());
      return c.answer;
    });
    EXPECT_EQ(sys::MessageBox("確認", c.type), c.result);
    EXPECT_EQ(shown, c.labels);
  }
}

// The framework's stock buttons (those of the print preview, the file dialogs) come from its
// catalogue, which the package depends on.
TEST(MessageBoxLabels, FrameworkCatalogueGivesJapaneseStockButtons) {
  ASSERT_TRUE(sys::UseJapaneseFrameworkTexts()) << "the wxstd catalogue (wx3.2-i18n) is missing";
  EXPECT_EQ(wxGetStockLabel(wxID_CANCEL, wxSTOCK_NOFLAGS).utf8_string(), "キャンセル");
  EXPECT_EQ(wxGetTranslation("Print Preview").utf8_string(), "印刷プレビュー");
  wxTranslations::Set(nullptr);
  EXPECT_EQ(wxGetStockLabel(wxID_CANCEL, wxSTOCK_NOFLAGS).utf8_string(), "Cancel");
}

}  // namespace
