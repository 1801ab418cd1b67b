/*
 * Implements a DICOM image over a DcmFileFormat read up to its pixel data, shared with every
 * attribute collection handed out so those can outlive the image. Text attributes are read from
 * that header on each call; the picture needs a second, whole read and is rendered once, on first
 * demand by Picture, HasPixelData or Write, with success or failure cached. Write either copies
 * the file byte for byte when the type is dcm or encodes the rendered first frame as PNG, JPEG,
 * BMP or TIFF.
 */
#include "vantrel/components/DicomImageImpl.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <new>
#include <utility>

#include "platform/sys/DurableFile.h"
#include "platform/sys/PngEncoder.h"
#include "vantrel/components/DicomPictureImpl.h"
#include "vantrel/components/DicomRenderer.h"
#include "vantrel/components/Guarded.h"

namespace dicom {
namespace {

// The store's writes only start on their way to the disk here: the import flushes the files and
// their folders itself, many at once, before it counts a picture as filed.
sys::DurableOptions StoreWrite() {
  sys::DurableOptions options;
  options.sync = false;
  return options;
}

void ThrowOnWriteError(const std::string& path, int error) {
  // The sys writers report an errno value, zero for success.
  if (error) throw DicomError(E_WRITE, path + ": " + std::strerror(error));
}

class AttributeImpl : public DicomAttribute {
 public:
  // Exists and Value are kept apart because an element present with an empty value still has a
  // null value; both are taken once, when Item is called.
  AttributeImpl(bool exists, AttributeValue value) : m_exists(exists), m_value(std::move(value)) {}
  bool Exists() const override { return m_exists; }
  AttributeValue Value() const override { return m_value; }

 private:
  bool m_exists;
  AttributeValue m_value;
};

class AttributesImpl : public DicomAttributes {
 public:
  explicit AttributesImpl(std::shared_ptr<DcmFileFormat> header) : m_header(std::move(header)) {}
  std::shared_ptr<DicomAttribute> Item(int group, int element) const override {
    // Checked here because FindElement narrows to 16 bits: 0x10010 would otherwise read group
    // 0x0010.
    if (group < 0 || group > 0xFFFF || element < 0 || element > 0xFFFF)
      throw DicomError(E_INVALIDARG, "tag out of range");
    return Guarded("attribute", [&] {
      return std::make_shared<AttributeImpl>(ElementExists(*m_header, group, element),
                                             ElementValue(*m_header, group, element));
    });
  }

 private:
  std::shared_ptr<DcmFileFormat> m_header;
};

std::string LowerCase(std::string text) {
  // The cast to unsigned char keeps bytes above 0x7F valid arguments to tolower.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The picture format a name ends in ("png", ".png", "x.png"); false for one we do not write.
bool PictureType(const std::string& type, wxBitmapType& out) {
  // Matches bare lower-case names only; Write lowers the type and strips one leading dot first.
  if (type == "png")
    out = wxBITMAP_TYPE_PNG;
  else if (type == "jpg" || type == "jpeg")
    out = wxBITMAP_TYPE_JPEG;
  else if (type == "bmp")
    out = wxBITMAP_TYPE_BMP;
  else if (type == "tif" || type == "tiff")
    out = wxBITMAP_TYPE_TIFF;
  else
    return false;
  return true;
}

}  // namespace

// An empty image: with no path, Picture is null, HasPixelData false and Write throws, while
// attribute reads see an empty header.
DicomImageImpl::DicomImageImpl() : m_header(std::make_shared<DcmFileFormat>()) {}

// mode is the one LoadHeader returned for header, so the whole read in Picture takes the same
// road.
DicomImageImpl::DicomImageImpl(std::string path, ReadMode mode,
                               std::shared_ptr<DcmFileFormat> header)
    : m_path(std::move(path)), m_mode(mode), m_header(std::move(header)) {}

std::string DicomImageImpl::Text(int group, int element) const {
  return Guarded(m_path, [&] {
    AttributeValue value = ElementValue(*m_header, group, element);
    // Strings are handed over as they are; numbers, dates and null values are formatted by
    // ValueToText.
    if (auto* text = std::get_if<std::string>(&value)) return std::move(*text);
    return ValueToText(value);
  });
}

// The patient's name arrives already converted, since ElementValue converts PN values.
std::string DicomImageImpl::Name() const { return Text(0x0010, 0x0010); }
std::string DicomImageImpl::PatientID() const { return Text(0x0010, 0x0020); }
std::string DicomImageImpl::SeriesUID() const { return Text(0x0020, 0x000E); }
std::string DicomImageImpl::StudyUID() const { return Text(0x0020, 0x000D); }
std::string DicomImageImpl::Sex() const { return Text(0x0010, 0x0040); }

std::shared_ptr<DicomAttributes> DicomImageImpl::Attributes() const {
  return std::make_shared<AttributesImpl>(m_header);
}

void DicomImageImpl::SetProperty(int dispid, long value) {
  // 210-212 and 500-501 are accepted and ignored: the display is always the file's own first
  // window on the first frame, which is what the callers ask for by setting them.
  switch (dispid) {
    case 210:
    case 211:
    case 212:
    case 500:
    case 501:
      return;
    default:
      throw DicomError(E_INVALIDARG, "unknown property " + std::to_string(dispid));
  }
}

std::shared_ptr<DicomPicture> DicomImageImpl::Picture() {
  // Tried at most once: a failed load or render is not retried, and the cached null is returned
  // from then on.
  if (m_pictureTried || m_path.empty()) return m_picture;
  m_pictureTried = true;
  try {
    // A local full read including pixel data, dropped when rendering is done; m_header stays
    // header-only.
    DcmFileFormat whole;
    if (!LoadWhole(whole, m_path, m_mode)) return nullptr;
    // Recorded before rendering, so HasPixelData holds even when the pixels cannot be decoded.
    m_hasPixelData = whole.getDataset()->tagExists(DCM_PixelData);
    if (std::optional<Rendering> rendering = RenderFirstFrame(whole))
      m_picture = std::make_shared<DicomPictureImpl>(std::move(*rendering));
  } catch (...) {
    // Whatever the decoders throw, the file has no picture.
    m_picture.reset();
  }
  return m_picture;
}

bool DicomImageImpl::HasPixelData() {
  if (m_path.empty()) return false;
  // Called for its side effect: the whole read is what sets m_hasPixelData.
  Picture();
  return m_hasPixelData;
}

void DicomImageImpl::Write(const std::string& path, const std::string& format) {
  if (m_path.empty()) throw DicomError(E_POINTER, "the image holds no file");
  // The format argument, when given, names the type as an extension would ("png", ".dcm").
  std::string type =
      LowerCase(format.empty() ? std::filesystem::path(path).extension().string() : format);
  if (!type.empty() && type.front() == '.') type.erase(0, 1);
  if (type == "dcm") {
    // A dcm copy needs no decoding: the source bytes go to path unchanged.
    ThrowOnWriteError(path, sys::CopyFileDurably(m_path, path, StoreWrite()));
    return;
  }
  wxBitmapType bitmapType;
  // Unknown types are refused before the costly whole read and decode.
  if (!PictureType(type, bitmapType))
    throw DicomError(E_INVALIDARG, path + ": no picture format for \"" + type + "\"");
  Picture();
  // A local reference keeps the picture alive for the rest of the call.
  const std::shared_ptr<DicomPictureImpl> picture = m_picture;
  if (!picture) throw DicomError(E_FAIL, m_path + ": the pixels cannot be decoded");

  if (bitmapType == wxBITMAP_TYPE_PNG) {
    const Rendering& rendering = picture->Samples();
    // PNG is encoded from the samples directly, grey or colour as the rendering says, not through
    // wxImage; an empty result means encoding failed.
    const std::string png =
        sys::EncodePng(rendering.samples.data(), rendering.width, rendering.height, rendering.grey);
    if (png.empty()) throw DicomError(E_WRITE, path + ": the picture could not be encoded");
    ThrowOnWriteError(path, sys::WriteFileDurably(path, png, StoreWrite()));
    return;
  }
  wxImage image = picture->Image();
  // Only JPEG gets a quality setting.
  if (bitmapType == wxBITMAP_TYPE_JPEG) image.SetOption(wxIMAGE_OPTION_QUALITY, 92);
  wxMemoryOutputStream encoded;
  {
    wxLogNull quiet;  // failures become our exception, not a log window
    if (!image.SaveFile(encoded, bitmapType))
      throw DicomError(E_WRITE, path + ": the picture could not be encoded");
  }
  const wxStreamBuffer* buffer = encoded.GetOutputStreamBuffer();
  // The view points into the stream's buffer and stays valid while encoded lives, which covers the
  // write below; GetSize is the count of bytes written.
  const std::string_view bytes(static_cast<const char*>(buffer->GetBufferStart()),
                               encoded.GetSize());
  ThrowOnWriteError(path, sys::WriteFileDurably(path, bytes, StoreWrite()));
}

}  // namespace dicom
