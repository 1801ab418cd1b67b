#include "platform/marrowet/X11Display.h"

#include <gdk/gdk.h>
#include <gdk/gdkx.h>

namespace marrowet {

Display* ProgramDisplay() {
  // Asked of the running display itself: environment variables say what was wished, not what the
  // toolkit found.
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

}  // namespace marrowet
