// Which files a scan reads: the folder alone, the folders below it, or what its DICOMDIR names.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DicomBuilder.h"
#include "TestSupport.h"
#include "vantrel/components/DicomDir.h"
#include "vantrel/engine/FolderListing.h"
#include "vantrel/engine/SourceMedia.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DicomBuilder;
using testing_support::TempDir;
using testing_support::WriteDicomDir;
using testing_support::WriteFile;
using vantrel::ListFolderFiles;

using Paths = std::vector<std::string>;

// Full paths of names below root.
Paths Under(const fs::path& root, const Paths& names) {
  Paths paths;
  for (const std::string& name : names) paths.push_back((root / name).string());
  return paths;
}

// A DICOM file at root/relative for the given patient, study, series and instance.
void Instance(const fs::path& root, const std::string& relative, int patient, int study, int series,
              int instance) {
  const std::string uid =
      "1.2.392.200036.9999.20." + std::to_string(patient) + "." + std::to_string(study);
  fs::create_directories((root / relative).parent_path());
  DicomBuilder()
      .PatientID("PAT" + std::to_string(patient))
      .PatientName("PATIENT^" + std::to_string(patient))
      .StudyUID(uid)
      .SeriesUID(uid + "." + std::to_string(series))
      .InstanceUID(uid + "." + std::to_string(series) + "." + std::to_string(instance))
      .InstanceNumber(std::to_string(instance))
      .Write(root / relative);
}

// A tree of files and folders that every walk case starts from.
class Tree : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"b2", "B", "a", "b10", "a.dcm", ".hidden", "S/x", "S/T/y", "S.z",
                             "S/.h/z", ".hid/w", "U/v", "S/T/U/deep"}) {
      fs::create_directories((root / name).parent_path());
      WriteFile(root / name, name);
    }
    fs::create_symlink(root / "a", root / "S/link-to-a");
    fs::create_symlink(root / "nowhere", root / "S/dangling");
    fs::create_directory_symlink(root, root / "S/T/loop");     // back up to the chosen folder
    fs::create_directory_symlink("../../U", root / "S/T/up");  // a folder seen elsewhere
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  }

  TempDir dir;
  fs::path root = dir / "cd";
};

TEST_F(Tree, WithoutSubfoldersListsTheFolderOwnFilesByName) {
  const Paths expected = Under(root, {"B", "S.z", "a", "a.dcm", "b10", "b2"});
  EXPECT_EQ(ListFolderFiles(root.string(), false), expected);
  EXPECT_EQ(ListFolderFiles(root.string() + "/", false), expected);
  // A relative folder gives full paths.
  testing_support::ScopedCwd cwd(dir.path());
  EXPECT_EQ(ListFolderFiles("cd", false), expected);
}

TEST_F(Tree, WithSubfoldersWalksEveryFolderBelowInPathOrder) {
  // The links: "S/link-to-a" is a file and listed; the dangling one and the FIFO are not; the
  // loop back to the chosen folder is not entered, and "U" only by the first way there.
  const Paths expected = Under(root, {"B", "S/T/U/deep", "S/T/up/v", "S/T/y", "S/link-to-a", "S/x",
                                      "S.z", "a", "a.dcm", "b10", "b2"});
  const Paths listed = ListFolderFiles(root.string(), true);
  EXPECT_EQ(listed, expected);
}

TEST_F(Tree, WithSubfoldersStaysOnTheFolderFileSystem) {
  // /proc is a file system of its own, full of regular files.
  fs::create_directory_symlink("/proc/self", root / "S/proc");
  struct stat proc, own;
  ASSERT_EQ(::stat("/proc/self", &proc), 0);
  ASSERT_EQ(::stat(root.c_str(), &own), 0);
  ASSERT_NE(proc.st_dev, own.st_dev);
  for (const std::string& path : ListFolderFiles(root.string(), true)) {
    EXPECT_EQ(path.find("/proc/"), std::string::npos) << path;
  }
  EXPECT_EQ(ListFolderFiles(root.string(), true).size(), 11u);
}

TEST(FolderListing, AFolderThatCannotBeReadGivesNoFiles) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  for (bool subfolders : {false, true}) {
    EXPECT_TRUE(ListFolderFiles((dir / "missing").string(), subfolders).empty());
    EXPECT_TRUE(ListFolderFiles((dir / "file").string(), subfolders).empty());
  }
}

// A patient CD as hospitals write it: DICOMDIR at the root, the images in nested folders without
// extensions. The DICOMDIR's order differs from the path order on purpose.
class PatientCd : public ::testing::Test {
 protected:
  void SetUp() override {
    // Patient 2 comes first in the DICOMDIR; in series SE0 of patient 1, IM1 holds instance 1
    // and comes before IM0, instance 2.
    const struct {
      const char* file;
      int patient, study, series, instance;
    } files[] = {
        {"DICOM/PA1/ST0/SE0/IM0", 2, 1, 1, 1},  //
        {"DICOM/PA0/ST0/SE0/IM1", 1, 1, 1, 1},  //
        {"DICOM/PA0/ST0/SE0/IM0", 1, 1, 1, 2},  //
        {"DICOM/PA0/ST0/SE1/IM0", 1, 1, 2, 1},  //
        {"DICOM/PA0/ST1/SE0/IM0", 1, 2, 1, 1},  //
        {"DICOM/PA1/ST0/SE0/IM1", 2, 1, 1, 2},
    };
    for (const auto& f : files) {
      Instance(root, f.file, f.patient, f.study, f.series, f.instance);
      named.push_back(f.file);
    }
    WriteDicomDir(root, named);
    // Not in the DICOMDIR: a stray file beside it and in a folder of its own.
    Instance(root, "README", 9, 1, 1, 1);
    Instance(root, "EXTRA/IM0", 9, 1, 1, 2);
  }

  // In the DICOMDIR's order: patient 2, then patient 1's studies and series and instances.
  Paths InDicomDirOrder() const {
    return Under(root, {"DICOM/PA1/ST0/SE0/IM0", "DICOM/PA1/ST0/SE0/IM1", "DICOM/PA0/ST0/SE0/IM1",
                        "DICOM/PA0/ST0/SE0/IM0", "DICOM/PA0/ST0/SE1/IM0", "DICOM/PA0/ST1/SE0/IM0"});
  }

  TempDir dir;
  fs::path root = dir / "cd";
  std::vector<std::string> named;
};

TEST_F(PatientCd, TheReaderGivesTheFileIdsInPatientStudySeriesInstanceOrder) {
  const auto ids = dicom::ReadDicomDirFileIds((root / "DICOMDIR").string());
  ASSERT_TRUE(ids);
  const std::vector<dicom::FileId> expected = {
      {"DICOM", "PA1", "ST0", "SE0", "IM0"}, {"DICOM", "PA1", "ST0", "SE0", "IM1"},
      {"DICOM", "PA0", "ST0", "SE0", "IM1"}, {"DICOM", "PA0", "ST0", "SE0", "IM0"},
      {"DICOM", "PA0", "ST0", "SE1", "IM0"}, {"DICOM", "PA0", "ST1", "SE0", "IM0"}};
  EXPECT_EQ(*ids, expected);
}

TEST_F(PatientCd, TheDicomDirNamesTheFilesAndTheirOrder) {
  EXPECT_EQ(ListFolderFiles(root.string(), true), InDicomDirOrder());
  // Without subfolders the DICOMDIR is not looked at: the folder's own files, as always.
  EXPECT_EQ(ListFolderFiles(root.string(), false), Under(root, {"DICOMDIR", "README"}));
}

TEST_F(PatientCd, FileIdsMatchNamesOfAnotherCaseAndMissingFilesArePassedOver) {
  // As a CD shows when mounted with lower-case names; one referenced file is gone.
  fs::rename(root / "DICOMDIR", root / "dicomdir");
  fs::rename(root / "DICOM", root / "dicom");
  fs::rename(root / "dicom/PA0", root / "dicom/pa0");
  fs::rename(root / "dicom/pa0/ST1/SE0/IM0", root / "dicom/pa0/ST1/SE0/im0");
  fs::remove(root / "dicom/pa0/ST0/SE0/IM0");
  const Paths expected =
      Under(root, {"dicom/PA1/ST0/SE0/IM0", "dicom/PA1/ST0/SE0/IM1", "dicom/pa0/ST0/SE0/IM1",
                   "dicom/pa0/ST0/SE1/IM0", "dicom/pa0/ST1/SE0/im0"});
  EXPECT_EQ(ListFolderFiles(root.string(), true), expected);
}

TEST_F(PatientCd, AnExactNameIsPreferredToOneOfAnotherCase) {
  Instance(root, "DICOM/PA0/ST0/SE0/im0", 1, 1, 1, 9);
  const Paths listed = ListFolderFiles(root.string(), true);
  EXPECT_EQ(listed, InDicomDirOrder());
}

// A DICOMDIR whose contents cannot be had, or lead nowhere: the walk lists what is there.
TEST_F(PatientCd, ADamagedDicomDirFallsBackToTheWalk) {
  const std::string good = testing_support::ReadFile(root / "DICOMDIR");
  const Paths walked =
      Under(root, {"DICOM/PA0/ST0/SE0/IM0", "DICOM/PA0/ST0/SE0/IM1", "DICOM/PA0/ST0/SE1/IM0",
                   "DICOM/PA0/ST1/SE0/IM0", "DICOM/PA1/ST0/SE0/IM0", "DICOM/PA1/ST0/SE0/IM1",
                   "EXTRA/IM0", "README"});
  struct Case {
    const char* what;
    std::string content;
  };
  const std::string image = testing_support::ReadFile(root / "README");
  const Case cases[] = {
      {"garbage", std::string(4096, '\x5a')},
      {"empty", ""},
      {"cut short", good.substr(0, good.size() / 2)},
      {"an image, not a directory", image},
      {"no records", ""},  // written below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "no records") {
      fs::remove(root / "DICOMDIR");
      WriteDicomDir(root, {});
    } else {
      WriteFile(root / "DICOMDIR", c.content);
    }
    EXPECT_EQ(ListFolderFiles(root.string(), true), walked);
  }
  // A folder named DICOMDIR is no DICOMDIR: it is walked like any other.
  fs::remove(root / "DICOMDIR");
  Instance(root, "DICOMDIR/IM0", 9, 1, 1, 3);
  Paths withIt = walked;
  withIt.insert(withIt.begin() + 6, (root / "DICOMDIR/IM0").string());
  EXPECT_EQ(ListFolderFiles(root.string(), true), withIt);
}

TEST_F(PatientCd, ReadingTheDicomDirLeavesItAsItWas) {
  const std::string before = testing_support::ReadFile(root / "DICOMDIR");
  struct stat info;
  ASSERT_EQ(::stat((root / "DICOMDIR").c_str(), &info), 0);
  ASSERT_FALSE(ListFolderFiles(root.string(), true).empty());
  struct stat after;
  ASSERT_EQ(::stat((root / "DICOMDIR").c_str(), &after), 0);
  EXPECT_EQ(testing_support::ReadFile(root / "DICOMDIR"), before);
  EXPECT_EQ(after.st_mtim.tv_nsec, info.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, info.st_mtim.tv_sec);
  EXPECT_EQ(after.st_ino, info.st_ino);
}

TEST_F(PatientCd, FileIdsLeadingOutOfTheFolderAreNotFollowed) {
  // The same bytes with one file ID pointing above the chosen folder; lengths and offsets keep.
  Instance(dir.path(), "SECRET", 8, 1, 1, 1);
  std::string bytes = testing_support::ReadFile(root / "DICOMDIR");
  const std::string id = "DICOM\\PA0\\ST0\\SE0\\IM0 ";
  const std::size_t at = bytes.find(id);
  ASSERT_NE(at, std::string::npos);
  std::string outside = "..\\SECRET";
  outside.resize(id.size(), ' ');
  bytes.replace(at, id.size(), outside);
  WriteFile(root / "DICOMDIR", bytes);
  const auto ids = dicom::ReadDicomDirFileIds((root / "DICOMDIR").string());
  ASSERT_TRUE(ids);
  EXPECT_EQ((*ids)[3], (dicom::FileId{"..", "SECRET"}));

  Paths expected = InDicomDirOrder();
  expected.erase(expected.begin() + 3);
  EXPECT_EQ(ListFolderFiles(root.string(), true), expected);
}

// A DICOMDIR whose one record breaks its attribute's bounds (a record type of 200 characters, on
// which a DICOM library's reader would throw) and is linked from nowhere names no file: the walk
// lists the folder, and nothing leaves the listing but its result.
TEST(FolderListing, ADicomDirOfAnOutOfBoundsUnlinkedRecordFallsBackToTheWalk) {
  TempDir dir;
  const fs::path root = dir / "cd";
  Instance(root, "IM0", 1, 1, 1, 1);
  testing_support::WriteDirectoryRecordFile(root / "DICOMDIR", std::string(200, 'A'));
  const auto ids = dicom::ReadDicomDirFileIds((root / "DICOMDIR").string());
  EXPECT_TRUE(!ids || ids->empty());
  EXPECT_EQ(ListFolderFiles(root.string(), true), Under(root, {"IM0"}));
}

// The directory read in each encoding writers use: its records found by their offsets whether
// lengths are given or closed by delimiters, with the VR written or implied, and past the icon
// sequences that records may carry.
TEST(FolderListing, DicomDirsInEveryLittleEndianEncodingNameTheirFilesInOrder) {
  const std::vector<std::string> ids = {"B\\IM2", "A\\IM1", "B\\IM0"};
  struct Case {
    const char* what;
    testing_support::DicomDirEncoding encoding;
  };
  const Case cases[] = {
      {"explicit VR, lengths given", {false, false, false}},
      {"explicit VR, undefined lengths, icons", {false, true, true}},
      {"implicit VR, lengths given, icons", {true, false, true}},
      {"implicit VR, undefined lengths, icons", {true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path root = dir / "cd";
    for (const char* name : {"A/IM1", "B/IM0", "B/IM2"}) Instance(root, name, 1, 1, 1, 1);
    testing_support::WriteDicomDirRecords(root, ids, c.encoding);
    const auto read = dicom::ReadDicomDirFileIds((root / "DICOMDIR").string());
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (std::vector<dicom::FileId>{{"B", "IM2"}, {"A", "IM1"}, {"B", "IM0"}}));
    EXPECT_EQ(ListFolderFiles(root.string(), true), Under(root, {"B/IM2", "A/IM1", "B/IM0"}));
    // Cut anywhere inside the records, it is no directory.
    const std::string bytes = testing_support::ReadFile(root / "DICOMDIR");
    WriteFile(root / "DICOMDIR", bytes.substr(0, bytes.size() - 20));
    EXPECT_FALSE(dicom::ReadDicomDirFileIds((root / "DICOMDIR").string()));
  }
}

// Sequences inside records, closed by delimiters, are followed down to a bound: a directory that
// nests deeper is refused rather than followed, and the walk lists the folder in path order.
TEST(FolderListing, DicomDirsNestingSequencesBeyondTheBoundAreRefused) {
  struct Case {
    const char* what;
    testing_support::DicomDirEncoding encoding;
    bool read;
  };
  const Case cases[] = {
      {"explicit VR, 15 levels", {false, true, false, 15}, true},
      {"implicit VR, 15 levels, icons", {true, true, true, 15}, true},
      {"explicit VR, 16 levels", {false, true, false, 16}, false},
      {"implicit VR, 200 levels", {true, true, false, 200}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path root = dir / "cd";
    for (const char* name : {"A/IM1", "B/IM0"}) Instance(root, name, 1, 1, 1, 1);
    testing_support::WriteDicomDirRecords(root, {"B\\IM0", "A\\IM1"}, c.encoding);
    EXPECT_EQ(dicom::ReadDicomDirFileIds((root / "DICOMDIR").string()).has_value(), c.read);
    EXPECT_EQ(ListFolderFiles(root.string(), true),
              Under(root, c.read ? Paths{"B/IM0", "A/IM1"} : Paths{"A/IM1", "B/IM0"}));
  }
}

// A directory of 100,000 records whose file IDs match the names on disk only case-insensitively
// (one folder of lower-case names): every file is listed once, in the directory's order.
TEST(FolderListing, AHundredThousandRecordDicomDirListsEveryFileInItsOrder) {
  TempDir dir;
  const fs::path root = dir / "cd";
  fs::create_directories(root / "dicom");
  constexpr int kFiles = 100000;
  std::vector<std::string> ids;
  Paths expected;
  ids.reserve(kFiles);
  for (int i = 0; i < kFiles; ++i) {
    // Descending numbers, so that the directory's order is not the names' order.
    char name[16];
    std::snprintf(name, sizeof name, "i%07d", kFiles - 1 - i);
    WriteFile(root / "dicom" / name, "");
    std::string id = std::string("DICOM\\") + name;
    for (char& c : id) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ids.push_back(std::move(id));
    expected.push_back((root / "dicom" / name).string());
  }
  testing_support::WriteDicomDirRecords(root, ids);
  const vantrel::FolderFiles listed = vantrel::ListFolder(root.string(), true);
  EXPECT_EQ(listed.paths.size(), expected.size());
  EXPECT_TRUE(listed.paths == expected);
  EXPECT_EQ(listed.linksSkipped, 0);
}

// Symbolic links never lead a listing out of the chosen folder, with or without subfolders:
// links to files or folders outside (also "up -> ..") are passed over and counted; links that
// stay inside are followed as before. A DICOMDIR's file IDs are held to the same bound.
TEST(FolderListing, LinksLeadingOutsideTheChosenFolderArePassedOverAndCounted) {
  TempDir dir;
  const fs::path root = dir / "chosen";
  for (const char* name : {"a", "S/b", "S/T/c"}) {
    fs::create_directories((root / name).parent_path());
    WriteFile(root / name, name);
  }
  for (const char* name : {"outside/secret", "outside/deeper/more", "chosen-twin/x"}) {
    fs::create_directories((dir / name).parent_path());
    WriteFile(dir / name, name);
  }
  fs::create_symlink(dir / "outside/secret", root / "file-out");      // a file outside
  fs::create_symlink("../../outside/secret", root / "S/rel-out");     // the same, relative
  fs::create_directory_symlink("..", root / "up");                    // the folder above
  fs::create_directory_symlink("../..", root / "S/T/up2");            // back to the chosen one
  fs::create_directory_symlink(dir / "outside", root / "S/dir-out");  // a folder outside
  fs::create_directory_symlink(dir / "chosen-twin", root / "twin");   // a name sharing the prefix
  fs::create_symlink(root / "S/b", root / "link-in");                 // a file inside
  fs::create_directory_symlink("T", root / "S/dir-in");  // a folder inside, entered as S/T

  struct Case {
    const char* what;
    bool subfolders;
    Paths expected;
    int linksSkipped;
  };
  const Case cases[] = {
      // Without subfolders only the folder's own entries count: "file-out" is passed over and
      // counted, "link-in" lists as the file it points to; links to folders ("up", "twin") are
      // never entered, so they count for nothing.
      {"the folder alone", false, Under(root, {"a", "link-in"}), 1},
      {"with subfolders", true, Under(root, {"S/T/c", "S/b", "a", "link-in"}), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const vantrel::FolderFiles listed = vantrel::ListFolder(root.string(), c.subfolders);
    EXPECT_EQ(listed.paths, c.expected);
    EXPECT_EQ(listed.linksSkipped, c.linksSkipped);
    EXPECT_EQ(ListFolderFiles(root.string(), c.subfolders), c.expected);
  }

  // A DICOMDIR naming a link to a file outside and one through a link to a folder outside.
  Instance(root, "IM0", 1, 1, 1, 1);
  fs::create_symlink(dir / "outside/secret", root / "IM1");
  testing_support::WriteDicomDirRecords(root, {"IM0", "IM1", "S\\DIR-OUT\\SECRET", "A"});
  const vantrel::FolderFiles named = vantrel::ListFolder(root.string(), true);
  EXPECT_EQ(named.paths, Under(root, {"IM0", "a"}));
  EXPECT_EQ(named.linksSkipped, 2);
}

// What IsOnReadOnlyFileSystem says of file, seen in a private mount namespace in which target
// is a read-only bind mount of source: 0 false, 1 true, 2 when no such namespace can be had
// (not root, or no mount namespaces here).
int ReadOnlyAnswerUnderBindMount(const fs::path& source, const fs::path& target,
                                 const fs::path& file) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, target.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      ::_exit(2);
    }
    ::_exit(vantrel::IsOnReadOnlyFileSystem(file.string()) ? 1 : 0);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(SourceMedia, ReadOnlyMountsAreToldFromWritableFolders) {
  TempDir dir;
  fs::create_directories(dir / "src");
  fs::create_directories(dir / "cd");
  WriteFile(dir / "src/IM0", "x");
  EXPECT_FALSE(vantrel::IsOnReadOnlyFileSystem((dir / "src/IM0").string()));
  EXPECT_FALSE(vantrel::IsOnReadOnlyFileSystem((dir / "missing").string()));
  const int answer = ReadOnlyAnswerUnderBindMount(dir / "src", dir / "cd", dir / "cd/IM0");
  if (answer == 2) GTEST_SKIP() << "no private mount namespace here (needs root)";
  EXPECT_EQ(answer, 1);
  // The mount was the child's alone.
  EXPECT_FALSE(fs::exists(dir / "cd/IM0"));
}

}  // namespace
