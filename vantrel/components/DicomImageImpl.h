#pragma once
// The image object of one file: header attributes at once, pixels only when asked.
#include <memory>
#include <string>

#include "vantrel/components/DcmtkFile.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/components/DicomPictureImpl.h"

namespace dicom {

class DicomImageImpl : public DicomImage {
 public:
  DicomImageImpl();  // the empty image: no file, no attributes, no picture
  DicomImageImpl(std::string path, ReadMode mode, std::shared_ptr<DcmFileFormat> header);

  std::string Name() const override;
  std::string PatientID() const override;
  std::string SeriesUID() const override;
  std::string StudyUID() const override;
  std::string Sex() const override;
  std::shared_ptr<DicomAttributes> Attributes() const override;
  void SetProperty(int dispid, long value) override;
  std::shared_ptr<DicomPicture> Picture() override;
  bool HasPixelData() override;
  void Write(const std::string& path, const std::string& format) override;

 private:
  std::string Text(int group, int element) const;

  std::string m_path;  // absolute; empty for the empty image
  ReadMode m_mode;
  std::shared_ptr<DcmFileFormat> m_header;  // read up to the pixel data
  bool m_pictureTried = false;
  bool m_hasPixelData = true;  // until the whole file has been read and shown otherwise
  std::shared_ptr<DicomPictureImpl> m_picture;
};

}  // namespace dicom
