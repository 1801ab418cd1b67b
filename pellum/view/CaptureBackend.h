#pragma once
// The capture command asks a capture backend for the window to take: on X11 the click-through
// overlay chooses a point, on Wayland the desktop's screenshot portal lets the user pick a window
// and hands over its picture. The backend is chosen from the display the toolkit runs on.
#include <wx/gdicmn.h>
#include <wx/image.h>

#include <functional>
#include <memory>
#include <string>

class wxWindow;

namespace pellum {

enum class CaptureFailure {
  NoFailure,
  ScreenBusy,       // another program holds the pointer or the keyboard
  NoPortal,         // no screenshot portal answers on the session bus
  Refused,          // the portal refused or failed
  PictureUnusable,  // the portal's picture could not be read
  NoDisplay         // neither X11 nor Wayland: nothing can be captured here
};

// How the user's choice ended.
struct CaptureChoice {
  enum Kind {
    Nothing,   // cancelled: the picture stays as it is
    WindowAt,  // the window at point (screen coordinates) is to be captured
    Picture,   // picture is the captured window
    Failed     // failure says why nothing was captured
  };
  Kind kind = Nothing;
  wxPoint point;
  wxImage picture;
  CaptureFailure failure = CaptureFailure::NoFailure;
};

class CCaptureBackend {
 public:
  virtual ~CCaptureBackend() = default;
  // Runs while the main window still shows, before it is hidden.
  virtual void Prepare(wxWindow* mainWindow) {}
  // Lets the user choose, with the main window hidden; parent is the window the choice runs for.
  virtual CaptureChoice Choose(wxWindow* parent) = 0;
};

// The backend for the display the program runs on, or the one the factory set makes.
std::unique_ptr<CCaptureBackend> CreateCaptureBackend();

// Where the capture command gets its backend; an empty factory restores the display's own.
using CaptureBackendFactory = std::function<std::unique_ptr<CCaptureBackend>()>;
void SetCaptureBackendFactory(CaptureBackendFactory factory);

// The message shown for a failure (UTF-8), empty for CaptureFailure::NoFailure.
std::string CaptureMessage(CaptureFailure failure);

}  // namespace pellum
