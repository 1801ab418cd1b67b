#pragma once
// What the capture needs of the X server: the window under a screen point, its top-level window,
// raising it, and the overlay's hold on pointer and keyboard. Windows travel as X ids in
// unsigned long; Xlib itself stays inside X11Screen.cpp.
#include <wx/gdicmn.h>
#include <wx/image.h>

#include <chrono>
#include <memory>

namespace pellum {

// Nothing here calls Xlib when the program runs on another kind of display: every function then
// does nothing and answers 0 (or false).

// The innermost viewable window at a point of the screen (root coordinates): the root window
// where nothing else is, 0 for a point outside the screen or without an X display.
unsigned long WindowFromPoint(const wxPoint& pt);
// The top-level window that window belongs to: the window manager's client (the window carrying
// WM_STATE) when there is one, else the ancestor that is a child of the root window. The root
// window is its own top-level window; 0 when window is gone.
unsigned long TopLevelWindowOf(unsigned long window);
// The window a click on window means: a window of the window manager's frame (title bar, border)
// stands for the program's window the frame holds, any other window for itself.
unsigned long ClientOfFrame(unsigned long window);
// Brings the top-level window to the top without moving or resizing it: asks the window manager
// to activate it (as a pager does) and raises it.
void RaiseWindow(unsigned long window);
// Waits until no other managed window lies over the top-level window (the raise took effect); false
// when timeout passed first or the window is gone.
bool WaitUntilOnTop(unsigned long window, std::chrono::milliseconds timeout);
// Waits until the X server has carried out everything the program asked of it so far.
void SyncScreen();

// The overlay's hold on the screen: the pointer and the keyboard grabbed on the root window over
// every monitor, through a connection of its own, with nothing drawn. Releasing the pointer keeps
// the keyboard. The hold also watches the input focus: another program taking it, or a click
// reaching another window once the pointer was let go, is the input FocusLost.
class CScreenHold {
 public:
  enum Kind { NoInput, LeftDown, RightDown, EscapeKey, EnterKey, FocusLost };
  struct Input {
    Kind kind = NoInput;
    wxPoint point;  // screen point of a button press
  };

  CScreenHold();
  ~CScreenHold();  // lets go of everything still held and closes the connection
  CScreenHold(const CScreenHold&) = delete;
  CScreenHold& operator=(const CScreenHold&) = delete;

  // Grabs pointer and keyboard, the pointer showing cursor (a 32 x 32 picture with its hot spot
  // in the cursor options; black, white and transparent pixels). Another program's grab is waited
  // out for up to a second; false when the screen cannot be held.
  bool Take(const wxImage& cursor);
  // The connection's descriptor: readable when inputs may be waiting. -1 before Take.
  int Descriptor() const;
  // The next input that matters among those the server has sent, without waiting; NoInput when
  // none is left.
  Input Next();
  void ReleasePointer();
  bool HoldsPointer() const;
  bool HoldsKeyboard() const;
  // Lets go of pointer and keyboard; the connection stays open until Close.
  void Release();
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_pImpl;
};

}  // namespace pellum
