#pragma once
// The picture on the desktop's clipboard: offered as PNG that is encoded only when another program
// asks for it, and taken from whatever image other programs offer.
#include <wx/dataobj.h>
#include <wx/image.h>

#include <future>
#include <string>
#include <vector>

class Marrowet;

namespace marrowet {

// PNG encoded (fast settings) on a thread of its own from the moment of the copy, so that the copy
// costs nothing and a reader seldom waits; a reader that comes before the bytes are ready waits
// while the program's windows go on repainting. Later readers get the same bytes. The picture is
// shared, not copied: its pixels must not change afterwards.
class LazyPngDataObject : public wxDataObjectSimple {
 public:
  explicit LazyPngDataObject(const wxImage& picture);
  // Waits for an encoding still running: it reads the picture's pixels.
  ~LazyPngDataObject() override;

  size_t GetDataSize() const override;
  bool GetDataHere(void* buf) const override;
  bool SetData(size_t len, const void* buf) override;

  // The PNG bytes, once the encoding has ended; empty when the picture could not be encoded.
  const std::string& Png() const;
  // The object the clipboard holds now, or null once another program has taken the clipboard.
  static const LazyPngDataObject* Current();

 private:
  wxImage m_picture;  // keeps the pixels the encoding reads alive
  mutable std::future<std::string> m_encoding;
  mutable std::string m_png;
  mutable bool m_bEncoded = false;
};

// Offers the picture (8-bit RGB, shared as above) on the clipboard; false when the clipboard cannot
// be opened.
bool OfferOnClipboard(const wxImage& picture);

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
