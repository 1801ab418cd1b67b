#pragma once
// Builds small DICOM files for tests, with DCMTK (and OpenJPEG for JPEG 2000), so that no binary
// fixture is ever checked in. Every setter returns the builder:
//
//   DicomBuilder().PatientName("\x1b$B;3ED\x1b(B").CharacterSet("\\ISO 2022 IR 87")
//       .Syntax(DicomSyntax::JpegLossless).Write(dir / "a.dcm");
//
// Defaults: a 16 x 16 MONOCHROME2 image, 16 bits allocated, 12 stored, a gradient, explicit VR
// little endian with a meta header, and plausible patient and study attributes.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

enum class DicomSyntax {
  ImplicitLittle,      // 1.2.840.10008.1.2
  ExplicitLittle,      // 1.2.840.10008.1.2.1
  ExplicitBig,         // 1.2.840.10008.1.2.2
  DeflatedLittle,      // 1.2.840.10008.1.2.1.99 (needs the meta header)
  JpegBaseline,        // 1.2.840.10008.1.2.4.50, 8-bit, lossy
  JpegExtended,        // 1.2.840.10008.1.2.4.51, up to 12-bit, lossy
  JpegLossless,        // 1.2.840.10008.1.2.4.70 (process 14, first-order prediction)
  JpegLsLossless,      // 1.2.840.10008.1.2.4.80
  JpegLsNearLossless,  // 1.2.840.10008.1.2.4.81
  Rle,                 // 1.2.840.10008.1.2.5
  Jpeg2000Lossless,    // 1.2.840.10008.1.2.4.90 (OpenJPEG, reversible)
  Jpeg2000,            // 1.2.840.10008.1.2.4.91 (OpenJPEG, irreversible)
};

// True for the syntaxes whose pixels come back exactly.
bool IsLossless(DicomSyntax syntax);
const char* SyntaxName(DicomSyntax syntax);  // for test names and messages

enum class DicomPhotometric {
  Monochrome1,
  Monochrome2,
  Rgb,      // 3 samples, interleaved
  YbrFull,  // the RGB pattern stored as YBR_FULL
  Palette,  // 8-bit indices into PaletteRgb()
  // The RGB pattern stored with the chroma of each pair of pixels shared (Y Y Cb Cr), full range
  // and the partial range of television; uncompressed only, 8 bits, an even number of columns.
  YbrFull422,
  YbrPartial422,
};

enum class DicomPattern {
  Gradient,  // diagonal ramp over the whole stored range
  Checker,   // 4 x 4 squares of the lowest and highest value
  Noise,     // pseudo-random values (fixed seed)
};

class DicomBuilder {
 public:
  DicomBuilder();

  // Patient and study attributes. Texts are the bytes written, unconverted.
  DicomBuilder& PatientName(std::string bytes);
  DicomBuilder& CharacterSet(std::string value);  // (0008,0005), e.g. "\\ISO 2022 IR 87"
  DicomBuilder& PatientID(std::string value);
  DicomBuilder& BirthDate(std::string value);
  DicomBuilder& Sex(std::string value);
  DicomBuilder& StudyDate(std::string value);
  DicomBuilder& Modality(std::string value);
  DicomBuilder& StudyUID(std::string value);
  DicomBuilder& SeriesUID(std::string value);
  DicomBuilder& InstanceUID(std::string value);
  DicomBuilder& InstanceNumber(std::string value);
  // Any other attribute (VR from the data dictionary); value bytes as written.
  DicomBuilder& Set(int group, int element, std::string value);
  // Leaves an attribute out of the file (also one of the defaults above).
  DicomBuilder& Remove(int group, int element);

  // Image.
  DicomBuilder& Size(int columns, int rows);
  DicomBuilder& Bits(int allocated, int stored);  // 8 or 16 allocated
  DicomBuilder& Signed(bool isSigned);
  DicomBuilder& Photometric(DicomPhotometric photometric);
  // Colour samples stored plane by plane (Planar Configuration 1) instead of interleaved.
  DicomBuilder& Planar(bool planar);
  // 8-bit samples in pixel data of VR OW, as older writers stored them (byte-swapped in pairs in
  // big endian files), instead of OB.
  DicomBuilder& BytesInWords(bool words);
  DicomBuilder& Pattern(DicomPattern pattern);
  // Exact stored sample values (interleaved for colour); replaces the pattern.
  DicomBuilder& Samples(std::vector<std::int32_t> samples);
  DicomBuilder& Window(double center, double width);  // (0028,1050), (0028,1051)
  // JPEG 2000 only: the code stream's signedness when it is to differ from Pixel Representation
  // (as some writers store it); the stored bits stay the same, only their reading differs.
  DicomBuilder& CodestreamSigned(bool isSigned);
  DicomBuilder& NoPixelData();

  // Encoding.
  DicomBuilder& Syntax(DicomSyntax syntax);
  DicomBuilder& MetaHeader(bool withMetaHeader);  // false: a bare dataset, no preamble
  // Native pixel data holding only the first `bytes` bytes, its length field consistent.
  DicomBuilder& ShortPixelData(std::size_t bytes);
  // Adds a Referenced Study Sequence (0008,1110) whose item holds a nested sequence, written with
  // undefined lengths (delimiters) or explicit ones.
  DicomBuilder& Sequences(bool undefinedLength);
  // Cuts this many bytes off the end of the written file.
  DicomBuilder& CutFile(std::size_t bytes);
  // Changes the bytes of the first fragment of compressed pixel data before the file is written
  // (damaged headers, empty or grown fragments).
  using FragmentEdit = std::function<void(std::vector<std::uint8_t>&)>;
  DicomBuilder& EditFirstFragment(FragmentEdit edit);

  // Writes the file (throws std::runtime_error on failure) and returns its path.
  std::filesystem::path Write(const std::filesystem::path& path) const;

  // The stored sample values of the uncompressed image, interleaved (what Samples() set, or the
  // pattern's values; for the YBR ones the RGB values before conversion).
  std::vector<std::int32_t> PatternSamples() const;
  int SamplesPerPixel() const;

  // The colour table of DicomPhotometric::Palette, 256 entries of 8-bit R, G, B.
  static std::vector<std::uint8_t> PaletteRgb();

 private:
  std::map<std::pair<int, int>, std::optional<std::string>> m_attributes;  // nullopt: removed
  int m_columns = 16;
  int m_rows = 16;
  int m_bitsAllocated = 16;
  int m_bitsStored = 12;
  bool m_signed = false;
  std::optional<bool> m_codestreamSigned;
  DicomPhotometric m_photometric = DicomPhotometric::Monochrome2;
  bool m_planar = false;
  bool m_bytesInWords = false;
  DicomPattern m_pattern = DicomPattern::Gradient;
  std::vector<std::int32_t> m_samples;
  bool m_noPixelData = false;
  DicomSyntax m_syntax = DicomSyntax::ExplicitLittle;
  bool m_metaHeader = true;
  std::optional<std::size_t> m_shortPixelData;
  std::size_t m_cutFile = 0;
  FragmentEdit m_editFragment;
  bool m_sequences = false;
  bool m_undefinedLength = false;
};

// Writes root/DICOMDIR (general-purpose profile, DCMTK's DICOMDIR support) naming the given files,
// each given relative to root with "/" between components (upper case, at most 8 characters each,
// as the profile demands). Records are added in the order given; throws std::runtime_error.
std::filesystem::path WriteDicomDir(const std::filesystem::path& root,
                                    const std::vector<std::string>& files);

// Writes root/DICOMDIR with one patient, study and series holding an image record for each file
// ID given (components joined by "\\"), in that order, without reading the files: for
// directories far larger than a test can write images for. Throws std::runtime_error.
// How WriteDicomDirRecords encodes the directory: as CDs write it (explicit VR, every length
// given), or as some writers do.
struct DicomDirEncoding {
  bool implicitVr = false;
  bool undefinedLengths = false;  // sequences and items closed by delimiters
  bool icons = false;             // each image record with a small icon image in a sequence
  int nesting = 0;  // each image record with sequences this many levels deep, one in each item
};
std::filesystem::path WriteDicomDirRecords(const std::filesystem::path& root,
                                           const std::vector<std::string>& fileIds,
                                           const DicomDirEncoding& encoding = {});

// Writes a small DICOMDIR-shaped file (the Media Storage SOP class of directories) whose one
// directory record has the given Directory Record Type, written as is whatever its length.
std::filesystem::path WriteDirectoryRecordFile(const std::filesystem::path& path,
                                               const std::string& recordType);

}  // namespace testing_support
