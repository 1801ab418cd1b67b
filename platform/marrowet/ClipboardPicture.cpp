#include "platform/marrowet/ClipboardPicture.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <wx/clipbrd.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/log.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <thread>

#include "platform/marrowet/Marrowet.h"
#include "platform/marrowet/X11ClipboardOwner.h"
#include "platform/sys/PngEncoder.h"

namespace marrowet {
namespace {

std::shared_ptr<ClipboardOffer> g_current;

constexpr char kPng[] = "image/png";

constexpr char kUriList[] = "text/uri-list";
constexpr char kCopiedFiles[] = "x-special/gnome-copied-files";

// The file name ending a pasted type's bytes are kept under, so the reader knows them as a file.
const char* SuffixFor(const std::string& type) {
  if (type == "image/bmp") return ".bmp";
  if (type == "image/jpeg") return ".jpg";
  if (type == "image/tiff") return ".tif";
  return ".png";
}

// The bytes the clipboard offers in type; empty when it offers none.
std::string FetchType(const std::string& type) {
  wxCustomDataObject data{wxDataFormat(type)};
  if (!wxTheClipboard->GetData(data)) return std::string();
  return std::string(static_cast<const char*>(data.GetData()), data.GetSize());
}

// Reads a picture file the way File > Open does, into a picture of its own.
bool ReadPictureFile(const std::string& path, Marrowet& into) {
  Marrowet read;
  if (!read.Open_Image(path.c_str(), 0, 0, 0) || !read.Picture()) return false;
  into.SetPicture(*read.Picture());
  return true;
}

// Pasted bytes go through the same reader as files: they are written to a private temporary
// file that is removed at once.
bool ReadPictureBytes(const std::string& bytes, const std::string& type, Marrowet& into) {
  const wxString dir = wxFileName::GetTempDir();
  std::string pattern = std::string(dir.utf8_str()) + "/pellum-pasteXXXXXX" + SuffixFor(type);
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int suffix = static_cast<int>(std::strlen(SuffixFor(type)));
  const int fd = ::mkstemps(name.data(), suffix);
  if (fd < 0) return false;
  const char* p = bytes.data();
  size_t left = bytes.size();
  bool written = true;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n <= 0) {
      written = false;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
  const bool read = written && ReadPictureFile(name.data(), into);
  ::unlink(name.data());
  return read;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The toolkit's clipboard widget stops the "lost the clipboard" signal before GTK's own handler
// has run, so GTK would go on counting the clipboard its own and, as the widget goes at the
// program's end, take it from the program that copied since. GTK's handler runs first, here.
gboolean ForgetLostSelection(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count < 2) return TRUE;
  auto* widget = static_cast<GtkWidget*>(g_value_get_object(&values[0]));
  auto* event = static_cast<GdkEventSelection*>(g_value_get_boxed(&values[1]));
  auto* base = static_cast<GtkWidgetClass*>(g_type_class_peek(GTK_TYPE_WIDGET));
  if (widget && event && base && base->selection_clear_event) {
    base->selection_clear_event(widget, event);
  }
  return TRUE;
}

void WatchLostSelections() {
  static bool watching = false;
  if (watching) return;
  watching = true;
  const guint signal = g_signal_lookup("selection-clear-event", GTK_TYPE_WIDGET);
  if (signal != 0) g_signal_add_emission_hook(signal, 0, ForgetLostSelection, nullptr, nullptr);
}

// On Wayland GTK serves the clipboard and asks for the bytes when another program pastes. Its
// answer cannot be put off, so a paste that comes before the encoding has ended waits in Png();
// the offer stays alive meanwhile even if a new copy replaces it. GTK copies the bytes once more
// and writes them out without blocking.
void ServeOffer(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  const std::shared_ptr<ClipboardOffer> offer =
      *static_cast<std::shared_ptr<ClipboardOffer>*>(data);
  const std::string& png = offer->Png();
  if (png.empty()) return;  // no data: the reader hears the paste failed
  gtk_selection_data_set(selection, gdk_atom_intern_static_string(kPng), 8,
                         reinterpret_cast<const guchar*>(png.data()),
                         static_cast<gint>(png.size()));
}

// Another program, or another offer, has taken the clipboard.
void ForgetOffer(GtkClipboard*, gpointer data) {
  auto* held = static_cast<std::shared_ptr<ClipboardOffer>*>(data);
  if (g_current == *held) g_current.reset();
  delete held;
}

bool IsThisHost(const std::string& host) {
  if (host.empty() || host == "localhost") return true;
  char name[256] = {};
  return ::gethostname(name, sizeof name - 1) == 0 && host == name;
}

}  // namespace

ClipboardOffer::ClipboardOffer(const wxImage& picture) : m_picture(picture) {
  // The threads read the raw pixels only: the image object, whose reference count is not thread
  // safe, stays on this thread.
  const std::uint8_t* pixels = m_picture.IsOk() ? m_picture.GetData() : nullptr;
  const int width = m_picture.IsOk() ? m_picture.GetWidth() : 0;
  const int height = m_picture.IsOk() ? m_picture.GetHeight() : 0;
  const int threads =
      static_cast<int>(std::min(8u, std::max(1u, std::thread::hardware_concurrency())));
  m_encoding = std::async(std::launch::async, [pixels, width, height, threads] {
    return pixels ? sys::EncodePngInBands(pixels, width, height, false, threads) : std::string();
  });
}

ClipboardOffer::~ClipboardOffer() {
  if (m_encoding.valid()) m_encoding.wait();
}

std::shared_ptr<ClipboardOffer> ClipboardOffer::Current() {
  return X11ClipboardAvailable() ? X11CurrentOffer() : g_current;
}

bool ClipboardOffer::Encoded() {
  if (!m_bEncoded && m_encoding.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
    m_png = m_encoding.get();
    m_bEncoded = true;
  }
  return m_bEncoded;
}

const std::string& ClipboardOffer::Png() {
  if (!m_bEncoded) {
    // Repaints only: input, and further clipboard requests, wait until these bytes are served.
    while (m_encoding.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
      wxEventLoopBase* loop = wxEventLoopBase::GetActive();
      if (loop && !loop->IsYielding()) loop->YieldFor(wxEVT_CATEGORY_UI);
    }
    if (!m_bEncoded) {  // a nested reader may have taken them meanwhile
      m_png = m_encoding.get();
      m_bEncoded = true;
    }
  }
  return m_png;
}

bool OfferOnClipboard(const wxImage& picture) {
  if (!picture.IsOk()) return false;
  WatchLostSelections();
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return false;
  auto offer = std::make_shared<ClipboardOffer>(picture);
  if (X11ClipboardAvailable()) return X11OfferOnClipboard(offer);
  // A Wayland seat without a keyboard (a headless compositor) has no clipboard: GDK would crash
  // looking for its data device.
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  if (!seat || !(gdk_seat_get_capabilities(seat) & GDK_SEAT_CAPABILITY_KEYBOARD)) return false;
  auto* held = new std::shared_ptr<ClipboardOffer>(offer);
  static const GtkTargetEntry targets[] = {{const_cast<gchar*>(kPng), 0, 0}};
  // The previous offer's ForgetOffer runs in here, before g_current is set.
  if (!gtk_clipboard_set_with_data(clipboard, targets, G_N_ELEMENTS(targets), ServeOffer,
                                   ForgetOffer, held)) {
    delete held;
    return false;
  }
  g_current = offer;
  return true;
}

void WithdrawFromClipboard() {
  if (wxTheClipboard) wxTheClipboard->Clear();
  if (X11ClipboardAvailable()) X11WithdrawFromClipboard();
  if (GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)) {
    if (g_current) gtk_clipboard_clear(clipboard);
  }
  g_current.reset();
}

const std::vector<std::string>& PastableTypes() {
  static const std::vector<std::string> types = {"image/png",  "image/tiff", "image/bmp",
                                                 "image/jpeg", kUriList,     kCopiedFiles};
  return types;
}

bool ClipboardOffersPicture() {
  for (const std::string& type : PastableTypes()) {
    if (wxTheClipboard->IsSupported(wxDataFormat(type))) return true;
  }
  return false;
}

std::string FirstLocalFile(const std::string& uriList) {
  std::istringstream lines(uriList);
  std::string line;
  while (std::getline(lines, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.pop_back();
    if (line.compare(0, 7, "file://") != 0) continue;  // comments, "copy", other schemes
    const size_t slash = line.find('/', 7);
    if (slash == std::string::npos || !IsThisHost(line.substr(7, slash - 7))) continue;
    return PercentDecoded(line.substr(slash));
  }
  return std::string();
}

bool HoldsOwnOffer() {
  if (X11ClipboardAvailable()) return X11HoldsClipboard();
  if (!g_current) return false;
  // The toolkit may not have heard yet that another program copied since: the display is asked
  // (on Wayland the round trip delivers the news of a lost selection).
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  gdk_display_sync(display);
  return g_current && gdk_selection_owner_get_for_display(display, GDK_SELECTION_CLIPBOARD);
}

bool PasteFromClipboard(Marrowet& into) {
  // This program's own copy is pasted as the picture itself, without a PNG round trip.
  if (HoldsOwnOffer()) {
    into.SetPicture(ClipboardOffer::Current()->Picture());
    return true;
  }
  wxLogNull quiet;  // a clipboard that cannot be read is no picture, not an error to show
  if (!wxTheClipboard->Open()) return false;
  bool pasted = false;
  for (const std::string& type : PastableTypes()) {
    if (!wxTheClipboard->IsSupported(wxDataFormat(type))) continue;
    const std::string bytes = FetchType(type);
    if (bytes.empty()) continue;
    if (type == kUriList || type == kCopiedFiles) {
      const std::string path = FirstLocalFile(bytes);
      pasted = !path.empty() && ReadPictureFile(path, into);
    } else {
      pasted = ReadPictureBytes(bytes, type, into);
    }
    if (pasted) break;
  }
  wxTheClipboard->Close();
  return pasted;
}

}  // namespace marrowet
