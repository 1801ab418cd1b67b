#pragma once
// The DICOM object library: reads DICOM files and hands over what the import tool lists, matches
// and files. DCMTK stays behind this header.
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <variant>

class wxDC;
class wxImage;

namespace dicom {

// HRESULT-like codes carried by DicomError.
using HRESULT = std::int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT E_NOTDICOM = static_cast<HRESULT>(0x80040100);  // not a DICOM file
inline constexpr HRESULT E_WRITE = static_cast<HRESULT>(0x80040101);     // writing failed

// The one exception type of the library.
class DicomError : public std::exception {
 public:
  explicit DicomError(HRESULT hr, std::string what = std::string());
  HRESULT Error() const { return m_hr; }
  const char* what() const noexcept override { return m_what.c_str(); }

 private:
  HRESULT m_hr;
  std::string m_what;
};

struct DicomDate {
  int year, month, day;
  bool operator==(const DicomDate& o) const {
    return year == o.year && month == o.month && day == o.day;
  }
};

// An attribute's value: null (absent or empty), a date (DA), a number (IS, DS, binary
// integers; the first value), or text (everything else, code page 932 for patient texts).
using AttributeValue = std::variant<std::monostate, DicomDate, double, std::string>;

// The text form the listing uses: text unchanged, numbers in decimal (integers without a
// fraction), a date as "YYYY/MM/DD", null as "".
std::string ValueToText(const AttributeValue& value);

class DicomAttribute {
 public:
  virtual ~DicomAttribute() = default;
  virtual bool Exists() const = 0;           // "present"
  virtual AttributeValue Value() const = 0;  // null when absent or empty
};

class DicomAttributes {
 public:
  virtual ~DicomAttributes() = default;
  // An attribute object for any tag, also when the file does not hold it.
  virtual std::shared_ptr<DicomAttribute> Item(int group, int element) const = 0;
};

// The display rendering of the first frame. Width and height are in HIMETRIC (0.01 mm), chosen
// so that dividing by 26.457249 and truncating gives back the pixel size.
class DicomPicture {
 public:
  virtual ~DicomPicture() = default;
  virtual long Width() const = 0;   // HIMETRIC
  virtual long Height() const = 0;  // HIMETRIC
  virtual int PixelWidth() const = 0;
  virtual int PixelHeight() const = 0;
  // Draws the part (srcX, srcY, srcW, srcH) in HIMETRIC of the picture into (x, y, cx, cy) of dc,
  // as IPicture::Render does (a negative srcH with srcY = Height() means the whole picture
  // upright).
  virtual void Render(wxDC& dc, int x, int y, int cx, int cy, long srcX, long srcY, long srcW,
                      long srcH) const = 0;
  // The rendering as 8-bit RGB.
  virtual const wxImage& Image() const = 0;
};

class DicomImage {
 public:
  virtual ~DicomImage() = default;
  // Patient texts in code page 932. Name keeps ISO 2022 escape sequences when the file's
  // character set uses them; ID, UIDs and sex come without DICOM padding.
  virtual std::string Name() const = 0;       // (0010,0010)
  virtual std::string PatientID() const = 0;  // (0010,0020)
  virtual std::string SeriesUID() const = 0;  // (0020,000E)
  virtual std::string StudyUID() const = 0;   // (0020,000D)
  virtual std::string Sex() const = 0;        // (0010,0040)
  virtual std::shared_ptr<DicomAttributes> Attributes() const = 0;
  // Numbered properties the callers set (210-212 and 500-501).
  virtual void SetProperty(int dispid, long value) = 0;
  // The display rendering, or null when the pixels cannot be decoded (never throws for that).
  virtual std::shared_ptr<DicomPicture> Picture() = 0;
  // False for a file without pixel data (a report, a structured document): it has no picture and
  // never will. True for any other file, also when its pixels cannot be decoded. Reads the file as
  // Picture() does, once for both.
  virtual bool HasPixelData() = 0;
  // Writes the image to path: ".dcm" the DICOM file unchanged in content; ".png", ".jpg",
  // ".bmp", ".tif" the display rendering. Atomic; throws DicomError and leaves no file on failure.
  virtual void Write(const std::string& path, const std::string& format) = 0;
};

// The image collection: used only to read files.
class DicomImages {
 public:
  DicomImages();
  ~DicomImages();
  // Reads a file (path in the system's encoding, relative paths against the current directory).
  // Throws DicomError(E_NOTDICOM) for a file that is not DICOM, DicomError for any other failure.
  std::shared_ptr<DicomImage> Read(const std::string& path);
};

// An empty image object, as created when the import dialog opens.
std::shared_ptr<DicomImage> CreateEmptyImage();

// One-time set-up of the library (codecs, logging); safe to call more than once.
void InitLibrary();

}  // namespace dicom
