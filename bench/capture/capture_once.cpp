// The capture path of pellum as a process of its own, for the whole-process comparison with xwd
// and ImageMagick's import: start the toolkit as the program does, take the window at a screen
// point (find it, raise its top-level window, wait until it is on top, read its pixels into the
// picture; without the fixed repaint pause) and write the picture to a BMP file, pellum's own
// file type. Written as the peers write theirs: without waiting for the disk, which pellum's
// save command does and a capture does not.
//   capture_once X Y OUT.bmp
#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "pellum/view/WindowCapture.h"
#include "platform/marrowet/Marrowet.h"

namespace {

class CaptureApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: capture_once X Y OUT.bmp\n");
    return 2;
  }
  wxApp::SetInstance(new CaptureApp);
  int wxArgc = 1;
  char* wxArgv[] = {argv[0], nullptr};
  if (!wxEntryStart(wxArgc, wxArgv)) return 1;
  wxTheApp->CallOnInit();
  Marrowet image;
  const bool taken = pellum::TakeWindowAt(image, wxPoint(std::atoi(argv[1]), std::atoi(argv[2])),
                                          std::chrono::milliseconds(0)) &&
                     image.Picture() && image.Picture()->SaveFile(argv[3], wxBITMAP_TYPE_BMP);
  wxTheApp->OnExit();
  wxEntryCleanup();
  return taken ? 0 : 1;
}
