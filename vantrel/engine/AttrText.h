#pragma once
// Attribute texts of a DICOM image, as the folder scan lists them.
#include <cstdint>
#include <memory>
#include <string>

namespace dicom {
class DicomImage;
}

// The text of the image's attribute (group, element): "" when the file lacks it or it has no
// value, else its value as text (numbers in decimal, dates as "YYYY/MM/DD"), code page 932.
// Throws dicom::DicomError(E_POINTER) when the image, its attributes or the attribute is null.
std::string GetAttrText(const std::shared_ptr<dicom::DicomImage>& image, std::uint16_t group,
                        std::uint16_t element);
