// Import runs in separate processes: killed at random points, and two at once on one database.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wx/image.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "DicomBuilder.h"
#include "ImportDb.h"
#include "PostgresServer.h"
#include "TestSupport.h"
#include "platform/marrowet/Marrowet.h"
#include "platform/quindle/Quindle.h"
#include "platform/quindle/StoreFiles.h"
#include "platform/sys/MessageBox.h"
#include "vantrel/components/DicomObjects.h"
#include "vantrel/engine/ImportEngine.h"
#include "vantrel/engine/ListedRow.h"

extern char** environ;

using import_test::AllPatients;
using import_test::AllPhotos;
using import_test::FilesUnder;
using import_test::Patient;
using import_test::Photo;
using testing_support::DicomBuilder;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TestSettings;
namespace fs = std::filesystem;

namespace {

// One import process on a folder, its output in a file.
class Child {
 public:
  // extra: the matching mask and the start file (see ImportChild.cpp), or nothing.
  Child(const fs::path& folder, const fs::path& output, int imgDel,
        const std::vector<std::string>& extra = {})
      : m_output(output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args{IMPORT_RUN_CHILD, folder.string(), std::to_string(imgDel)};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&m_pid, IMPORT_RUN_CHILD, &actions, nullptr, argv.data(), environ) != 0) {
      m_pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (m_pid > 0 && !m_ended) Kill();
  }
  bool Started() const { return m_pid > 0; }
  // True once the process has ended (reaped).
  bool Ended() {
    if (!m_ended && ::waitpid(m_pid, &m_status, WNOHANG) == m_pid) m_ended = true;
    return m_ended;
  }
  void Kill() {
    if (m_ended) return;  // reaped: the number may belong to another process by now
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, &m_status, 0);
    m_ended = true;
  }
  // Exit code after a normal end; -1 otherwise.
  int Wait() {
    if (!m_ended) ::waitpid(m_pid, &m_status, 0);
    m_ended = true;
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
  }
  std::string Output() const { return ReadFile(m_output); }

 private:
  pid_t m_pid = -1;
  int m_status = 0;
  bool m_ended = false;
  fs::path m_output;
};

// Polls until pred holds or the time is up.
bool PollFor(const std::function<bool()>& pred, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs on the embedded database (false) and on a PostgreSQL server shared like a practice's
// workstations share it (true).
class ImportProcessTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    dicom::InitLibrary();
    m_strDatabase = (settings.dir() / "practice.db").string();
    if (GetParam()) {
      testing_support::PostgresServer& server = testing_support::PostgresServer::Shared();
      if (!server.Installed()) GTEST_SKIP() << server.Why();
      ASSERT_TRUE(server.Available()) << server.Why();
      m_strServerDatabase = server.CreateDatabase();
      ASSERT_NE(m_strServerDatabase, "");
      m_strDatabase = server.Uri(m_strServerDatabase);
    }
    settings.Write("[MORVATH]\nDATABASE=" + m_strDatabase + "\nIMAGE_STORE=" + Store().string() +
                   "\n");
  }

  fs::path Store() const { return settings.dir() / "store"; }
  fs::path Store2() const { return settings.dir() / "store2"; }
  void UseSecondStore() {
    fs::create_directories(Store2());
    settings.Write("[MORVATH]\nDATABASE=" + m_strDatabase + "\nIMAGE_STORE=" + Store().string() +
                   "\nIMAGE_STORE2=" + Store2().string() + "\n");
  }

  // count files for the patient IDs prefix00.. (two files per patient), remembered by content.
  // The names are long enough to be cut in the record, so that matching by name compares them as
  // stored.
  void MakeSources(const fs::path& folder, const std::string& prefix, int count) {
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
      const std::string name = prefix + std::to_string(i) + ".dcm";
      DicomBuilder()
          .PatientID(prefix + std::to_string(i / 2))
          .PatientName(prefix + "^" + std::to_string(i / 2) + std::string(48, 'N'))
          .BirthDate("19800101")
          .Sex("F")
          .InstanceUID("1.2.392.200036.9999.2." + std::to_string(++m_serial))
          .Size(64, 64)
          .Write(folder / name);
      m_originals[(folder / name).string()] = ReadFile(folder / name);
    }
  }

  // The database is sound, every photo record has its files whole, every source that is gone
  // has complete copies that a record points at, and no patient ID is registered twice.
  void ExpectConsistent(bool withSecondStore) {
    if (!GetParam()) {
      EXPECT_EQ(import_test::IntegrityCheck(), "ok");
    }
    std::set<std::string> originals;
    for (const auto& [path, content] : m_originals) originals.insert(content);

    std::set<std::string> recordedCopies;
    std::set<std::pair<std::string, std::string>> numbers;
    std::set<std::string> regNos;
    for (const Patient& p : AllPatients()) regNos.insert(p.regNo);
    for (const Photo& photo : AllPhotos()) {
      EXPECT_TRUE(numbers.insert({photo.regNo, photo.photoNo}).second) << photo.photoNo;
      EXPECT_TRUE(regNos.count(photo.regNo)) << photo.regNo;
      std::vector<std::string> stores{import_test::StorePath(photo)};
      if (withSecondStore) stores.push_back(import_test::StorePath2(photo));
      std::string copy;
      for (const std::string& store : stores) {
        std::error_code ec;
        EXPECT_GT(fs::file_size(store, ec), 0u) << store;
        const std::string dcm = ReadFile(quindle::DcmCopyPath(store));
        EXPECT_TRUE(originals.count(dcm)) << quindle::DcmCopyPath(store) << " is not whole";
        if (copy.empty()) copy = dcm;
        EXPECT_EQ(dcm, copy);
      }
      recordedCopies.insert(copy);
    }
    for (const auto& [path, content] : m_originals) {
      if (!fs::exists(path)) {
        EXPECT_TRUE(recordedCopies.count(content)) << path << " was deleted without a copy";
      }
    }
    std::set<std::string> ids;
    std::vector<Patient> patients = AllPatients();
    for (const Patient& p : patients) EXPECT_TRUE(ids.insert(p.id).second) << p.id;
    EXPECT_EQ(regNos.size(), patients.size());
  }

  std::size_t SourcesLeft() const {
    std::size_t n = 0;
    for (const auto& [path, content] : m_originals) n += fs::exists(path);
    return n;
  }

  TestSettings settings;
  std::string m_strDatabase;        // the DATABASE setting
  std::string m_strServerDatabase;  // on the server, the database's name
  TempDir work;
  std::map<std::string, std::string> m_originals;  // source path -> its bytes
  int m_serial = 0;
};

TEST_P(ImportProcessTest, KilledRunsLeaveNoRecordWithoutFilesAndNoSourceWithoutCopies) {
  UseSecondStore();
  const fs::path sources = work / "sources";
  MakeSources(sources, "P", 40);
  const unsigned seed = std::random_device()();
  RecordProperty("seed", std::to_string(seed));
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);

  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::size_t pngsBefore = FilesUnder(Store(), ".png").size();
    const std::size_t sourcesBefore = SourcesLeft();
    Child child(sources, work / "out.txt", 1);
    ASSERT_TRUE(child.Started());
    // The first rounds stop the run while it files images, anywhere from the first store file to
    // the last (the run records images in batches, so some rounds stop it before any record of
    // this run is in and some after), the last ones while it deletes sources (which it does only
    // once every row is filed and recorded).
    const std::size_t filed = std::uniform_int_distribution<std::size_t>(1, 38)(rng);
    const bool byDeletion = round >= 6;
    PollFor(
        [&] {
          return child.Ended() ||
                 (byDeletion ? SourcesLeft() < sourcesBefore
                             : FilesUnder(Store(), ".png").size() >= pngsBefore + filed);
        },
        std::chrono::seconds(120));
    std::this_thread::sleep_for(std::chrono::microseconds(
        std::uniform_int_distribution<int>(0, byDeletion ? 200 : 3000)(rng)));
    child.Kill();
    ExpectConsistent(true);
  }

  Child last(sources, work / "out.txt", 1);
  ASSERT_EQ(last.Wait(), 0) << last.Output();
  ExpectConsistent(true);
  EXPECT_EQ(SourcesLeft(), 0u);
  EXPECT_EQ(AllPatients().size(), 20u);
}

TEST_P(ImportProcessTest, TwoRunsAtOnceShareOneDatabase) {
  MakeSources(work / "a", "A", 60);
  MakeSources(work / "b", "B", 60);
  Child a(work / "a", work / "a.txt", 0);
  Child b(work / "b", work / "b.txt", 0);
  ASSERT_TRUE(a.Started());
  ASSERT_TRUE(b.Started());
  ASSERT_EQ(a.Wait(), 0) << a.Output();
  ASSERT_EQ(b.Wait(), 0) << b.Output();
  const std::string done = "患者登録30人：画像60枚取込み（選択件数60件）\n";
  EXPECT_EQ(a.Output(), done);
  EXPECT_EQ(b.Output(), done);

  ExpectConsistent(false);
  EXPECT_EQ(AllPatients().size(), 60u);
  const std::vector<Photo> photos = AllPhotos();
  EXPECT_EQ(photos.size(), 120u);
  // Each source filed exactly once, under its own patient.
  std::map<std::string, int> copies;
  for (const Photo& photo : photos) {
    ++copies[ReadFile(quindle::DcmCopyPath(import_test::StorePath(photo)))];
  }
  for (const auto& [path, content] : m_originals) EXPECT_EQ(copies[content], 1) << path;
}

// Two imports of the same patients at the same moment, under every matching mask: each patient
// is registered once, by one of them, and every image of it is filed under that record.
TEST_P(ImportProcessTest, TwoRunsOfTheSamePatientsRegisterEachOnce) {
  constexpr int kFiles = 60;  // 30 patients, each in both folders twice
  const std::uint16_t masks[] = {1, 1 | 2, 1 | 2 | 4 | 8 | 16};
  int round = 0;
  for (int repeat = 0; repeat < 3; ++repeat) {
    for (std::uint16_t mask : masks) {
      SCOPED_TRACE("mask " + std::to_string(mask) + ", repeat " + std::to_string(repeat));
      const std::string prefix = "S" + std::to_string(++round) + "-";
      const fs::path a = work / (prefix + "a"), b = work / (prefix + "b");
      MakeSources(a, prefix, kFiles);
      MakeSources(b, prefix, kFiles);
      const fs::path start = work / (prefix + "start");
      const std::vector<std::string> extra{std::to_string(mask), start.string()};
      Child first(a, work / "a.txt", 0, extra);
      Child second(b, work / "b.txt", 0, extra);
      ASSERT_TRUE(first.Started() && second.Started());
      ASSERT_TRUE(PollFor(
          [&] {
            return first.Output().rfind("scanned\n", 0) == 0 &&
                   second.Output().rfind("scanned\n", 0) == 0;
          },
          std::chrono::seconds(120)));
      testing_support::WriteFile(start, "");
      ASSERT_EQ(first.Wait(), 0) << first.Output();
      ASSERT_EQ(second.Wait(), 0) << second.Output();

      // The two runs together registered each patient once and filed every image.
      int registered = 0;
      for (Child* child : {&first, &second}) {
        int patients = 0, images = 0, rows = 0;
        const std::string out = child->Output();
        const std::string::size_type at = out.find("患者登録");
        ASSERT_NE(at, std::string::npos) << out;
        ASSERT_EQ(std::sscanf(out.c_str() + at, "患者登録%d人：画像%d枚取込み（選択件数%d件）",
                              &patients, &images, &rows),
                  3)
            << out;
        EXPECT_EQ(images, kFiles) << out;
        EXPECT_EQ(rows, kFiles) << out;
        registered += patients;
      }
      EXPECT_EQ(registered, kFiles / 2);
      std::map<std::string, std::string> regNoOf;  // ID -> its one registration number
      for (const Patient& p : AllPatients()) {
        if (p.id.rfind(prefix, 0) != 0) continue;
        EXPECT_TRUE(regNoOf.emplace(p.id, p.regNo).second) << p.id << " registered twice";
      }
      EXPECT_EQ(regNoOf.size(), static_cast<std::size_t>(kFiles / 2));
      std::map<std::string, int> photosOf;  // registration number -> photos
      for (const Photo& photo : AllPhotos()) ++photosOf[photo.regNo];
      for (const auto& [id, regNo] : regNoOf) EXPECT_EQ(photosOf[regNo], 4) << id;
    }
  }
  ExpectConsistent(false);
}

// pellum's "画像をDBに追加" on one workstation while another imports images of the same patient:
// every picture gets a number of its own and keeps its file.
TEST_P(ImportProcessTest, PicturesAddedDuringAnImportOfTheSamePatientKeepTheirOwnNumbers) {
  constexpr int kFiles = 60;
  const fs::path sources = work / "sources";
  fs::create_directories(sources);
  for (int i = 0; i < kFiles; ++i) {
    const fs::path file = sources / ("q" + std::to_string(i) + ".dcm");
    DicomBuilder()
        .PatientID("Q0")
        .PatientName("Q^0")
        .InstanceUID("1.2.392.200036.9999.3." + std::to_string(i))
        .Size(64, 64)
        .Write(file);
  }
  const std::string regNo = import_test::AddPatient({"", "Q0", "Q 0", "", "", "", ""});
  const fs::path exchange = settings.dir() / "qtemp";
  fs::create_directories(exchange);
  testing_support::WriteFile(exchange / "PatientID.TMP", regNo + "\n");
  settings.Write("[MORVATH]\nDATABASE=" + m_strDatabase + "\nIMAGE_STORE=" + Store().string() +
                 "\nTEMP=" + exchange.string() + "\n");
  fs::create_directories(Store());
  Marrowet picture;
  picture.SetPicture(wxImage(32, 24));

  const fs::path start = work / "start";
  Child import(sources, work / "out.txt", 0, {"1", start.string()});
  ASSERT_TRUE(import.Started());
  ASSERT_TRUE(PollFor([&] { return import.Output().rfind("scanned\n", 0) == 0; },
                      std::chrono::seconds(120)));
  testing_support::WriteFile(start, "");
  // Pictures are added for as long as the import runs, a few at least.
  int added = 0;
  int addedDuringImport = 0;
  std::vector<std::string> texts;
  sys::SetMessageBoxResponder([&texts](const std::string& text, unsigned int) {
    texts.push_back(text);
    return sys::IDOK;
  });
  while (added < 5 || !import.Ended()) {
    const bool importing = !import.Ended();
    CQuindle::ImgAdd(&picture, nullptr, 0, nullptr, nullptr, 0.0);
    ++added;
    addedDuringImport += importing;
  }
  sys::SetMessageBoxResponder(nullptr);
  ASSERT_EQ(import.Wait(), 0) << import.Output();
  RecordProperty("added_during_import", std::to_string(addedDuringImport));
  for (const std::string& text : texts) {
    EXPECT_TRUE(text.find("次の患者に画像を追加します") != std::string::npos ||
                text.find("画像を追加しました") != std::string::npos)
        << text;
  }

  const std::vector<Photo> photos = AllPhotos();
  EXPECT_EQ(photos.size(), static_cast<std::size_t>(kFiles + added));
  std::set<std::string> numbers;
  for (const Photo& photo : photos) {
    EXPECT_EQ(photo.regNo, regNo);
    EXPECT_TRUE(numbers.insert(photo.photoNo).second) << photo.photoNo << " twice";
    std::error_code ec;
    EXPECT_GT(fs::file_size(import_test::StorePath(photo), ec), 0u) << photo.photoNo;
  }
  EXPECT_EQ(AllPatients().size(), 1u);
}

// Counts the rows a run has dealt with; tests wait for a count.
class RowCount : public vantrel::ImportObserver {
 public:
  void RowsDone(std::size_t done, std::size_t) override { m_done = done; }
  std::size_t Done() const { return m_done.load(); }

 private:
  std::atomic<std::size_t> m_done{0};
};

using ServerImportTest = ImportProcessTest;

// The server drops every connection of an import in the middle of its run (it restarted, or the
// network went): the run ends with a message, records nothing without its files, deletes no
// source and leaves the rows in the list; once the server answers again, the same rows are filed,
// each patient once.
TEST_P(ServerImportTest, ARunThatLosesTheServerLeavesItsRowsToImportAgain) {
  constexpr int kFiles = 40;
  const fs::path folder = work.path() / "sources";
  MakeSources(folder, "Q", kFiles);  // two files a patient
  const vantrel::FolderRows listed = vantrel::ReadFolderRows(folder.string(), false);
  ASSERT_EQ(listed.rows.size(), static_cast<std::size_t>(kFiles));
  std::vector<vantrel::ImportRow> rows;
  for (const vantrel::ListedRow& row : listed.rows) rows.push_back(vantrel::MakeImportRow(row));
  vantrel::ImportSettings settings = vantrel::ReadImportSettings();
  settings.takeImages = true;
  settings.deleteSources = true;
  // Ten rows in (their files written, their records still waiting for a batch), the server ends
  // the import's connections; then the run goes on.
  vantrel::ImportEngine engine(settings);
  engine.HoldAfter(10);
  RowCount count;
  vantrel::ImportResult result;
  std::thread run([&] { result = engine.Run(rows, &count); });
  const bool held = PollFor([&] { return count.Done() == 10; }, std::chrono::seconds(120));
  if (held) {
    std::string error;
    EXPECT_TRUE(testing_support::PostgresServer::Shared().Exec(
        m_strServerDatabase,
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
        "WHERE datname = current_database() AND pid <> pg_backend_pid()",
        &error))
        << error;
  }
  engine.HoldAfter(static_cast<std::size_t>(-1));
  run.join();
  ASSERT_TRUE(held);
  EXPECT_TRUE(result.registrationFailed);
  // The summary counts the images not saved and names the server that went away.
  const std::string summary = vantrel::ImportSummaryText(result);
  EXPECT_EQ(summary.rfind(
                "患者登録5人：画像0枚取込み（選択件数0件）\n画像10枚を保存できませんでした。", 0),
            0u)
      << summary;
  EXPECT_NE(summary.find("\nデータベースサーバー "), std::string::npos) << summary;
  EXPECT_NE(summary.find("/" + m_strServerDatabase + " との接続が切れました。"), std::string::npos)
      << summary;
  ExpectConsistent(false);
  EXPECT_TRUE(AllPhotos().empty());
  EXPECT_TRUE(FilesUnder(Store(), "").empty());
  EXPECT_EQ(SourcesLeft(), static_cast<std::size_t>(kFiles));
  // Every row stays to be imported again.
  EXPECT_TRUE(std::none_of(result.outcomes.begin(), result.outcomes.end(), vantrel::IsDone));

  vantrel::ImportEngine again(settings);
  const vantrel::ImportResult second = again.Run(rows);
  EXPECT_EQ(vantrel::ImportSummaryText(second), "患者登録15人：画像40枚取込み（選択件数40件）");
  ExpectConsistent(false);
  EXPECT_EQ(AllPatients().size(), static_cast<std::size_t>(kFiles / 2));
  EXPECT_EQ(AllPhotos().size(), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(SourcesLeft(), 0u);
  EXPECT_TRUE(std::all_of(second.outcomes.begin(), second.outcomes.end(), vantrel::IsDone));
}

INSTANTIATE_TEST_SUITE_P(Server, ServerImportTest, ::testing::Values(true),
                         [](const ::testing::TestParamInfo<bool>&) { return "Postgres"; });

INSTANTIATE_TEST_SUITE_P(Storage, ImportProcessTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Postgres" : "Sqlite";
                         });

}  // namespace
