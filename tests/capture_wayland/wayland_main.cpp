// Entry point of the Wayland capture tests: the private desktop first, then the toolkit on it, then
// the tests.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <cstdio>

#include "WaylandSession.h"

class WaylandTestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

wxIMPLEMENT_APP_NO_MAIN(WaylandTestApp);

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  wayland_test::WaylandSession session;
  if (!session.error().empty()) {
    std::fprintf(stderr, "the Wayland test desktop did not start: %s\n", session.error().c_str());
    return 1;
  }
  wxApp::SetInstance(new WaylandTestApp);
  int wxArgc = 1;
  char* wxArgv[] = {argv[0], nullptr};
  if (!wxEntryStart(wxArgc, wxArgv)) return 1;
  wxTheApp->CallOnInit();
  int result = RUN_ALL_TESTS();
  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}
