// Patient matching and the import run through the engine, on a real database and image store.
#include <gtest/gtest.h>
#include <wx/image.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "DicomBuilder.h"
#include "ImportDb.h"
#include "TestSupport.h"
#include "platform/ferrold/Ferrold.h"
#include "platform/quindle/Quindle.h"
#include "platform/quindle/StoreFiles.h"
#include "platform/sys/Cp932.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/engine/ImportEngine.h"
#include "vantrel/engine/ImportFields.h"
#include "vantrel/engine/ListedRow.h"
#include "vantrel/engine/PatientMatch.h"
#include "vantrel/engine/VantrelSettings.h"

using import_test::AddPatient;
using import_test::AllPatients;
using import_test::AllPhotos;
using import_test::FilesUnder;
using import_test::Patient;
using import_test::PatientsWithId;
using import_test::Photo;
using testing_support::DicomBuilder;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TestSettings;
using testing_support::WriteFile;
using vantrel::RowOutcome;
namespace fs = std::filesystem;

namespace {

std::string Sjis(const std::string& utf8) { return sys::Utf8ToCp932(utf8); }

// The texts of one list row as the scan would have made them (code page 932).
struct Row {
  std::string id, name, kana, birth, sex, date;
  fs::path file = {};
};

vantrel::ListedRow Listed(const Row& r) {
  vantrel::ListedRow row;
  row.id = r.id;
  row.name = r.name;
  row.kana = r.kana;
  row.birth = r.birth;
  row.sex = r.sex;
  row.date = r.date;
  row.path = r.file.string();
  return row;
}

// The rows of a list as the dialog keeps them, imported by the engine as "取込み" does: the
// selected rows are handed in, and the ones dealt with leave the list.
class ImportRunTest : public ::testing::Test {
 protected:
  void SetUp() override { dicom::InitLibrary(); }

  fs::path Store() const { return settings.dir() / "store"; }
  fs::path Store2() const { return settings.dir() / "store2" / "second"; }
  // The second store's root is made here when it can be: the import never makes it.
  void UseSecondStore(const fs::path& store2) {
    std::error_code ec;
    fs::create_directories(store2, ec);
    settings.Write("[MORVATH]\nDATABASE=" + import_test::DatabasePath() + "\nIMAGE_STORE=" +
                   Store().string() + "\nIMAGE_STORE2=" + store2.string() + "\n");
  }
  void UseStore(const fs::path& store) {
    settings.Write("[MORVATH]\nDATABASE=" + import_test::DatabasePath() +
                   "\nIMAGE_STORE=" + store.string() + "\n");
  }

  // A DICOM file in the source folder; each has its own instance UID, so its bytes are its own.
  fs::path Source(const std::string& name, DicomBuilder builder = DicomBuilder()) {
    static int serial = 0;
    builder.InstanceUID("1.2.392.200036.9999.1." + std::to_string(++serial));
    return builder.Write(sources / name);
  }

  std::size_t AddRow(const Row& r, bool selected = true) {
    list.push_back({Listed(r), selected});
    return list.size() - 1;
  }
  // A row with its own new file.
  std::size_t AddFileRow(Row r, DicomBuilder builder = DicomBuilder(), bool selected = true) {
    r.file = Source("f" + std::to_string(list.size()) + ".dcm", builder);
    return AddRow(r, selected);
  }
  void Deselect() {
    for (ListItem& item : list) item.selected = false;
  }

  // The settings the run works by: the members' flags, the database and stores the settings
  // file names.
  vantrel::ImportSettings Settings() const {
    vantrel::ImportSettings s;
    s.matchMask = mtFlg;
    s.takeImages = imgGet;
    s.deleteSources = imgDel;
    s.database = CBaseFerrold::DatabaseSetting();
    s.storeRoots = CQuindle::GetStoreRoots();
    return s;
  }

  // Imports the selected rows; summary is the end-of-run message.
  vantrel::ImportResult Import(vantrel::ImportObserver* observer = nullptr) {
    std::vector<std::size_t> chosen;
    std::vector<vantrel::ImportRow> rows;
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!list[i].selected) continue;
      chosen.push_back(i);
      rows.push_back(vantrel::MakeImportRow(list[i].row));
    }
    vantrel::ImportEngine engine(Settings());
    vantrel::ImportResult result = engine.Run(rows, observer);
    EXPECT_EQ(result.outcomes.size(), rows.size());
    for (std::size_t k = std::min(chosen.size(), result.outcomes.size()); k-- > 0;) {
      if (vantrel::IsDone(result.outcomes[k])) {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(chosen[k]));
      }
    }
    summary = vantrel::ImportSummaryText(result);
    return result;
  }
  std::vector<std::string> RowIds() const {
    std::vector<std::string> ids;
    for (const ListItem& item : list) ids.push_back(item.row.id);
    return ids;
  }
  std::string PathOf(std::size_t row) const { return list[row].row.path; }

  // The registration number of the row's match under mask, "" for none.
  static std::string MatchOf(const Row& row, std::uint16_t mask) {
    CPatientDB patients;
    EXPECT_EQ(patients.Open(BtrNormal, 1), 0);
    const vantrel::RowPatient patient = vantrel::MakeImportRow(Listed(row)).patient;
    if (!vantrel::MatchRowPatient(patient, mask, patients)) return std::string();
    return vantrel::FieldText(patients.GetRecord(), CPatientDB::kRegNo, 21);
  }

  struct ListItem {
    vantrel::ListedRow row;
    bool selected;
  };
  TestSettings settings;
  TempDir sources;
  std::vector<ListItem> list;
  std::string summary;
  std::uint16_t mtFlg = 1;
  bool imgGet = true;
  bool imgDel = false;
};

// ---------------------------------------------------------------------------------------------
// Matching

TEST_F(ImportRunTest, MatchFollowsTheCriteriaTheMarkAndKeyOrder) {
  const std::string yamada = Sjis("山田 太郎"), kana = Sjis("ﾔﾏﾀﾞ ﾀﾛｳ");
  const std::string plain = AddPatient({"", "A1", "OTHER", "x", "20000101", "0", ""});
  const std::string marked = AddPatient({"", "A2", yamada, kana, "19700102", "1", "", 1});
  const std::string afterMarked = AddPatient({"", "A2", yamada, kana, "19700102", "1", ""});
  const std::string first = AddPatient({"", "A3", yamada, kana, "19700102", "1", ""});
  AddPatient({"", "A3", yamada, kana, "19700102", "1", ""});
  const std::string male = AddPatient({"", "A4", "M", "", "", "1", ""});
  const std::string noSex = AddPatient({"", "A5", "N", "", "", "", ""});
  AddPatient({"", "", "EMPTY", "", "", "", ""});
  AddPatient({"", std::string(20, '7'), "", "", "", "", ""});
  AddPatient({"", "A60", "LONGER", "", "", "", ""});
  AddPatient({"", "A7", "ONLY", "", "", "", "", 1});

  const std::uint16_t all = MT_ID | MT_NAME | MT_KANA | MT_BIRTH | MT_SEX;
  struct Case {
    const char* what;
    Row row;
    std::uint16_t mask;
    std::string expected;
  } cases[] = {
      {"default mask: any unmarked patient with the ID",
       {"A1", "YAMADA", "", "", "M", ""},
       1,
       plain},
      {"name differs", {"A1", "YAMADA", "", "", "", ""}, MT_NAME, ""},
      {"a marked record is passed over",
       {"A2", yamada, kana, "1970/01/02", "M", ""},
       all,
       afterMarked},
      {"first in key order wins", {"A3", yamada, kana, "1970/01/02", "m", ""}, all, first},
      {"birth date compared in stored form", {"A3", yamada, kana, "1970/01/03", "M", ""}, all, ""},
      {"kana differs", {"A3", yamada, Sjis("ﾔﾏﾀ"), "1970/01/02", "M", ""}, all, ""},
      {"\"m\" matches \"1\"", {"A4", "M", "", "", "m", ""}, MT_SEX, male},
      {"\"F\" does not match \"1\"", {"A4", "M", "", "", "F", ""}, MT_SEX, ""},
      {"a word matches only an empty code", {"A4", "M", "", "", "MALE", ""}, MT_SEX, ""},
      {"a word matches an empty code", {"A5", "N", "", "", "MALE", ""}, MT_SEX, noSex},
      {"empty sex matches an empty code", {"A5", "N", "", "", "", ""}, MT_SEX, noSex},
      {"an empty ID names nobody", {"", "EMPTY", "", "", "", ""}, MT_NAME, ""},
      {"an ID is not a prefix", {"A6", "LONGER", "", "", "", ""}, 1, ""},
      {"an ID too long to store is not its first 20 bytes",
       {std::string(20, '7') + "8", "", "", "", "", ""},
       1,
       ""},
      {"only a marked record", {"A7", "ONLY", "", "", "", ""}, 1, ""},
      {"nobody with the ID", {"Z9", "", "", "", "", ""}, 1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchOf(c.row, c.mask), c.expected) << c.what;
}

TEST_F(ImportRunTest, UnreadableFilesGiveNoImage) {
  const fs::path good = Source("good.dcm");
  const fs::path gone = Source("gone.dcm");
  fs::remove(gone);
  WriteFile(sources / "text.dcm", "not a DICOM file at all");
  EXPECT_NE(vantrel::LoadImageFile(good.string()), nullptr);
  EXPECT_EQ(vantrel::LoadImageFile(gone.string()), nullptr);
  EXPECT_EQ(vantrel::LoadImageFile((sources / "text.dcm").string()), nullptr);
}

// ---------------------------------------------------------------------------------------------
// The run

TEST_F(ImportRunTest, TwoRowsOfOneNewPatientFileUnderOneRegistration) {
  const std::string name = Sjis("山田 太郎"), kana = Sjis("ﾔﾏﾀﾞ ﾀﾛｳ");
  mtFlg = MT_ID | MT_NAME | MT_KANA | MT_BIRTH | MT_SEX;
  AddFileRow({"F1", name, kana, "1970/01/02", "M", "2024/01/31"},
             DicomBuilder().StudyDate("20240131"));
  AddFileRow({"F1", name, kana, "1970/01/02", "M", "2024/02/01"},
             DicomBuilder().StudyDate("20240201"));
  AddFileRow({"F2", "OTHER", "", "", "", ""}, DicomBuilder(), false);  // not selected
  const vantrel::ImportResult result = Import();

  EXPECT_EQ(summary, "患者登録1人：画像2枚取込み（選択件数2件）");
  EXPECT_EQ(result.outcomes, (std::vector<RowOutcome>{RowOutcome::kFiled, RowOutcome::kFiled}));
  EXPECT_FALSE(result.registrationFailed);
  EXPECT_EQ(RowIds(), std::vector<std::string>{"F2"});

  const std::vector<Patient> patients = AllPatients();
  ASSERT_EQ(patients.size(), 1u);
  const Patient& p = patients[0];
  EXPECT_EQ(p.id, "F1");
  EXPECT_EQ(p.name, name);
  EXPECT_EQ(p.kana, kana);
  EXPECT_EQ(p.birth, "19700102");
  EXPECT_EQ(p.date2, "20240131");
  EXPECT_EQ(p.sex, "1");
  EXPECT_EQ(p.mark, 0);

  const std::vector<Photo> photos = AllPhotos();
  ASSERT_EQ(photos.size(), 2u);
  // The rows' images are numbered in the order of the rows.
  std::map<std::string, std::string> numberOfDate;
  for (const Photo& photo : photos) {
    EXPECT_EQ(photo.regNo, p.regNo);
    EXPECT_EQ(photo.photoNo.size(), 10u);
    EXPECT_EQ(photo.photoNo2, photo.photoNo);
    EXPECT_EQ(photo.flag, 1);
    numberOfDate[photo.date] = photo.photoNo;
    const std::string store = import_test::StorePath(photo);
    EXPECT_GT(fs::file_size(store), 0u) << store;
    EXPECT_TRUE(fs::exists(quindle::DcmCopyPath(store)));
  }
  EXPECT_EQ(numberOfDate, (std::map<std::string, std::string>{{"20240131", "0000000001"},
                                                              {"20240201", "0000000002"}}));
  // The DICOM copies are the sources byte for byte; the sources stay without IMG_DEL.
  std::set<std::string> copies, originals;
  for (const fs::path& dcm : FilesUnder(Store(), ".dcm")) copies.insert(ReadFile(dcm));
  for (const char* f : {"f0.dcm", "f1.dcm"}) originals.insert(ReadFile(sources / f));
  EXPECT_EQ(copies, originals);
  EXPECT_EQ(FilesUnder(Store(), ".png").size(), 2u);
}

// More rows than two batches, in every lossless encoding: the run records the older batches while
// its workers decode and write the newer ones. Every image lands whole under its own patient, its
// picture exactly the rendering of its source, and every source goes once all is on the disk.
TEST_F(ImportRunTest, ManyImagesInEveryEncodingAreFiledWholeUnderTheirPatients) {
  using testing_support::DicomSyntax;
  const DicomSyntax syntaxes[] = {
      DicomSyntax::ExplicitLittle,
      DicomSyntax::ImplicitLittle,
      DicomSyntax::ExplicitBig,
      DicomSyntax::DeflatedLittle,
      DicomSyntax::JpegLossless,
      DicomSyntax::JpegLsLossless,
      DicomSyntax::Rle,
      DicomSyntax::Jpeg2000Lossless,
  };
  constexpr int kRows = 45;
  UseSecondStore(Store2());
  imgDel = true;
  std::map<std::string, std::string> sourceOf;  // patient ID -> source bytes
  std::map<std::string, wxImage> pictureOf;     // patient ID -> rendering of the source
  for (int i = 0; i < kRows; ++i) {
    const std::string id = "Q" + std::to_string(i);
    const std::size_t row = AddFileRow({id, "", "", "", "", ""},
                                       DicomBuilder().Size(24 + i, 16).Syntax(syntaxes[i % 8]));
    const std::string path = PathOf(row);
    sourceOf[id] = ReadFile(path);
    pictureOf[id] = dicom::DicomImages().Read(path)->Picture()->Image();
  }
  Import();

  EXPECT_EQ(summary, "患者登録45人：画像45枚取込み（選択件数45件）");
  EXPECT_TRUE(list.empty());
  std::map<std::string, std::string> idOf;  // registration number -> patient ID
  for (const Patient& p : AllPatients()) idOf[p.regNo] = p.id;
  ASSERT_EQ(idOf.size(), static_cast<std::size_t>(kRows));
  const std::vector<Photo> photos = AllPhotos();
  ASSERT_EQ(photos.size(), static_cast<std::size_t>(kRows));
  std::set<std::string> filed;
  for (const Photo& photo : photos) {
    const std::string id = idOf[photo.regNo];
    ASSERT_TRUE(filed.insert(id).second) << id;
    for (const std::string& store :
         {import_test::StorePath(photo), import_test::StorePath2(photo)}) {
      EXPECT_EQ(ReadFile(quindle::DcmCopyPath(store)), sourceOf[id]) << store;
      wxImage png;
      ASSERT_TRUE(png.LoadFile(store, wxBITMAP_TYPE_PNG)) << store;
      const wxImage& expected = pictureOf[id];
      ASSERT_EQ(png.GetSize(), expected.GetSize()) << store;
      EXPECT_EQ(std::memcmp(png.GetData(), expected.GetData(),
                            static_cast<std::size_t>(png.GetWidth()) * png.GetHeight() * 3),
                0)
          << store;
    }
  }
  EXPECT_TRUE(fs::is_empty(sources.path()));
  EXPECT_EQ(FilesUnder(Store(), ".png").size(), static_cast<std::size_t>(kRows));
}

TEST_F(ImportRunTest, ImageWithoutStudyDateIsDatedToday) {
  AddFileRow({"G1", "", "", "", "", ""}, DicomBuilder().Remove(0x0008, 0x0020));
  AddFileRow({"G2", "", "", "", "", ""}, DicomBuilder().StudyDate(""));
  const std::string before = vantrel::TodayText();
  Import();
  const std::string after = vantrel::TodayText();
  const std::vector<Photo> photos = AllPhotos();
  ASSERT_EQ(photos.size(), 2u);
  for (const Photo& photo : photos) {
    EXPECT_TRUE(photo.date == before || photo.date == after) << photo.date;
  }
}

// Without images taken in nothing of a source is in the store: deleting it would lose the image.
TEST_F(ImportRunTest, KeepsSourcesWhenNoImageIsTakenIn) {
  imgGet = false;
  imgDel = true;
  AddPatient({"", "H1", "", "", "", "", ""});
  AddFileRow({"H1", "", "", "", "", ""});
  AddFileRow({"H2", "", "", "", "", ""});
  Import();
  EXPECT_EQ(summary,
            "患者登録1人（選択件数2件）\n"
            "画像を取り込んでいないため、元のファイル2件を削除しませんでした。");
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(fs::exists(sources / "f0.dcm"));
  EXPECT_TRUE(fs::exists(sources / "f1.dcm"));
  EXPECT_EQ(AllPatients().size(), 2u);
  EXPECT_TRUE(AllPhotos().empty());
  EXPECT_TRUE(FilesUnder(Store(), "").empty());
}

TEST_F(ImportRunTest, SecondCopiesGoIntoAPatientFolderMadeForThemBeforeSourcesAreDeleted) {
  UseSecondStore(Store2());
  imgDel = true;
  AddFileRow({"I1", "", "", "", "", ""});
  const std::string original = ReadFile(sources / "f0.dcm");
  Import();
  EXPECT_EQ(summary, "患者登録1人：画像1枚取込み（選択件数1件）");
  const std::vector<Photo> photos = AllPhotos();
  ASSERT_EQ(photos.size(), 1u);
  const std::string store = import_test::StorePath(photos[0]);
  const std::string store2 = import_test::StorePath2(photos[0]);
  ASSERT_FALSE(store2.empty());
  EXPECT_EQ(ReadFile(store2), ReadFile(store));
  EXPECT_EQ(ReadFile(quindle::DcmCopyPath(store)), original);
  EXPECT_EQ(ReadFile(quindle::DcmCopyPath(store2)), original);
  EXPECT_FALSE(fs::exists(sources / "f0.dcm"));
}

// Every way an image can fail to reach the store: nothing of it stays, the row and its source
// stay, the patient stays registered, and the summary says so.
enum class StoreFault {
  kUndecodable,
  kDamagedRle,
  kStoreUnderAFile,
  kSecondStoreUnderAFile,
  kRecordRefused
};

// An RGB RLE image whose third segment offset has one byte changed, pointing far past its
// fragment: the decoder must not be reached with it.
DicomBuilder DamagedRle() {
  DicomBuilder file;
  file.Size(32, 24)
      .Bits(8, 8)
      .Photometric(testing_support::DicomPhotometric::Rgb)
      .Syntax(testing_support::DicomSyntax::Rle)
      .EditFirstFragment([](std::vector<std::uint8_t>& fragment) { fragment[4 * 3 + 2] = 0x7F; });
  return file;
}

class UnstoredImageTest : public ImportRunTest, public ::testing::WithParamInterface<StoreFault> {};

TEST_P(UnstoredImageTest, KeepsItsRowAndSourceAndIsReported) {
  DicomBuilder file;
  switch (GetParam()) {
    case StoreFault::kUndecodable:
      file.ShortPixelData(100);  // pixel data too short for its rows and columns
      break;
    case StoreFault::kDamagedRle:
      file = DamagedRle();
      break;
    case StoreFault::kStoreUnderAFile:
      // Not writable even for root: the store's parent is a regular file.
      WriteFile(settings.dir() / "plain", "x");
      UseStore(settings.dir() / "plain" / "store");
      break;
    case StoreFault::kSecondStoreUnderAFile:
      WriteFile(settings.dir() / "plain", "x");
      UseSecondStore(settings.dir() / "plain" / "store2");
      break;
    case StoreFault::kRecordRefused:
      AllPatients();  // creates the database
      import_test::Sql(
          "CREATE TRIGGER refuse BEFORE INSERT ON photo BEGIN SELECT RAISE(ABORT, 'no'); END");
      break;
  }
  imgDel = true;
  AddPatient({"", "K0", "", "", "", "", ""});
  AddFileRow({"K0", "", "", "", "", ""}, file);  // a known patient
  AddFileRow({"K1", "", "", "", "", ""}, file);  // a new one
  const vantrel::ImportResult result = Import();
  EXPECT_EQ(result.outcomes,
            (std::vector<RowOutcome>{RowOutcome::kNotStored, RowOutcome::kNotStored}));

  std::string store;  // the root that cannot be used, named in the summary
  if (GetParam() == StoreFault::kStoreUnderAFile) {
    store = "\n画像の保存先 IMAGE_STORE（" + (settings.dir() / "plain" / "store").string() +
            "）が見つかりません。";
  } else if (GetParam() == StoreFault::kSecondStoreUnderAFile) {
    store = "\n画像の保存先 IMAGE_STORE2（" + (settings.dir() / "plain" / "store2").string() +
            "）が見つかりません。";
  }
  EXPECT_EQ(summary,
            "患者登録1人：画像0枚取込み（選択件数0件）\n画像2枚を保存できませんでした。" + store);
  EXPECT_EQ(RowIds(), (std::vector<std::string>{"K0", "K1"}));
  EXPECT_TRUE(fs::exists(sources / "f0.dcm"));
  EXPECT_TRUE(fs::exists(sources / "f1.dcm"));
  EXPECT_EQ(PatientsWithId("K1").size(), 1u);
  EXPECT_TRUE(AllPhotos().empty());
  EXPECT_TRUE(FilesUnder(Store(), "").empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, UnstoredImageTest,
                         ::testing::Values(StoreFault::kUndecodable, StoreFault::kDamagedRle,
                                           StoreFault::kStoreUnderAFile,
                                           StoreFault::kSecondStoreUnderAFile,
                                           StoreFault::kRecordRefused));

TEST_F(ImportRunTest, ADamagedRleImageIsReportedAndTheOthersAreFiled) {
  AddFileRow({"R0", "", "", "", "", ""});
  AddFileRow({"R1", "", "", "", "", ""}, DamagedRle());
  AddFileRow({"R2", "", "", "", "", ""});
  Import();
  EXPECT_EQ(summary, "患者登録3人：画像2枚取込み（選択件数2件）\n画像1枚を保存できませんでした。");
  EXPECT_EQ(RowIds(), std::vector<std::string>{"R1"});
  EXPECT_EQ(AllPhotos().size(), 2u);
  EXPECT_EQ(FilesUnder(Store(), ".png").size(), 2u);
}

// A store root the settings name is never made: when it is missing (an unmounted share) the
// summary names its key and folder once, nothing is filed, and the rows stay with their sources.
// The default root, named by no key, is made at first use.
TEST_F(ImportRunTest, MissingStoreRootsAreNamedOnceAndNeverMade) {
  WriteFile(settings.dir() / "plain", "x");
  const fs::path unmounted = settings.dir() / "unmounted" / "images";
  const fs::path underAFile = settings.dir() / "plain" / "images";
  struct Case {
    const char* key;
    fs::path root;
    fs::path store, store2;
  } const cases[] = {
      {"IMAGE_STORE", unmounted, unmounted, ""},
      {"IMAGE_STORE2", unmounted, Store(), unmounted},
      {"IMAGE_STORE2", underAFile, Store(), underAFile},
  };
  imgDel = true;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + (" " + c.root.string()));
    settings.Write("[MORVATH]\nDATABASE=" + import_test::DatabasePath() + "\nIMAGE_STORE=" +
                   c.store.string() + "\nIMAGE_STORE2=" + c.store2.string() + "\n");
    list.clear();
    const std::string id = "U" + std::to_string(++n);
    AddFileRow({id + "a", "", "", "", "", ""});
    AddFileRow({id + "b", "", "", "", "", ""});
    AddFileRow({id + "r", "", "", "", "", ""}, DicomBuilder().NoPixelData());  // needs no store
    Import();
    EXPECT_EQ(summary,
              "患者登録3人：画像0枚取込み（選択件数1件）\n画像2枚を保存できませんでした。\n"
              "画像のないファイル1件は患者のみ取り込み、元のファイルを残しました。\n"
              "画像の保存先 " +
                  std::string(c.key) + "（" + c.root.string() + "）が見つかりません。");
    EXPECT_FALSE(fs::exists(settings.dir() / "unmounted"));
    EXPECT_EQ(RowIds(), (std::vector<std::string>{id + "a", id + "b"}));
    for (int row = 0; row < 2; ++row) {
      EXPECT_TRUE(fs::exists(PathOf(row)));
    }
    EXPECT_TRUE(fs::exists(sources / ("f2.dcm")));  // the report's source stays too
    EXPECT_TRUE(AllPhotos().empty());
    EXPECT_TRUE(FilesUnder(Store(), "").empty());
  }

  testing_support::ScopedEnv data("XDG_DATA_HOME", (settings.dir() / "xdg").string());
  settings.Write("[MORVATH]\nDATABASE=" + import_test::DatabasePath() + "\n");
  list.clear();
  AddFileRow({"U9", "", "", "", "", ""});
  Import();
  EXPECT_EQ(summary, "患者登録1人：画像1枚取込み（選択件数1件）");
  EXPECT_EQ(FilesUnder(settings.dir() / "xdg" / "morvath" / "images", ".png").size(), 1u);
}

// A patient registered by another tool under a registration number that names no store path.
TEST_F(ImportRunTest, AnEmptyStorePathFilesNothing) {
  AllPatients();  // creates the database
  std::string record(CPatientDB::kRecordSize, '\0');
  record.replace(CPatientDB::kRegNo, 3, "A-7");
  record.replace(CPatientDB::kId, 2, "L1");
  std::string hex;
  for (unsigned char c : record) {
    char b[3];
    std::snprintf(b, sizeof b, "%02X", c);
    hex += b;
  }
  import_test::Sql(
      "INSERT INTO patient (regno, id_raw, id, name, kana, sex, birth, second_date, mark, record) "
      "VALUES ('A-7', X'4C31', 'L1', '', '', '', '', '', 0, X'" +
      hex + "')");
  imgDel = true;
  AddFileRow({"L1", "", "", "", "", ""});
  Import();
  EXPECT_EQ(summary, "患者登録0人：画像0枚取込み（選択件数0件）\n画像1枚を保存できませんでした。");
  EXPECT_TRUE(AllPhotos().empty());
  EXPECT_TRUE(FilesUnder(Store(), "").empty());
  EXPECT_EQ(RowIds(), std::vector<std::string>{"L1"});
  EXPECT_TRUE(fs::exists(sources / "f0.dcm"));
}

// A photo number the database refuses to hand out: the patient is in, the image is not filed,
// no file is written for it, and the row stays with its source.
TEST_F(ImportRunTest, AnImageWithoutAPhotoNumberLeavesNoFile) {
  AllPatients();  // creates the database
  import_test::Sql(
      "CREATE TRIGGER refuse BEFORE INSERT ON counter WHEN NEW.name = 'photo' "
      "BEGIN SELECT RAISE(ABORT, 'no'); END");
  imgDel = true;
  AddFileRow({"N1", "", "", "", "", ""});
  Import();
  EXPECT_EQ(summary, "患者登録1人：画像0枚取込み（選択件数0件）\n画像1枚を保存できませんでした。");
  EXPECT_EQ(AllPatients().size(), 1u);
  EXPECT_TRUE(AllPhotos().empty());
  EXPECT_TRUE(FilesUnder(Store(), "").empty());
  EXPECT_EQ(RowIds(), std::vector<std::string>{"N1"});
  EXPECT_TRUE(fs::exists(sources / "f0.dcm"));
}

// With IMG_DEL, a source that no longer matches its copies when the run ends (it changed while
// the run went on) is kept, and the summary says how many sources were kept and why.
TEST_F(ImportRunTest, SourcesKeptAgainstTheSettingAreCountedWithTheReason) {
  imgDel = true;
  AddPatient({"", "V1", "", "", "", "", ""});
  AddFileRow({"V1", "", "", "", "", ""});  // known: filed
  AddFileRow({"V2", "", "", "", "", ""});  // new: its registration is refused, ending the loop
  import_test::Sql(
      "CREATE TRIGGER refuse BEFORE INSERT ON patient BEGIN SELECT RAISE(ABORT, 'no'); END");
  const fs::path first = PathOf(0);
  // Once the first row is dealt with and its DICOM copy is in place, its source changes.
  class ChangeFirstSource : public vantrel::ImportObserver {
   public:
    ChangeFirstSource(fs::path store, fs::path source)
        : m_store(std::move(store)), m_source(std::move(source)) {}
    void RowsDone(std::size_t done, std::size_t) override {
      if (done != 1) return;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      while (FilesUnder(m_store, ".dcm").empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      EXPECT_EQ(FilesUnder(m_store, ".dcm").size(), 1u);
      std::ofstream(m_source, std::ios::binary | std::ios::app) << "changed";
    }

   private:
    fs::path m_store, m_source;
  } change(Store(), first);
  const vantrel::ImportResult result = Import(&change);
  EXPECT_TRUE(result.registrationFailed);
  EXPECT_EQ(summary,
            "患者登録0人：画像1枚取込み（選択件数1件）\n"
            "コピーを確認できなかったため、元のファイル1件を削除しませんでした。\n"
            "データベース " +
                (settings.dir() / "practice.db").string() + " に書き込めません（no）。");
  EXPECT_TRUE(fs::exists(first));
  EXPECT_EQ(RowIds(), std::vector<std::string>{"V2"});
  EXPECT_EQ(AllPhotos().size(), 1u);
}

TEST_F(ImportRunTest, ARefusedRegistrationEndsTheRun) {
  AddPatient({"", "M0", "", "", "", "", ""});
  import_test::Sql(
      "CREATE TRIGGER refuse BEFORE INSERT ON patient BEGIN SELECT RAISE(ABORT, 'no'); END");
  imgDel = true;
  AddFileRow({"M0", "", "", "", "", ""});
  AddFileRow({"M1", "", "", "", "", ""});
  AddFileRow({"M0", "", "", "", "", ""});
  const vantrel::ImportResult result = Import();
  EXPECT_TRUE(result.registrationFailed);
  EXPECT_EQ(result.outcomes,
            (std::vector<RowOutcome>{RowOutcome::kFiled, RowOutcome::kRegistrationFailed,
                                     RowOutcome::kNotReached}));
  // The database is named with its own words for the refusal.
  EXPECT_EQ(summary,
            "患者登録0人：画像1枚取込み（選択件数1件）\n"
            "患者情報の登録に失敗したため、残りの1件を取り込みませんでした。\n"
            "データベース " +
                (settings.dir() / "practice.db").string() + " に書き込めません（no）。");
  EXPECT_EQ(RowIds(), (std::vector<std::string>{"M1", "M0"}));
  EXPECT_FALSE(fs::exists(sources / "f0.dcm"));
  EXPECT_TRUE(fs::exists(sources / "f1.dcm"));
  EXPECT_TRUE(fs::exists(sources / "f2.dcm"));
  EXPECT_EQ(AllPhotos().size(), 1u);
}

TEST_F(ImportRunTest, ADatabaseServerThatDoesNotAnswerIsNamedAndNothingIsTakenIn) {
  imgDel = true;
  settings.Write(
      "[MORVATH]\nDATABASE=postgresql:///practice?host=/nonexistent/pg-socket\n"
      "IMAGE_STORE=" +
      Store().string() + "\n");
  fs::create_directories(Store());
  AddFileRow({"S0", "", "", "", "", ""});
  AddFileRow({"S1", "", "", "", "", ""});
  const vantrel::ImportResult result = Import();
  EXPECT_TRUE(result.failedToStart);
  EXPECT_NE(result.startError.find(
                "データベースサーバー /nonexistent/pg-socket/practice に接続できません。"),
            std::string::npos)
      << result.startError;
  EXPECT_EQ(result.outcomes,
            (std::vector<RowOutcome>{RowOutcome::kNotReached, RowOutcome::kNotReached}));
  EXPECT_EQ(summary, "");
  EXPECT_EQ(RowIds(), (std::vector<std::string>{"S0", "S1"}));
  EXPECT_TRUE(fs::exists(sources / "f0.dcm"));
  EXPECT_TRUE(fs::exists(sources / "f1.dcm"));
  EXPECT_TRUE(FilesUnder(Store(), "").empty());
}

// Rows that name nobody stay as they are; a long name is found again as stored; a file without
// a picture brings its patient in and keeps its source. The summary explains every row.
TEST_F(ImportRunTest, RowsThatNameNobodyOrHoldNoPictureAreExplained) {
  mtFlg = MT_ID | MT_NAME;
  imgDel = true;
  const std::string id20 = "12345678901234567890";
  const std::string name50 = Sjis("山田") + std::string(46, 'N');
  const std::string stored40 = Sjis("山田") + std::string(36, 'N');
  const std::string anonymous = AddPatient({"", "", "ANON", "", "", "", ""});
  const std::string first20 = AddPatient({"", id20, "", "", "", "", ""});
  struct Case {
    const char* what;
    Row row;
    DicomBuilder file;
    bool leavesList;
    bool sourceStays;
  };
  const Case cases[] = {
      {"ID of 21 bytes", {id20 + "A", "X", "", "", "", ""}, {}, false, true},
      {"another sharing its first 20", {id20 + "B", "Y", "", "", "", ""}, {}, false, true},
      {"ID with a character across byte 20",
       {std::string(19, '9') + Sjis("山"), "Z", "", "", "", ""},
       {},
       false,
       true},
      {"no ID", {"", "ANON", "", "", "", ""}, {}, false, true},
      {"no ID, another person", {"", "OTHER", "", "", "", ""}, {}, false, true},
      {"50-byte name", {"N50", name50, "", "", "", ""}, {}, true, false},
      {"the same name again", {"N50", name50, "", "", "", ""}, {}, true, false},
      {"no pixel data", {"R1", "REPORT", "", "", "", ""}, DicomBuilder().NoPixelData(), true, true},
  };
  std::vector<fs::path> files;
  for (const Case& c : cases) {
    const std::size_t row = AddFileRow(c.row, c.file);
    files.push_back(PathOf(row));
  }
  Import();

  EXPECT_EQ(summary,
            "患者登録2人：画像2枚取込み（選択件数3件）\n"
            "患者IDが長すぎるため、3件を取り込みませんでした。\n"
            "患者IDがないため、2件を取り込みませんでした。\n"
            "画像のないファイル1件は患者のみ取り込み、元のファイルを残しました。");
  std::vector<std::string> left;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    if (!c.leavesList) left.push_back(c.row.id);
    EXPECT_EQ(fs::exists(files[i]), c.sourceStays) << c.what;
  }
  EXPECT_EQ(RowIds(), left);

  // Nobody was filed under the patients the cut or empty IDs would have matched.
  ASSERT_EQ(PatientsWithId(id20).size(), 1u);
  ASSERT_EQ(PatientsWithId("").size(), 1u);
  EXPECT_TRUE(PatientsWithId(id20 + "A").empty());
  const std::vector<Patient> n50 = PatientsWithId("N50");
  ASSERT_EQ(n50.size(), 1u);
  EXPECT_EQ(n50[0].name, stored40);
  EXPECT_EQ(PatientsWithId("R1").size(), 1u);
  EXPECT_EQ(AllPatients().size(), 4u);
  const std::vector<Photo> photos = AllPhotos();
  ASSERT_EQ(photos.size(), 2u);
  for (const Photo& photo : photos) EXPECT_EQ(photo.regNo, n50[0].regNo);
  EXPECT_EQ(FilesUnder(Store(), ".png").size(), 2u);
  EXPECT_FALSE(fs::exists(Store() / first20));
  EXPECT_FALSE(fs::exists(Store() / anonymous));

  // The long name is found again by a later import: no second registration.
  Deselect();
  AddFileRow({"N50", name50, "", "", "", ""});
  Import();
  EXPECT_EQ(summary, "患者登録0人：画像1枚取込み（選択件数1件）");
  EXPECT_EQ(PatientsWithId("N50").size(), 1u);
}

// The Japanese examples of the DICOM standard, through the folder scan and the import.
TEST_F(ImportRunTest, JapaneseExampleFilesLandWithTheirNamesAndImages) {
  Source("山田.dcm", DicomBuilder()  // a Japanese file name, too
                         .CharacterSet("\\ISO 2022 IR 87")
                         .PatientName("Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B="
                                      "\x1b$B$d$^$@\x1b(B^\x1b$B$?$m$&\x1b(B")
                         .PatientID("J87")
                         .BirthDate("19700102")
                         .Sex("M")
                         .StudyDate("20240131"));
  Source("ir13.dcm", DicomBuilder()
                         .CharacterSet("ISO 2022 IR 13\\ISO 2022 IR 87")
                         .PatientName("\xd4\xcf\xc0\xde^\xc0\xdb\xb3=\x1b$B;3ED\x1b(J^"
                                      "\x1b$BB@O:\x1b(J=\x1b$B$d$^$@\x1b(J^\x1b$B$?$m$&\x1b(J")
                         .PatientID("J13")
                         .BirthDate("19800304")
                         .Sex("F")
                         .StudyDate("20240201"));
  const vantrel::FolderRows scanned = vantrel::ReadFolderRows(sources.str(), false);
  ASSERT_EQ(scanned.rows.size(), 2u);
  for (const vantrel::ListedRow& row : scanned.rows) list.push_back({row, true});
  Import();
  EXPECT_EQ(summary, "患者登録2人：画像2枚取込み（選択件数2件）");

  const std::vector<Patient> ir87 = PatientsWithId("J87");
  ASSERT_EQ(ir87.size(), 1u);
  EXPECT_EQ(ir87[0].name, Sjis("山田 太郎"));
  EXPECT_EQ(ir87[0].kana, Sjis("やまだ たろう"));
  EXPECT_EQ(ir87[0].birth, "19700102");
  EXPECT_EQ(ir87[0].sex, "1");
  const std::vector<Patient> ir13 = PatientsWithId("J13");
  ASSERT_EQ(ir13.size(), 1u);
  EXPECT_EQ(ir13[0].name, Sjis("山田 太郎"));
  EXPECT_EQ(ir13[0].kana, Sjis("ﾔﾏﾀﾞ ﾀﾛｳ"));
  EXPECT_EQ(ir13[0].sex, "0");

  const std::vector<Photo> photos = AllPhotos();
  ASSERT_EQ(photos.size(), 2u);
  for (const Photo& photo : photos) {
    const std::string store = import_test::StorePath(photo);
    EXPECT_GT(fs::file_size(store), 0u);
    const std::string copy = ReadFile(quindle::DcmCopyPath(store));
    const std::string expected =
        ReadFile(sources / (photo.regNo == ir87[0].regNo ? "山田.dcm" : "ir13.dcm"));
    EXPECT_EQ(copy, expected);
  }
}

}  // namespace
