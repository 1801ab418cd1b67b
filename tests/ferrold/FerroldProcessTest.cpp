// Several processes on one database: numbers and records of processes writing at once, and a
// process killed in the middle of its inserts.
#include <gtest/gtest.h>
#include <signal.h>

#include <set>

#include "FerroldTestSupport.h"
#include "TestSupport.h"

using ferrold_test::CheckDatabase;
using ferrold_test::InsertingChild;
using ferrold_test::IntegrityCheck;
using testing_support::TestSettings;

namespace {

TEST(FerroldProcesses, TwoProcessesStoringAtOnceGetDistinctNumbersAndKeepEveryRecord) {
  TestSettings settings;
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

// Committing without waiting for the disk (DeferSync) changes nothing for a process that dies.
class KilledProcess : public ::testing::TestWithParam<bool> {};

TEST_P(KilledProcess, LeavesEveryCommittedRecord) {
  TestSettings settings;
  InsertingChild child(1, 1000000, {}, GetParam());
  child.ReadReports(200);
  child.Kill();
  EXPECT_EQ(child.Wait(), -SIGKILL);
  ASSERT_GE(child.Stored().size(), 200u);

  EXPECT_EQ(IntegrityCheck((settings.dir() / "practice.db").string()), "ok");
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

INSTANTIATE_TEST_SUITE_P(FerroldProcesses, KilledProcess, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "DeferredSync" : "SyncedCommits";
                         });

}  // namespace
