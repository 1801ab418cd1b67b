/*
 * Turns one attribute of an image into text by walking image, attribute set and attribute in turn,
 * checking each for null before the next is used, then converting the value with ValueToText.
 */
#include "vantrel/engine/AttrText.h"

#include "vantrel/components/DicomObjects.h"

std::string GetAttrText(const std::shared_ptr<dicom::DicomImage>& image, std::uint16_t group,
                        std::uint16_t element) {
  if (!image) throw dicom::DicomError(dicom::E_POINTER, "no image");
  std::shared_ptr<dicom::DicomAttributes> attributes = image->Attributes();
  if (!attributes) throw dicom::DicomError(dicom::E_POINTER, "no attributes");
  std::shared_ptr<dicom::DicomAttribute> attribute = attributes->Item(group, element);
  if (!attribute) throw dicom::DicomError(dicom::E_POINTER, "no attribute");
  // An absent attribute returns here, so its Value is never read or converted.
  if (!attribute->Exists()) return std::string();
  return dicom::ValueToText(attribute->Value());
}
