/*
 * Tests the logging helpers through a hook that receives each journal line with its syslog
 * priority. A failure is one LOG_ERR line of the form "what failed: where: reason", and a run one
 * LOG_INFO line of the form "what: where: summary". Line ends inside a reason become blanks.
 * Detail lines go to standard error only when OpenLog was given verbose, and never to the journal.
 */
#include <gtest/gtest.h>
#include <syslog.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/sys/Log.h"

namespace {

// Captures the journal lines for the life of the object.
struct JournalCapture {
  std::vector<std::pair<int, std::string>> lines;
  JournalCapture() {
    sys::SetLogHook(
        [this](int priority, const std::string& line) { lines.emplace_back(priority, line); });
  }
  // Clears the hook so later tests cannot push into this object's vector after it is destroyed.
  ~JournalCapture() { sys::SetLogHook(nullptr); }
};

TEST(Log, RunsAndFailuresAreOneJournalLineEach) {
  JournalCapture journal;
  sys::OpenLog("vantrel");
  sys::LogFailure("filing an image", "/media/cdrom/IMG0001.dcm", "No space left on device");
  sys::LogRun("import", "/media/cdrom", "12 filed, 1 skipped");
  // A reason from outside (a server's message) with line ends stays one line.
  sys::LogFailure("opening the database", "postgresql://db.practice/morvath",
                  "could not connect\nis the server running?\r\n");
  const std::vector<std::pair<int, std::string>> expected = {
      {LOG_ERR, "filing an image failed: /media/cdrom/IMG0001.dcm: No space left on device"},
      {LOG_INFO, "import: /media/cdrom: 12 filed, 1 skipped"},
      {LOG_ERR,
       "opening the database failed: postgresql://db.practice/morvath: could not connect is the "
       "server running?  "},
  };
  EXPECT_EQ(journal.lines, expected);
}

TEST(Log, RowDetailGoesToStandardErrorOnlyWhenVerbose) {
  JournalCapture journal;
  struct Case {
    bool verbose;
    const char* printed;
  };
  const Case cases[] = {{false, ""}, {true, "pellum: row 3: picture filed as 12/7\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verbose);
    sys::OpenLog("pellum", c.verbose);
    testing::internal::CaptureStderr();
    sys::LogDetail("row 3: picture filed as 12/7");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed);
  }
  EXPECT_TRUE(journal.lines.empty());  // detail never reaches the journal
  // Reopens under the test binary's name without verbose, so later tests log as before.
  sys::OpenLog("test_sys");
}

}  // namespace
