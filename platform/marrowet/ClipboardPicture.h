#pragma once
// The picture on the desktop's clipboard: offered as PNG, and taken from whatever image other
// programs offer.
#include <wx/image.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

class Marrowet;

namespace marrowet {

// The picture offered on the clipboard. Its PNG is encoded (fast settings, in bands on several
// threads) from the moment of the copy, so that the copy costs nothing and a reader seldom waits.
// The picture is shared, not copied: its pixels must not change afterwards.
class ClipboardOffer {
 public:
  explicit ClipboardOffer(const wxImage& picture);
  // Waits for an encoding still running: it reads the picture's pixels.
  ~ClipboardOffer();
  ClipboardOffer(const ClipboardOffer&) = delete;
  ClipboardOffer& operator=(const ClipboardOffer&) = delete;

  const wxImage& Picture() const { return m_picture; }
  // The PNG bytes, empty when the picture could not be encoded. A reader that comes before the
  // encoding has ended waits while the program's windows go on repainting (input waits).
  const std::string& Png();
  // Whether the encoding has ended (Png() then answers at once).
  bool Encoded();

  // The offer the clipboard holds now, or null once another program (or another offer through the
  // toolkit) has taken the clipboard.
  static std::shared_ptr<ClipboardOffer> Current();

 private:
  wxImage m_picture;  // keeps the pixels the encoding reads alive
  std::future<std::string> m_encoding;
  std::string m_png;
  bool m_bEncoded = false;
};

// Offers the picture (8-bit RGB, shared as above) on the clipboard as image/png, served by GTK
// straight from the encoded bytes; false when the clipboard cannot be taken.
bool OfferOnClipboard(const wxImage& picture);

// Lets go of the clipboard when it holds this program's offer (or anything else this program
// offered through the toolkit): it then holds nothing.
void WithdrawFromClipboard();

// Whether the clipboard holds this program's offer now, as the display says.
bool HoldsOwnOffer();

// The clipboard types a paste takes, in the order it prefers them when several are offered.
const std::vector<std::string>& PastableTypes();

// Whether the clipboard offers any of the pastable types.
bool ClipboardOffersPicture();

// The picture named by a text/uri-list (or a file manager's copied-files list): the first local
// file URI, percent-decoded; empty when the text names none.
std::string FirstLocalFile(const std::string& uriList);

// Replaces the picture of into with the one on the clipboard; false (into unchanged) when the
// clipboard holds nothing pellum can read.
bool PasteFromClipboard(Marrowet& into);

}  // namespace marrowet
