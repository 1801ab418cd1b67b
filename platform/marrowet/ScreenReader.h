#pragma once
// Reading what the screen shows: through memory shared with the X server when it offers MIT-SHM
// to this connection (a local server), else through the connection itself (XGetImage).
// Xlib's own declaration, so that including this does not bring in Xlib's macros.
typedef struct _XDisplay Display;

#include <memory>

namespace marrowet {

class ScreenReader {
 public:
  explicit ScreenReader(Display* dpy);
  ~ScreenReader();
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  // Reads the w x h area at (x, y) of the root window, which must lie on the screen, as 8-bit RGB
  // rows into out (w * h * 3 bytes). False when the server sent nothing.
  bool Read(int x, int y, int w, int h, unsigned char* out);
  // Whether reads go through shared memory: known after the first read, and false until then.
  bool SharedMemory() const;
  // The part on the screen of the window's rectangle (border excluded), in root coordinates:
  // false when the window is gone, on another screen or wholly off the screen. One round trip.
  bool WindowOnScreen(unsigned long window, int* x, int* y, int* w, int* h);

 private:
  struct Segment;
  bool ReadShared(int x, int y, int w, int h, unsigned char* out);
  bool ReadPlain(int x, int y, int w, int h, unsigned char* out);

  Display* m_dpy;
  bool m_bTried = false;  // whether shared memory was tried on this connection
  std::unique_ptr<Segment> m_pSegment;
};

// The reader of the program's own display, kept with its shared memory for the next capture;
// null when the program has no X11 display.
ScreenReader* ProgramScreenReader();

}  // namespace marrowet
