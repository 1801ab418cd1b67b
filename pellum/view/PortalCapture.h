#pragma once
// Capture on Wayland, where no program sees the pixels or the places of other windows: the
// desktop's screenshot portal (org.freedesktop.portal.Screenshot on the session bus) lets the user
// pick a window and hands its picture over as a file.
#include <string>

#include "pellum/view/CaptureBackend.h"

namespace pellum {

class CPortalCapture : public CCaptureBackend {
 public:
  // Exports the main window for the portal's dialog to stand over, where the compositor offers
  // that (xdg-foreign); the handle is asked for while the window still shows.
  void Prepare(wxWindow* mainWindow) override;
  // Asks the portal for an interactive screenshot and waits for its answer while the event loop
  // runs on.
  CaptureChoice Choose(wxWindow* parent) override;

  // The parent window as the portal takes it: "wayland:<handle>", or empty.
  const std::string& ParentWindow() const { return m_strParent; }

 private:
  std::string m_strParent;
};

// The picture in the file a portal named by uri; a file in the system's temporary folder was made
// for this one request and is deleted once read, any other (a desktop that keeps its screenshots)
// stays. An invalid picture when nothing could be read.
wxImage TakePortalPicture(const std::string& uri);

}  // namespace pellum
