/*
 * Implements the library's entry points: constructing errors, turning attribute values into
 * listing text, one-time codec and image-handler set-up, and reading a file. Read converts the
 * path to an absolute one, has LoadHeader fill a fresh DcmFileFormat, and hands both with the
 * returned ReadMode to a DicomImageImpl.
 */
#include "vantrel/components/DicomObjects.h"

#include <dcmtk/dcmdata/dcrledrg.h>
#include <dcmtk/dcmimage/diregist.h>  // colour images in DCMTK's display pipeline
#include <dcmtk/dcmjpeg/djdecode.h>
#include <dcmtk/dcmjpls/djdecode.h>
#include <dcmtk/oflog/oflog.h>
#include <wx/image.h>
#include <wx/imagjpeg.h>
#include <wx/imagpng.h>
#include <wx/imagtiff.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "vantrel/components/DcmtkFile.h"
#include "vantrel/components/DicomImageImpl.h"
#include "vantrel/components/Guarded.h"

namespace dicom {

DicomError::DicomError(HRESULT hr, std::string what) : m_hr(hr), m_what(std::move(what)) {}

std::string ValueToText(const AttributeValue& value) {
  char text[64];
  if (const auto* date = std::get_if<DicomDate>(&value)) {
    std::snprintf(text, sizeof text, "%04d/%02d/%02d", date->year, date->month, date->day);
    return text;
  }
  // Whole numbers below 1e15 print as plain integers (12.0 gives "12"); anything else, including
  // NaN, infinity and 0.5, goes through %.15g, so the text always fits the 64-byte buffer.
  if (const auto* number = std::get_if<double>(&value)) {
    if (std::isfinite(*number) && std::trunc(*number) == *number && std::fabs(*number) < 1e15)
      std::snprintf(text, sizeof text, "%.0f", *number);
    else
      std::snprintf(text, sizeof text, "%.15g", *number);
    return text;
  }
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  // Reached only for std::monostate, the null value.
  return std::string();
}

void InitLibrary() {
  static std::once_flag once;
  // std::call_once keeps codec registration to a single run, even when several threads construct
  // DicomImages at once.
  std::call_once(once, [] {
    // The programs keep no log; failures reach the caller as DicomError or as "no picture".
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    DJDecoderRegistration::registerCodecs();
    DJLSDecoderRegistration::registerCodecs();
    DcmRLEDecoderRegistration::registerCodecs();
    // A handler is added only when none of that type is registered yet, so no type gets a second
    // handler.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_BMP)) wxImage::AddHandler(new wxBMPHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG)) wxImage::AddHandler(new wxJPEGHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_TIFF)) wxImage::AddHandler(new wxTIFFHandler);
  });
}

std::shared_ptr<DicomImage> CreateEmptyImage() { return std::make_shared<DicomImageImpl>(); }

// Any read through a DicomImages object comes after InitLibrary.
DicomImages::DicomImages() { InitLibrary(); }
DicomImages::~DicomImages() = default;

std::shared_ptr<DicomImage> DicomImages::Read(const std::string& path) {
  // An empty path is rejected here with E_INVALIDARG, before any file access.
  if (path.empty()) throw DicomError(E_INVALIDARG, "no file name");
  return Guarded(path, [&]() -> std::shared_ptr<DicomImage> {
    // Later picture and write calls must find the file even after the current folder changed.
    std::string absolute = std::filesystem::absolute(path).string();
    auto header = std::make_shared<DcmFileFormat>();
    const ReadMode mode = LoadHeader(*header, absolute);
    return std::make_shared<DicomImageImpl>(std::move(absolute), mode, std::move(header));
  });
}

}  // namespace dicom
