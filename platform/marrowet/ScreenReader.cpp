#include "platform/marrowet/ScreenReader.h"

#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "platform/marrowet/X11Display.h"
#include "platform/marrowet/XErrorTrap.h"

namespace marrowet {
namespace {

struct XImageDeleter {
  void operator()(XImage* image) const {
    if (image) XDestroyImage(image);
  }
};
using XImagePtr = std::unique_ptr<XImage, XImageDeleter>;

int ShiftOf(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// One channel of a true-colour pixel scaled to 0..255.
unsigned char Channel(unsigned long pixel, unsigned long mask, int shift) {
  const unsigned long max = mask >> shift;
  if (!max) return 0;
  const unsigned long v = (pixel & mask) >> shift;
  return static_cast<unsigned char>(max == 255 ? v : (v * 255 + max / 2) / max);
}

void XrgbRowToRgbPlain(const unsigned char* src, unsigned char* dst, int w) {
  for (int x = 0; x < w; ++x, src += 4, dst += 3) {
    dst[0] = src[2];
    dst[1] = src[1];
    dst[2] = src[0];
  }
}

#if defined(__x86_64__) || defined(__i386__)
// Four pixels at a time with one byte shuffle; each store writes four bytes past its twelve, which
// the next one overwrites, so the last pixels of the row are left to the plain loop.
__attribute__((target("ssse3"))) void XrgbRowToRgbShuffled(const unsigned char* src,
                                                           unsigned char* dst, int w) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  int x = 0;
  for (; x + 6 <= w; x += 4, src += 16, dst += 12) {
    const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_shuffle_epi8(pixels, order));
  }
  XrgbRowToRgbPlain(src, dst, w - x);
}
#endif

// One row of 32-bit little-endian xRGB pixels as RGB.
void XrgbRowToRgb(const unsigned char* src, unsigned char* dst, int w) {
#if defined(__x86_64__) || defined(__i386__)
  static const bool shuffle = __builtin_cpu_supports("ssse3");
  if (shuffle) {
    XrgbRowToRgbShuffled(src, dst, w);
    return;
  }
#endif
  XrgbRowToRgbPlain(src, dst, w);
}

// Rows [top, bottom) of the server's pixels as 8-bit RGB rows. 32-bit little-endian xRGB, what
// nearly every screen delivers, is taken directly; any other true-colour layout goes through
// XGetPixel.
void ToRgb(XImage* xi, int top, int bottom, unsigned char* out) {
  const int w = xi->width;
  if (xi->bits_per_pixel == 32 && xi->byte_order == LSBFirst && xi->red_mask == 0xff0000 &&
      xi->green_mask == 0xff00 && xi->blue_mask == 0xff) {
    for (int y = top; y < bottom; ++y) {
      XrgbRowToRgb(reinterpret_cast<const unsigned char*>(xi->data) +
                       static_cast<long>(y) * xi->bytes_per_line,
                   out + static_cast<long>(y) * w * 3, w);
    }
    return;
  }
  const int rs = ShiftOf(xi->red_mask), gs = ShiftOf(xi->green_mask), bs = ShiftOf(xi->blue_mask);
  for (int y = top; y < bottom; ++y) {
    unsigned char* dst = out + static_cast<long>(y) * w * 3;
    for (int x = 0; x < w; ++x, dst += 3) {
      const unsigned long p = XGetPixel(xi, x, y);
      dst[0] = Channel(p, xi->red_mask, rs);
      dst[1] = Channel(p, xi->green_mask, gs);
      dst[2] = Channel(p, xi->blue_mask, bs);
    }
  }
}

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeDeleter>;

// An XCB reply, or null when the server answered with an error (which is let go).
template <typename Reply>
ReplyPtr<Reply> Answer(Reply* reply, xcb_generic_error_t** error) {
  ReplyPtr<Reply> owned(reply);
  if (*error) owned.reset();
  std::free(*error);
  *error = nullptr;
  return owned;
}

}  // namespace

// A segment of shared memory attached on both sides, kept from one read to the next: setting one
// up costs more than the read itself.
struct ScreenReader::Segment {
  Display* dpy = nullptr;
  XShmSegmentInfo info{};
  size_t size = 0;

  Segment(Display* d, size_t bytes) : dpy(d) {
    info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (info.shmid < 0) return;
    void* addr = shmat(info.shmid, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      shmctl(info.shmid, IPC_RMID, nullptr);
      info.shmid = -1;
      return;
    }
    info.shmaddr = static_cast<char*>(addr);
    info.readOnly = False;
    XErrorTrap trap(dpy);
    // A server on another machine cannot reach this memory and refuses it.
    const bool attached = XShmAttach(dpy, &info) && !trap.Failed();
    // Marked for removal at once: the system frees it when both sides have let go, even should
    // the program end abruptly.
    shmctl(info.shmid, IPC_RMID, nullptr);
    if (attached) {
      size = bytes;
    } else {
      shmdt(info.shmaddr);
      info.shmaddr = nullptr;
    }
  }
  ~Segment() {
    if (!size) return;
    XErrorTrap trap(dpy);
    XShmDetach(dpy, &info);
    XSync(dpy, False);
    shmdt(info.shmaddr);
  }
  bool ok() const { return size > 0; }
};

ScreenReader::ScreenReader(Display* dpy) : m_dpy(dpy) {}

ScreenReader::~ScreenReader() = default;

bool ScreenReader::SharedMemory() const { return m_pSegment && m_pSegment->ok(); }

bool ScreenReader::Read(int x, int y, int w, int h, unsigned char* out) {
  if (!m_dpy || w <= 0 || h <= 0) return false;
  if (!m_bTried) {
    m_bTried = true;
    int major = 0, minor = 0;
    Bool pixmaps = False;
    if (XShmQueryExtension(m_dpy) && XShmQueryVersion(m_dpy, &major, &minor, &pixmaps)) {
      const Window root = DefaultRootWindow(m_dpy);
      XWindowAttributes attrs;
      if (XGetWindowAttributes(m_dpy, root, &attrs)) {
        m_pSegment =
            std::make_unique<Segment>(m_dpy, static_cast<size_t>(attrs.width) * attrs.height * 4);
      }
    }
  }
  if (SharedMemory() && ReadShared(x, y, w, h, out)) return true;
  return ReadPlain(x, y, w, h, out);
}

bool ScreenReader::ReadShared(int x, int y, int w, int h, unsigned char* out) {
  const int screen = DefaultScreen(m_dpy);
  // The image is only the layout of the pixels the server writes into the segment.
  XImagePtr image(XShmCreateImage(m_dpy, DefaultVisual(m_dpy, screen), DefaultDepth(m_dpy, screen),
                                  ZPixmap, nullptr, &m_pSegment->info, static_cast<unsigned>(w),
                                  static_cast<unsigned>(h)));
  if (!image) return false;
  const size_t needed = static_cast<size_t>(image->bytes_per_line) * h;
  if (needed > m_pSegment->size) {
    // The screen grew since the segment was made.
    auto larger = std::make_unique<Segment>(m_dpy, needed);
    if (!larger->ok()) return false;
    m_pSegment = std::move(larger);
    image->obdata = reinterpret_cast<char*>(&m_pSegment->info);
  }
  image->data = m_pSegment->info.shmaddr;
  // The area is asked for in bands, all at once: while the server fills the later ones, the
  // earlier ones are turned into RGB, so that the conversion costs little beyond the server's
  // copy. Errors come back with the replies, not through the connection's error handler.
  xcb_connection_t* connection = XGetXCBConnection(m_dpy);
  const int bands = std::clamp(h / 64, 1, 8);
  auto bandTop = [&](int band) { return static_cast<int>(static_cast<long>(h) * band / bands); };
  std::vector<xcb_shm_get_image_cookie_t> cookies;
  cookies.reserve(static_cast<size_t>(bands));
  for (int band = 0; band < bands; ++band) {
    const int top = bandTop(band);
    cookies.push_back(xcb_shm_get_image(
        connection, static_cast<xcb_drawable_t>(DefaultRootWindow(m_dpy)), static_cast<int16_t>(x),
        static_cast<int16_t>(y + top), static_cast<uint16_t>(w),
        static_cast<uint16_t>(bandTop(band + 1) - top), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
        static_cast<xcb_shm_seg_t>(m_pSegment->info.shmseg),
        static_cast<uint32_t>(static_cast<size_t>(image->bytes_per_line) * top)));
  }
  xcb_flush(connection);
  bool read = true;
  for (int band = 0; band < bands; ++band) {
    xcb_generic_error_t* error = nullptr;
    xcb_shm_get_image_reply_t* reply =
        xcb_shm_get_image_reply(connection, cookies[static_cast<size_t>(band)], &error);
    read = read && reply && !error;
    std::free(reply);
    std::free(error);
    if (read) ToRgb(image.get(), bandTop(band), bandTop(band + 1), out);
  }
  // The header is the library's; the pixels stay in the segment.
  image->data = nullptr;
  return read;
}

bool ScreenReader::ReadPlain(int x, int y, int w, int h, unsigned char* out) {
  XErrorTrap trap(m_dpy);
  XImagePtr image(XGetImage(m_dpy, DefaultRootWindow(m_dpy), x, y, static_cast<unsigned>(w),
                            static_cast<unsigned>(h), AllPlanes, ZPixmap));
  if (!image || trap.Failed()) return false;
  ToRgb(image.get(), 0, h, out);
  return true;
}

bool ScreenReader::WindowOnScreen(unsigned long window, int* x, int* y, int* w, int* h) {
  if (!m_dpy || !window) return false;
  // The three questions go out together and are answered in one round trip; a window that went
  // away answers with errors, which come back with the replies.
  xcb_connection_t* connection = XGetXCBConnection(m_dpy);
  const auto root = static_cast<xcb_window_t>(DefaultRootWindow(m_dpy));
  const auto target = static_cast<xcb_window_t>(window);
  const xcb_get_geometry_cookie_t size = xcb_get_geometry(connection, target);
  const xcb_translate_coordinates_cookie_t origin =
      xcb_translate_coordinates(connection, target, root, 0, 0);
  const xcb_get_geometry_cookie_t screen = xcb_get_geometry(connection, root);
  xcb_generic_error_t* error = nullptr;
  const auto windowSize = Answer(xcb_get_geometry_reply(connection, size, &error), &error);
  const auto windowOrigin =
      Answer(xcb_translate_coordinates_reply(connection, origin, &error), &error);
  const auto screenSize = Answer(xcb_get_geometry_reply(connection, screen, &error), &error);
  if (!windowSize || !windowOrigin || !windowOrigin->same_screen || !screenSize) return false;
  // The window's rectangle in root coordinates (possibly beginning left of or above the screen),
  // cut to the screen.
  const int left = std::max<int>(windowOrigin->dst_x, 0);
  const int top = std::max<int>(windowOrigin->dst_y, 0);
  const int right = std::min(windowOrigin->dst_x + windowSize->width, int{screenSize->width});
  const int bottom = std::min(windowOrigin->dst_y + windowSize->height, int{screenSize->height});
  if (right <= left || bottom <= top) return false;
  *x = left;
  *y = top;
  *w = right - left;
  *h = bottom - top;
  return true;
}

ScreenReader* ProgramScreenReader() {
  static Display* s_display = nullptr;
  static std::unique_ptr<ScreenReader> s_reader;
  Display* dpy = ProgramDisplay();
  if (!dpy) return nullptr;
  if (dpy != s_display) {
    s_reader = std::make_unique<ScreenReader>(dpy);
    s_display = dpy;
  }
  return s_reader.get();
}

}  // namespace marrowet
