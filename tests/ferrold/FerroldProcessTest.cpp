// Several processes on one database: numbers and records of processes writing at once, a
// process killed in the middle of its inserts, and the locks that keep them apart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <set>

#include "FerroldTestSupport.h"
#include "TestSupport.h"

using ferrold_test::AddPatient;
using ferrold_test::CheckDatabase;
using ferrold_test::InsertingChild;
using ferrold_test::IntegrityCheck;
using ferrold_test::RunInChild;
using ferrold_test::SearchFrom;
using testing_support::TestSettings;

namespace {

// Whether a process other than the caller holds a lock on SQLite's shared-lock bytes of the file
// (what every open connection holds in WAL mode, and what tells a closing connection that it is
// not the last one, which would checkpoint and reset the log). Asked from a child process.
bool OthersHoldTheSharedLock(const std::string& path) {
  return RunInChild([&path] {
           const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
           if (fd < 0) return 2;
           struct flock lock {};
           lock.l_type = F_WRLCK;
           lock.l_whence = SEEK_SET;
           lock.l_start = 0x40000000 + 2;  // SQLite's pending byte + 2: the shared range
           lock.l_len = 510;
           const int result = ::fcntl(fd, F_GETLK, &lock);
           ::close(fd);
           return result == 0 && lock.l_type != F_UNLCK ? 1 : 0;
         }) == 1;
}

TEST(FerroldProcesses, OpeningAnotherTableKeepsTheLocksOfTheOpenOnes) {
  TestSettings settings;
  const std::string path = (settings.dir() / "practice.db").string();
  CPatientDB patients;
  ASSERT_EQ(patients.Open(BtrNormal, 1), 0);
  const std::string first = AddPatient(patients, "A");
  ASSERT_EQ(first, "0000000001");
  ASSERT_TRUE(OthersHoldTheSharedLock(path));
  CPhotoDB photos;
  CPatientDB again;
  ASSERT_EQ(photos.Open(BtrNormal, 1), 0);
  ASSERT_EQ(again.Open(BtrNormal, 1), 0);
  EXPECT_TRUE(OthersHoldTheSharedLock(path));
  const std::string second = AddPatient(again, "B");
  EXPECT_EQ(second, "0000000002");
  photos.Close();
  again.Close();
  EXPECT_TRUE(OthersHoldTheSharedLock(path));
  patients.Close();
  EXPECT_FALSE(OthersHoldTheSharedLock(path));
  CPatientDB check;
  ASSERT_EQ(check.Open(BtrNormal, 1), 0);
  EXPECT_EQ(SearchFrom(check, 3, ""), (std::vector<std::string>{first, second}));
}

using FerroldProcessesOnStorage = ferrold_test::StorageTest;

TEST_P(FerroldProcessesOnStorage, TwoProcessesStoringAtOnceGetDistinctNumbersAndKeepEveryRecord) {
  InsertingChild a(1, 1000);
  InsertingChild b(2, 1000);
  EXPECT_EQ(a.Wait(), 0);
  EXPECT_EQ(b.Wait(), 0);
  std::set<std::string> numbers(a.Stored().begin(), a.Stored().end());
  numbers.insert(b.Stored().begin(), b.Stored().end());
  EXPECT_EQ(numbers.size(), 2000u);
  EXPECT_EQ(*numbers.begin(), "0000000001");
  EXPECT_EQ(*numbers.rbegin(), "0000002000");
  std::size_t patients = 0;
  std::size_t photos = 0;
  EXPECT_EQ(CheckDatabase(&patients, &photos), "");
  EXPECT_EQ(patients, 2000u);
  EXPECT_EQ(photos, 2000u);
}

INSTANTIATE_TEST_SUITE_P(Storage, FerroldProcessesOnStorage, ferrold_test::AllStorages(),
                         ferrold_test::StorageParamName);

// Committing without waiting for the disk (DeferSync) changes nothing for a process that dies.
class KilledProcess : public ::testing::TestWithParam<std::tuple<ferrold_test::Storage, bool>> {
 protected:
  void SetUp() override {
    m_db = std::make_unique<ferrold_test::TestDatabase>(std::get<0>(GetParam()));
    if (m_db->Skip()) GTEST_SKIP() << m_db->Why();
    ASSERT_TRUE(m_db->Available()) << m_db->Why();
  }
  std::unique_ptr<ferrold_test::TestDatabase> m_db;
};

TEST_P(KilledProcess, LeavesEveryCommittedRecord) {
  InsertingChild child(1, 1000000, {}, std::get<1>(GetParam()));
  child.ReadReports(200);
  child.Kill();
  EXPECT_EQ(child.Wait(), -SIGKILL);
  ASSERT_GE(child.Stored().size(), 200u);

  if (m_db->storage() == ferrold_test::Storage::kSqlite) {
    EXPECT_EQ(IntegrityCheck(m_db->Setting()), "ok");
  }
  std::size_t patients = 0;
  std::size_t photos = 0;
  EXPECT_EQ(CheckDatabase(&patients, &photos), "");
  // Every reported patient is there; at most the one being stored when the child died is more.
  EXPECT_GE(patients, child.Stored().size());
  EXPECT_LE(patients, child.Stored().size() + 1);
  EXPECT_GE(photos, child.Stored().size());
  CPatientDB table;
  ASSERT_EQ(table.Open(BtrNormal, 1), 0);
  for (const std::string& regNo : child.Stored()) {
    char key[21] = {};
    regNo.copy(key, 20);
    table.SetKey(0);
    table.SetKeyBuffer(key, sizeof key);
    ASSERT_EQ(table.GetGREQ(), 0);
    EXPECT_STREQ(table.GetRecord(), regNo.c_str());
  }
  // Numbers go on after the last one handed out.
  EXPECT_GT(table.GetNextPatientID(), child.Stored().back());
}

INSTANTIATE_TEST_SUITE_P(FerroldProcesses, KilledProcess,
                         ::testing::Combine(ferrold_test::AllStorages(),
                                            ::testing::Values(false, true)),
                         [](const ::testing::TestParamInfo<KilledProcess::ParamType>& info) {
                           return ferrold_test::StorageName(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "DeferredSync" : "SyncedCommits");
                         });

}  // namespace
