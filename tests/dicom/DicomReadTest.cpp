// Reading files: header attributes, character sets, encodings, and input that is not DICOM.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string_view>

#include "DicomBuilder.h"
#include "TestSupport.h"
#include "platform/sys/Cp932.h"
#include "vantrel/components/DicomObjects.h"

using testing_support::DicomBuilder;
using testing_support::DicomSyntax;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Opens the file through a fresh image collection; failures come out as a thrown
// dicom::DicomError, which ReadError below turns into its code.
std::shared_ptr<dicom::DicomImage> Read(const std::filesystem::path& path) {
  return dicom::DicomImages().Read(path.string());
}

// Gives the code page 932 bytes of a UTF-8 literal, so the expected names of the converted cases
// can be written readably.
std::string Cp932(const char* utf8) { return sys::Utf8ToCp932(utf8); }

// The person-name examples of the DICOM standard's annex on Japanese, Korean and Chinese sets.
const char kIr87Name[] =
    "Yamada^Tarou="
    "\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B="
    "\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B";
// Starts with single-byte bytes of the IR 13 set, and closes each run with ESC ( J rather than the
// ESC ( B of kIr87Name.
const char kIr13Ir87Name[] =
    "\xd4\xcf\xc0\xde^\xc0\xdb\xb3="
    "\x1b$B;3ED\x1b(J^\x1b$BB@O:\x1b(J="
    "\x1b$B$d$^$@\x1b(J^\x1b$B$?$m$&\x1b(J";
// Each Korean run opens with ESC $ ) C and has no closing escape; unlike the Japanese names, this
// one is expected converted.
const char kIr149Name[] =
    "Hong^Gildong="
    "\x1b$)C\xfb\xf3^\x1b$)C\xd1\xce\xd4\xd7="
    "\x1b$)C\xc8\xab^\x1b$)C\xb1\xe6\xb5\xbf";
// The third component is empty, so both this value and its expected form end with "=".
const char kIr58Name[] =
    "Zhang^XiaoDong="
    "\x1b$)A\xd5\xc5^\x1b$)A\xd0\xa1\xb6\xab=";

// Builds one file per case and reads it back. Name() and the text of (0010,0010) must give the
// same code page 932 bytes, so both accessors have to convert alike.
TEST(DicomRead, PatientNameUnderEachCharacterSet) {
  struct Case {
    const char* what;
    std::string characterSet;  // "" leaves (0008,0005) out
    std::string stored;
    std::string expected;  // code page 932
  };
  // Only the Japanese ISO 2022 sets keep their stored bytes. Undeclared bytes pass through
  // unchanged, whatever they would mean.
  const Case cases[] = {
      // Japanese ISO 2022: escape sequences kept, byte for byte.
      {"IR 87", "\\ISO 2022 IR 87", kIr87Name, kIr87Name},
      {"IR 13 + IR 87", "ISO 2022 IR 13\\ISO 2022 IR 87", kIr13Ir87Name, kIr13Ir87Name},
      {"IR 159", "\\ISO 2022 IR 87\\ISO 2022 IR 159", "Sato\x1b$(D+!\x1b(B", "Sato\x1b$(D+!\x1b(B"},
      // Everything else converted.
      {"UTF-8", "ISO_IR 192", "\xe5\xb1\xb1\xe7\x94\xb0^\xe5\xa4\xaa\xe9\x83\x8e",
       "\x8e\x52\x93\x63^\x91\xbe\x98\x59"},
      {"Latin-1, with a letter code page 932 lacks", "ISO_IR 100", "M\xfcller^T\xb1\xd7",
       "M\x81\xacller^T\x81\x7d\x81\x7e"},
      {"JIS X 0201", "ISO_IR 13", "\xd4\xcf\xc0\xde^\xc0\xdb\xb3", "\xd4\xcf\xc0\xde^\xc0\xdb\xb3"},
      {"Korean ISO 2022", "\\ISO 2022 IR 149", kIr149Name, Cp932("Hong^Gildong=洪^吉洞=홍^길동")},
      {"Chinese ISO 2022", "\\ISO 2022 IR 58", kIr58Name, Cp932("Zhang^XiaoDong=张^小东=")},
      {"none declared, ASCII", "", "DOE^JOHN", "DOE^JOHN"},
      {"none declared, undeclared bytes kept", "", "\x8e\x52\x93\x63", "\x8e\x52\x93\x63"},
  };
  // One folder serves every case; each case overwrites name.dcm.
  TempDir dir;
  for (const Case& c : cases) {
    DicomBuilder builder;
    builder.PatientName(c.stored);
    // An empty characterSet makes the builder drop (0008,0005) altogether, so these cases test an
    // absent element, not an empty value.
    if (c.characterSet.empty())
      builder.Remove(0x0008, 0x0005);
    else
      builder.CharacterSet(c.characterSet);
    auto image = Read(builder.Write(dir / "name.dcm"));
    EXPECT_EQ(image->Name(), c.expected) << c.what;
    // The attribute's text form must match Name(), not merely some decoding of it.
    EXPECT_EQ(dicom::ValueToText(image->Attributes()->Item(0x0010, 0x0010)->Value()), c.expected)
        << c.what;
  }
}

// Text values lose the spaces and NUL bytes that pad them, whichever end they sit on and whatever
// the value's length.
TEST(DicomRead, TextPropertiesComeWithoutPadding) {
  TempDir dir;
  auto image = Read(DicomBuilder()
                        .PatientID(" P-77 ")
                        .Sex("F")
                        .StudyUID("1.2.3")        // odd: padded with NUL
                        .SeriesUID("1.2.3.45")    // even: no padding
                        .PatientName("DOE^JANE")  // even
                        .Write(dir / "a.dcm"));
  // " P-77 " loses both its leading and trailing space.
  EXPECT_EQ(image->PatientID(), "P-77");
  EXPECT_EQ(image->Sex(), "F");
  // The NUL added to make the five-byte UID even must not show in the property.
  EXPECT_EQ(image->StudyUID(), "1.2.3");
  EXPECT_EQ(image->SeriesUID(), "1.2.3.45");
  EXPECT_EQ(image->Name(), "DOE^JANE");
}

TEST(DicomRead, AttributeValuesAndTheirTextForm) {
  TempDir dir;
  // Modality is set twice and the later "DX" wins, as the expected value shows.
  auto image = Read(DicomBuilder()
                        .BirthDate("19700215")
                        .StudyDate("2024.01.02")  // the old form
                        .InstanceNumber(" 12 ")
                        .Modality("IO")
                        .Set(0x0018, 0x0050, "0.25\\0.5")  // DS, two values
                        .Set(0x0008, 0x0021, "2024")       // DA that is no date
                        .Set(0x0008, 0x0030, "")           // present, empty
                        .Modality("DX")
                        .Write(dir / "a.dcm"));
  auto attributes = image->Attributes();
  struct Case {
    int group, element;
    bool exists;
    dicom::AttributeValue value;
    std::string text;
  };
  // Dates become DicomDate, including the old dotted form. Numbers become doubles: only the first
  // of the two DS values, and the US Rows value too. A DA that is no date stays a string. A
  // present but empty element exists yet holds std::monostate.
  const Case cases[] = {
      {0x0010, 0x0030, true, dicom::DicomDate{1970, 2, 15}, "1970/02/15"},
      {0x0008, 0x0020, true, dicom::DicomDate{2024, 1, 2}, "2024/01/02"},
      {0x0020, 0x0013, true, 12.0, "12"},
      {0x0008, 0x0060, true, std::string("DX"), "DX"},
      {0x0018, 0x0050, true, 0.25, "0.25"},
      {0x0008, 0x0021, true, std::string("2024"), "2024"},
      {0x0008, 0x0030, true, std::monostate(), ""},
      {0x0028, 0x0010, true, 16.0, "16"},  // US
      {0x0002, 0x0010, true, std::string("1.2.840.10008.1.2.1"), "1.2.840.10008.1.2.1"},
      {0x0010, 0x1010, false, std::monostate(), ""},  // absent
      {0x7FE0, 0x0010, false, std::monostate(), ""},  // not read for listing
  };
  for (const Case& c : cases) {
    // Item returns an object even for absent attributes; whether it is present is asked separately
    // with Exists().
    auto attribute = attributes->Item(c.group, c.element);
    ASSERT_TRUE(attribute);
    // Pixel data counts as absent here, since the case list expects it not read for listing.
    EXPECT_EQ(attribute->Exists(), c.exists) << std::hex << c.group << "," << c.element;
    EXPECT_EQ(attribute->Value(), c.value) << std::hex << c.group << "," << c.element;
    EXPECT_EQ(dicom::ValueToText(attribute->Value()), c.text);
  }
  // A group beyond 16 bits is refused with a DicomError rather than an empty attribute.
  EXPECT_THROW(attributes->Item(0x10000, 0), dicom::DicomError);
}

// Dates print zero-padded with slashes, whole doubles without a fraction ("-7") and strings byte
// for byte.
TEST(DicomRead, ValueToTextForms) {
  EXPECT_EQ(dicom::ValueToText(std::monostate()), "");
  EXPECT_EQ(dicom::ValueToText(dicom::DicomDate{2001, 9, 3}), "2001/09/03");
  EXPECT_EQ(dicom::ValueToText(-7.0), "-7");
  EXPECT_EQ(dicom::ValueToText(2.5), "2.5");
  EXPECT_EQ(dicom::ValueToText(std::string("\x8e\x52")), "\x8e\x52");
}

TEST(DicomRead, EveryEncodingWithAndWithoutMetaHeader) {
  struct Case {
    DicomSyntax syntax;
    bool meta;
  };
  // Files without a meta header are tried only for the three uncompressed syntaxes.
  const Case cases[] = {
      {DicomSyntax::ExplicitLittle, true},  {DicomSyntax::ImplicitLittle, true},
      {DicomSyntax::ExplicitBig, true},     {DicomSyntax::DeflatedLittle, true},
      {DicomSyntax::JpegLossless, true},    {DicomSyntax::Jpeg2000Lossless, true},
      {DicomSyntax::ExplicitLittle, false}, {DicomSyntax::ImplicitLittle, false},
      {DicomSyntax::ExplicitBig, false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    // The label, e.g. a syntax name plus " bare", tells the failing combination in each message.
    const std::string what = std::string(testing_support::SyntaxName(c.syntax)) +
                             (c.meta ? " with meta header" : " bare");
    auto path = DicomBuilder()
                    .Syntax(c.syntax)
                    .MetaHeader(c.meta)
                    .PatientName("SATO^HANAKO")
                    .PatientID("A-1")
                    .InstanceNumber("7")
                    .Write(dir / "a.dcm");
    std::shared_ptr<dicom::DicomImage> image;
    ASSERT_NO_THROW(image = Read(path)) << what;
    EXPECT_EQ(image->Name(), "SATO^HANAKO") << what;
    EXPECT_EQ(image->PatientID(), "A-1") << what;
    // The instance number "7" is stored as text but must read back as the double 7.0.
    EXPECT_EQ(image->Attributes()->Item(0x0020, 0x0013)->Value(), dicom::AttributeValue(7.0))
        << what;
    // The birth date comes from the builder's default, not from this chain, and must decode in
    // every syntax.
    EXPECT_EQ(image->Attributes()->Item(0x0010, 0x0030)->Value(),
              dicom::AttributeValue(dicom::DicomDate{1970, 2, 15}))
        << what;
    // A picture must come out of every encoding, the compressed ones included.
    EXPECT_TRUE(image->Picture()) << what;
  }
}

// Covers 3 syntaxes × meta or bare × defined or undefined lengths, 12 files in all.
TEST(DicomRead, NestedSequencesWithDefinedAndUndefinedLengths) {
  TempDir dir;
  for (DicomSyntax syntax :
       {DicomSyntax::ExplicitLittle, DicomSyntax::ImplicitLittle, DicomSyntax::ExplicitBig}) {
    for (bool meta : {true, false}) {
      for (bool undefinedLength : {false, true}) {
        const std::string what = std::string(testing_support::SyntaxName(syntax)) +
                                 (meta ? " meta" : " bare") +
                                 (undefinedLength ? " undefined" : " defined");
        auto path = DicomBuilder()
                        .Syntax(syntax)
                        .MetaHeader(meta)
                        .Sequences(undefinedLength)
                        .Set(0x0040, 0x0254, "after the sequences")  // Performed Procedure Step
                        .Write(dir / "seq.dcm");
        std::shared_ptr<dicom::DicomImage> image;
        ASSERT_NO_THROW(image = Read(path)) << what;
        EXPECT_TRUE(image->Attributes()->Item(0x0008, 0x1110)->Exists()) << what;
        EXPECT_EQ(image->Attributes()->Item(0x0040, 0x0254)->Value(),
                  dicom::AttributeValue(std::string("after the sequences")))
            << what;
        EXPECT_TRUE(image->Picture()) << what;
      }
    }
  }
}

TEST(DicomRead, RelativePathResolvedAtReadAndKeptAfterTheFolderChanges) {
  TempDir dir, other;
  DicomBuilder().Write(dir / "rel.dcm");
  const auto before = std::filesystem::current_path();
  // Reads by a name relative to the current folder.
  std::filesystem::current_path(dir.path());
  auto image = Read("rel.dcm");
  // Moves away before Picture(), so loading the pixels must use the path resolved at Read, not
  // "rel.dcm" again.
  std::filesystem::current_path(other.path());
  auto picture = image->Picture();
  // Restores the folder before any ASSERT, since a failing one returns early and would leave later
  // tests in the wrong folder.
  std::filesystem::current_path(before);
  ASSERT_TRUE(picture);
  // 16 is the builder's default width.
  EXPECT_EQ(picture->PixelWidth(), 16);
}

// An image made without a file has empty text, no attributes present and no picture.
TEST(DicomRead, EmptyImageObject) {
  auto image = dicom::CreateEmptyImage();
  EXPECT_EQ(image->Name(), "");
  EXPECT_EQ(image->PatientID(), "");
  EXPECT_FALSE(image->Attributes()->Item(0x0010, 0x0010)->Exists());
  EXPECT_FALSE(image->Picture());
  TempDir dir;
  // Writing must throw DicomError with E_POINTER; FAIL is reached only if Write returns.
  try {
    image->Write((dir / "x.png").string(), "");
    FAIL() << "writing the empty image must fail";
  } catch (const dicom::DicomError& e) {
    EXPECT_EQ(e.Error(), dicom::E_POINTER);
  }
  // The failed write must leave no file behind, not even an empty one.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(DicomRead, NumberedPropertiesAccepted) {
  TempDir dir;
  auto image = Read(DicomBuilder().Write(dir / "a.dcm"));
  // Property numbers 210 to 212 take 0 and 500 and 501 take 1 without throwing; an unknown number
  // such as 999 throws.
  for (int dispid : {210, 211, 212}) EXPECT_NO_THROW(image->SetProperty(dispid, 0));
  for (int dispid : {500, 501}) EXPECT_NO_THROW(image->SetProperty(dispid, 1));
  EXPECT_THROW(image->SetProperty(999, 1), dicom::DicomError);
  // Setting the properties leaves the picture readable.
  EXPECT_TRUE(image->Picture());
}

// --- input that is not (good) DICOM --------------------------------------------------------

std::string RandomBytes(std::size_t size, unsigned seed) {
  // Seeded, so the same bytes come out on every run and failures repeat.
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  // Keeps only the low byte of each 32-bit draw.
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::string PngBytes() {
  wxImage image(8, 8);
  wxMemoryOutputStream out;
  // Called before SaveFile, since the comment on this call ties the PNG handler that saving needs
  // to it.
  dicom::InitLibrary();  // installs the PNG handler
  EXPECT_TRUE(image.SaveFile(out, wxBITMAP_TYPE_PNG));
  std::string bytes(out.GetSize(), '\0');
  out.CopyTo(bytes.data(), bytes.size());
  return bytes;
}

// Turns the outcome of a read into its error code: S_OK when Read returns, the DicomError's code
// when it throws. Any other exception passes on to the test.
dicom::HRESULT ReadError(const std::filesystem::path& path) {
  try {
    Read(path);
  } catch (const dicom::DicomError& e) {
    return e.Error();
  }
  return dicom::S_OK;
}

// The bytes with the little-endian length field that follows `header` (an element's tag and VR
// as written) set to `length`, in `size` bytes.
std::string WithLength(std::string bytes, std::string_view header, std::size_t size,
                       std::uint32_t length) {
  // Only the first match of header is patched, so the tag and VR bytes must not occur earlier in
  // the file.
  const std::size_t at = bytes.find(header);
  EXPECT_NE(at, std::string::npos) << "no such element";
  // After the failed expectation, the bytes come back unchanged so the caller still gets a file.
  if (at == std::string::npos) return bytes;
  for (std::size_t i = 0; i < size; ++i)
    bytes[at + header.size() + i] = static_cast<char>(length >> (8 * i) & 0xFF);
  return bytes;
}

// Raw deflate (no zlib header) either way, as deflated DICOM data sets are written.
std::string Deflate(const std::string& in, bool inflate) {
  // Zeroing the stream leaves zalloc, zfree and opaque null, so zlib uses its own allocator; the
  // negative window bits select raw deflate.
  z_stream z{};
  EXPECT_EQ(inflate ? inflateInit2(&z, -MAX_WBITS)
                    : deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY),
            Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char chunk[16384];
  int rc = Z_OK;
  do {
    z.next_out = reinterpret_cast<Bytef*>(chunk);
    z.avail_out = sizeof chunk;
    // Deflate runs with Z_FINISH on every pass. The loop goes on while zlib returns Z_OK and stops
    // at Z_STREAM_END or an error, which the check after it reports.
    rc = inflate ? ::inflate(&z, Z_NO_FLUSH) : ::deflate(&z, Z_FINISH);
    // Appends only the bytes produced in this pass: the chunk size less what is left free.
    out.append(chunk, sizeof chunk - z.avail_out);
  } while (rc == Z_OK);
  EXPECT_EQ(rc, Z_STREAM_END);
  inflate ? inflateEnd(&z) : deflateEnd(&z);
  return out;
}

// A deflated file whose data set, inflated, has `edit` applied.
std::string EditDeflated(const std::string& file, std::string (*edit)(std::string)) {
  // The meta group's length (0002,0000) UL sits behind the preamble and "DICM".
  const std::uint32_t metaLength =
      static_cast<std::uint8_t>(file[140]) | static_cast<std::uint8_t>(file[141]) << 8 |
      static_cast<std::uint8_t>(file[142]) << 16 | static_cast<std::uint8_t>(file[143]) << 24;
  // The value of (0002,0000) fills bytes 140 to 143, after the 128-byte preamble, "DICM", a 4-byte
  // tag, 2-byte VR and 2-byte length. The meta group therefore starts at 144, and the data set at
  // 144 plus its length.
  const std::size_t datasetAt = 144 + metaLength;
  // Keeps the preamble and meta header as they are, and inflates, edits and deflates again only
  // the data set.
  return file.substr(0, datasetAt) + Deflate(edit(Deflate(file.substr(datasetAt), true)), false);
}

// Tag and VR as written in explicit little endian. OW is followed by two reserved zero bytes and
// then a 4-byte length, so callers patch 4 bytes here and 2 bytes after the LO and SH headers.
const std::string_view kPixelDataOw("\xE0\x7F\x10\x00OW\0\0", 8);
const std::string_view kTailLo("\x40\x00\x54\x02LO", 6);       // (0040,0254), the last element
const std::string_view kCodeValueSh("\x08\x00\x00\x01SH", 6);  // (0008,0100), in a nested item

TEST(DicomBadInput, FilesThatAreNotDicomAreRefused) {
  TempDir dir;
  const std::string good = ReadFile(DicomBuilder().Write(dir / "good.dcm"));
  const std::string tail =
      ReadFile(DicomBuilder().NoPixelData().Set(0x0040, 0x0254, "TAIL").Write(dir / "tail.dcm"));
  const std::string sequences =
      ReadFile(DicomBuilder().Sequences(false).Write(dir / "sequences.dcm"));
  const std::string deflated =
      ReadFile(DicomBuilder().Syntax(DicomSyntax::DeflatedLittle).Write(dir / "deflated.dcm"));
  // The sound files the damaged ones come from read, one of them ending exactly with its last
  // value (no pixel data behind it).
  ASSERT_EQ(tail.substr(tail.size() - 4), "TAIL");
  // The sound sources must read with S_OK, so any E_NOTDICOM below comes from the damage alone.
  for (const char* sound : {"good.dcm", "tail.dcm", "sequences.dcm", "deflated.dcm"})
    EXPECT_EQ(ReadError(dir / sound), dicom::S_OK) << sound;
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty.dcm", ""},
      {"zeros.dcm", std::string(65536, '\0')},
      {"zeros8.dcm", std::string(8, '\0')},
      {"random.dcm", RandomBytes(65536, 1)},
      {"random-small.dcm", RandomBytes(100, 2)},
      {"png.dcm", PngBytes()},
      {"text.dcm", "This is a text file, not an image.\n"},
      {"header-cut.dcm", good.substr(0, 200)},
      {"preamble-only.dcm", good.substr(0, 132)},
      // A value that claims more bytes than the file holds: a parser would ask memory for it.
      {"top-level-past-end.dcm", WithLength(tail, kTailLo, 2, 0x1000)},
      {"in-defined-sequence-past-end.dcm", WithLength(sequences, kCodeValueSh, 2, 0xFFFF)},
      {"deflated-pixel-data-past-end.dcm",
       EditDeflated(deflated,
                    [](std::string set) { return WithLength(set, kPixelDataOw, 4, 0x53550000); })},
  };
  // Every case, from an empty file to a deflated set with an oversized pixel length, must give
  // E_NOTDICOM rather than another code or a crash.
  for (const Case& c : cases) {
    WriteFile(dir / c.name, c.bytes);
    EXPECT_EQ(ReadError(dir / c.name), dicom::E_NOTDICOM) << c.name;
  }
}

TEST(DicomBadInput, HugeNonDicomFilesAreRefusedFromTheirHeaders) {
  // Sparse files: 4 GiB on paper, nothing on disk. Parsing them would take minutes, and so would
  // a real header that runs into zeros.
  TempDir dir;
  const std::string good = ReadFile(DicomBuilder().Write(dir / "good.dcm"));
  const std::string bare = ReadFile(
      DicomBuilder().MetaHeader(false).Syntax(DicomSyntax::ImplicitLittle).Write(dir / "bare.dcm"));
  // Takes the first "08 00" after the preamble as the start of group 0008, i.e. where the meta
  // header ends.
  const std::size_t metaEnd = good.find(std::string("\x08\x00", 2), 132);  // group 0008
  ASSERT_NE(metaEnd, std::string::npos);
  // Each start is a beginning that could pass for a header up to the zeros: nothing, PNG, random
  // bytes, the preamble, a meta header alone or with 100 bytes more, and a bare implicit file's
  // first 100 bytes.
  for (const std::string& start :
       {std::string(), PngBytes(), RandomBytes(4096, 3), good.substr(0, 132),
        good.substr(0, metaEnd), good.substr(0, metaEnd + 100), bare.substr(0, 100)}) {
    const auto path = dir / "huge.dcm";
    WriteFile(path, start);
    // Extends the file with zeros to 4ull << 30 = 4294967296 bytes without writing them.
    std::filesystem::resize_file(path, 4ull << 30);
    EXPECT_EQ(ReadError(path), dicom::E_NOTDICOM);
  }
}

TEST(DicomBadInput, PathsThatAreNoReadableFile) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder.dcm");
  // A FIFO with no writer; opening it must not block the read.
  ASSERT_EQ(::mkfifo((dir / "fifo.dcm").c_str(), 0600), 0);  // opening must not wait for a writer
  std::filesystem::create_symlink(dir / "gone.dcm", dir / "dangling.dcm");
  for (const char* name : {"folder.dcm", "fifo.dcm", "dangling.dcm", "missing.dcm"}) {
    const dicom::HRESULT hr = ReadError(dir / name);
    // Each of these paths must fail with some error other than E_NOTDICOM, so an unreachable file
    // stays apart from a file whose content is wrong.
    EXPECT_NE(hr, dicom::S_OK) << name;
    EXPECT_NE(hr, dicom::E_NOTDICOM) << name;
  }
  // An empty path is refused with a DicomError too.
  EXPECT_THROW(dicom::DicomImages().Read(""), dicom::DicomError);
}

TEST(DicomBadInput, UnreadableFile) {
  TempDir dir;
  const auto path = DicomBuilder().Write(dir / "locked.dcm");
  // Removing every permission makes the file unreadable to any user but root.
  std::filesystem::permissions(path, std::filesystem::perms::none);
  if (::geteuid() != 0) {
    EXPECT_EQ(ReadError(path), dicom::E_FAIL);
    return;
  }
  // Root reads every file: read it as an unprivileged user in a child process.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed before the user, since after dropping the user id the process may no
    // longer change its group. Exit code 2 marks a failure to drop privileges.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(ReadError(path) == dicom::E_FAIL ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Only exit status 0, a read that gave E_FAIL, passes.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Pixel data with fewer bytes than its rows and columns need, or cut short by the file's end, or
// claiming far more than the file holds: the header lists, the picture is none.
TEST(DicomBadInput, ShortPixelDataListsButHasNoPicture) {
  TempDir dir;
  const std::string good = ReadFile(DicomBuilder().Write(dir / "good.dcm"));
  // The pixel data then claims 0x53550000 bytes, far more than the file holds.
  WriteFile(dir / "past-end.dcm", WithLength(good, kPixelDataOw, 4, 0x53550000));
  const std::filesystem::path files[] = {
      DicomBuilder().Size(64, 64).ShortPixelData(1000).Write(dir / "short.dcm"),
      DicomBuilder().Size(64, 64).ShortPixelData(64 * 64 * 2 - 2).Write(dir / "one-short.dcm"),
      DicomBuilder().Size(64, 64).CutFile(1000).Write(dir / "cut.dcm"),
      DicomBuilder()
          .Size(64, 64)
          .Syntax(DicomSyntax::JpegLossless)
          .CutFile(300)
          .Write(dir / "cut-jpeg.dcm"),
      DicomBuilder()
          .Size(64, 64)
          .Syntax(DicomSyntax::Jpeg2000Lossless)
          .CutFile(300)
          .Write(dir / "cut-j2k.dcm"),
      dir / "past-end.dcm",
      DicomBuilder().NoPixelData().Write(dir / "none.dcm"),
  };
  for (const auto& path : files) {
    std::shared_ptr<dicom::DicomImage> image;
    ASSERT_NO_THROW(image = Read(path)) << path;
    // "12345" is the builder's default patient ID; the header must list even when the pixels are
    // unusable.
    EXPECT_EQ(image->PatientID(), "12345") << path;
    EXPECT_FALSE(image->Picture()) << path;
    // Asked a second time, the picture must still be none.
    EXPECT_FALSE(image->Picture()) << path << " (asked again)";
  }
}

// Damaged copies of a good file: each must end in a DicomError or an image, never a crash.
TEST(DicomBadInput, DamagedFilesNeverCrash) {
  TempDir dir;
  const std::string good =
      ReadFile(DicomBuilder().Size(32, 32).Syntax(DicomSyntax::JpegLossless).Write(dir / "g.dcm"));
  const std::string bare = ReadFile(DicomBuilder()
                                        .Size(32, 32)
                                        .MetaHeader(false)
                                        .Syntax(DicomSyntax::ImplicitLittle)
                                        .Write(dir / "b.dcm"));
  // A fixed seed keeps the damage identical from run to run.
  std::mt19937 random(7);
  int read = 0;
  for (const std::string& original : {good, bare}) {
    for (int round = 0; round < 150; ++round) {
      std::string bytes = original;
      // Every third round cuts the file to a random length, possibly zero. The other rounds change
      // 4 bytes within the first 700, where the headers lie.
      if (round % 3 == 0) {
        bytes.resize(random() % bytes.size());
      } else {
        for (int flips = 0; flips < 4; ++flips)
          bytes[random() % std::min<std::size_t>(bytes.size(), 700)] =
              static_cast<char>(random() & 0xFF);
      }
      WriteFile(dir / "d.dcm", bytes);
      try {
        auto image = Read(dir / "d.dcm");
        ++read;
        // The results are thrown away; these calls only drive the name, attribute and picture code
        // over the damaged data.
        image->Name();
        image->Attributes()->Item(0x0010, 0x0030)->Value();
        image->Picture();
      } catch (const dicom::DicomError&) {
      }
    }
  }
  // With no readable file among the 300, the picture path would never have run.
  EXPECT_GT(read, 0);  // the damage left some files readable, so the picture path ran too
}

// Files on which DCMTK throws a standard exception instead of failing (a Directory Record Type
// longer than it expects gives std::out_of_range from its string check): the file is not DICOM
// to the caller, which catches DicomError alone; a neighbouring sound file still reads.
TEST(DicomBadInput, ExceptionsOfTheLibraryBelowBecomeDicomError) {
  TempDir dir;
  const struct {
    const char* what;
    std::size_t recordTypeLength;
    bool readable;
  } cases[] = {
      {"a record type of usual length", 5, true},
      {"a record type of 40 bytes", 40, false},
      {"a record type of 200 bytes", 200, false},
      {"a record type of 1000 bytes", 1000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Writes a file whose Directory Record Type holds the given number of 'A' bytes.
    const std::filesystem::path path = testing_support::WriteDirectoryRecordFile(
        dir / "record.dcm", std::string(c.recordTypeLength, 'A'));
    // The files stay small, so only the long record type, not size, can make them fail.
    EXPECT_LT(std::filesystem::file_size(path), 2048u);
    try {
      auto image = Read(path);
      // A successful read is allowed only for the usual-length case, which must list its patient
      // ID and give no picture.
      EXPECT_TRUE(c.readable);
      EXPECT_EQ(image->PatientID(), "RECORD");
      image->Attributes()->Item(0x0004, 0x1430)->Value();
      EXPECT_FALSE(image->Picture());
    } catch (const dicom::DicomError& e) {
      EXPECT_FALSE(c.readable) << e.what();
      // A failure must arrive as DicomError with E_NOTDICOM, not as the library's own exception.
      EXPECT_EQ(e.Error(), dicom::E_NOTDICOM) << e.what();
    }
  }
  // After those failures a new file still reads, so the failed reads leave the library usable.
  EXPECT_EQ(Read(DicomBuilder().PatientID("AFTER").Write(dir / "sound.dcm"))->PatientID(), "AFTER");
}

}  // namespace
