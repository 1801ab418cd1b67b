// Sources on read-only media (a patient CD) with "IMG_DEL" set: an import process, in a mount
// namespace of its own, takes them from a read-only bind mount.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "DicomBuilder.h"
#include "ImportDb.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using testing_support::DicomBuilder;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TestSettings;

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Runs command (with "$1" the source folder and "$2" the mount point) in a private mount
// namespace in which "$2" is a read-only view of "$1". The exit status; -1 when it could not run.
int RunOnReadOnlyMount(const fs::path& source, const fs::path& mountPoint,
                       const std::string& command, const std::string& redirect = "") {
  const std::string script = "mount --bind \"$1\" \"$2\" && mount -o remount,bind,ro \"$2\"" +
                             (command.empty() ? std::string() : " && " + command);
  const std::string line = "unshare -m --propagation private sh -c '" + script + "' sh " +
                           Quoted(source) + " " + Quoted(mountPoint) + redirect;
  const int status = std::system(line.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ReadOnlySources, AreImportedKeptAndReportedOnce) {
  TestSettings settings;
  TempDir work;
  const fs::path source = work / "source";
  const fs::path cd = work / "cd";
  fs::create_directories(source);
  fs::create_directories(cd);
  if (RunOnReadOnlyMount(source, cd, "", " 2>/dev/null") != 0) {
    GTEST_SKIP() << "no private read-only mount here (needs root and unshare)";
  }
  for (int i = 0; i < 3; ++i) {
    DicomBuilder()
        .PatientID("RO" + std::to_string(i))
        .InstanceUID("1.2.392.200036.9999.20.9." + std::to_string(i))
        .Write(source / ("IM" + std::to_string(i)));
  }
  const fs::path out = work / "out.txt";
  // The import process scans the mount point and imports every row with IMG_DEL set.
  ASSERT_EQ(
      RunOnReadOnlyMount(source, cd, "exec " IMPORT_RUN_CHILD " \"$2\" 1", " >" + Quoted(out)), 0);
  EXPECT_EQ(ReadFile(out),
            "患者登録3人：画像3枚取込み（選択件数3件）\n"
            "読み取り専用の媒体にあるため、元のファイル3件を削除しませんでした。\n");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fs::exists(source / ("IM" + std::to_string(i))));
  EXPECT_EQ(import_test::AllPhotos().size(), 3u);
  EXPECT_EQ(import_test::AllPatients().size(), 3u);
}

// A patient CD made by dcmmkdir, mounted read-only, with "SUBDIR" and "IMG_DEL" set: one scan of
// its root lists every image of every series, and the import files them all.
TEST(ReadOnlySources, APatientCdIsListedWholeAndImported) {
  TestSettings settings;
  TempDir work;
  const fs::path source = work / "source";
  const fs::path cd = work / "cd";
  fs::create_directories(source);
  fs::create_directories(cd);
  if (RunOnReadOnlyMount(source, cd, "", " 2>/dev/null") != 0) {
    GTEST_SKIP() << "no private read-only mount here (needs root and unshare)";
  }
  const char* files[] = {"DICOM/PA0/ST0/SE0/IM0", "DICOM/PA0/ST0/SE0/IM1", "DICOM/PA0/ST0/SE1/IM0",
                         "DICOM/PA0/ST1/SE0/IM0", "DICOM/PA1/ST0/SE0/IM0"};
  int serial = 0;
  for (const char* file : files) {
    const std::string f = file;
    const std::string study = "1.2.392.200036.9999.21." + f.substr(8, 1) + "." + f.substr(12, 1);
    const std::string series = study + "." + f.substr(16, 1);
    fs::create_directories((source / f).parent_path());
    DicomBuilder()
        .PatientID("CD" + f.substr(8, 1))
        .StudyUID(study)
        .SeriesUID(series)
        .InstanceUID(series + "." + std::to_string(++serial))
        .InstanceNumber(f.substr(20, 1))
        .Set(0x0008, 0x0030, "101500")  // study time, study ID and series number: what the
        .Set(0x0020, 0x0010, "1")       // general-purpose profile requires of a CD
        .Set(0x0020, 0x0011, f.substr(16, 1))
        .Write(source / f);
  }
  ASSERT_EQ(std::system(("cd " + Quoted(source) + " && dcmmkdir -q +r +D DICOMDIR DICOM").c_str()),
            0);
  ASSERT_TRUE(fs::exists(source / "DICOMDIR"));
  settings.Write(ReadFile(settings.iniPath()) + "[VANTREL]\nSUBDIR=1\n");

  const fs::path out = work / "out.txt";
  ASSERT_EQ(
      RunOnReadOnlyMount(source, cd, "exec " IMPORT_RUN_CHILD " \"$2\" 1", " >" + Quoted(out)), 0);
  EXPECT_EQ(ReadFile(out),
            "患者登録2人：画像5枚取込み（選択件数5件）\n"
            "読み取り専用の媒体にあるため、元のファイル5件を削除しませんでした。\n");
  const std::vector<import_test::Photo> photos = import_test::AllPhotos();
  ASSERT_EQ(photos.size(), 5u);
  // Each image's DICOM copy is one of the CD's files, each file once.
  std::set<std::string> originals, copies;
  for (const char* file : files) originals.insert(ReadFile(source / file));
  for (const import_test::Photo& photo : photos) {
    copies.insert(ReadFile(fs::path(import_test::StorePath(photo)).replace_extension(".dcm")));
  }
  EXPECT_EQ(copies, originals);
}

}  // namespace
