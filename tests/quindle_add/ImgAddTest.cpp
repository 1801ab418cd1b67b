/*
 * Exercises CQuindle::ImgAdd from end to end. ImgAdd reads a registration number from the exchange
 * file in the temp folder, then shows an OK/Cancel confirmation. It then files the picture as PNG
 * in both stores and adds a row to the photo table, reporting the outcome in a second message box.
 * The fixture points the settings at a sqlite database, two store roots and a temp folder, all
 * under the test settings folder, and loads a 40×30 picture. Tests register patients through
 * CPatientDB and read rows back with the sqlite3 tool. ScriptedMessageBoxes captures every box,
 * and SetStoreWriteFault intercepts each store write so a test can fail it or inspect the database
 * at that moment.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/image.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "GuiTest.h"
#include "TestSupport.h"
#include "platform/ferrold/Ferrold.h"
#include "platform/marrowet/Marrowet.h"
#include "platform/quindle/Quindle.h"
#include "platform/quindle/StoreFiles.h"
#include "platform/sys/Cp932.h"
#include "platform/sys/MessageBox.h"

using testing_support::ScriptedMessageBoxes;
using testing_support::TestSettings;
using testing_support::WriteFile;

namespace {

// Each channel comes from the coordinates, so pixel (2,3) is red 26, green 51, blue 1; a shifted
// or transposed write shows up as a data mismatch.
wxImage Pattern(int w, int h) {
  wxImage img(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) img.SetRGB(x, y, (x * 13) % 256, (y * 17) % 256, (x ^ y) % 256);
  }
  return img;
}

// Fixed-width record fields are NUL-padded; strnlen stops at the first NUL or after width bytes,
// so a field with no terminator still yields at most width characters.
std::string Field(const char* record, std::size_t offset, std::size_t width) {
  return std::string(record + offset, strnlen(record + offset, width));
}

// Only regular files count, so empty patient folders left behind do not show; a missing root gives
// an empty list instead of letting the iterator throw.
std::vector<std::string> FilesUnder(const std::filesystem::path& root) {
  std::vector<std::string> files;
  if (!std::filesystem::exists(root)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(root).string());
  }
  // Sorted so tests can compare exact lists.
  std::sort(files.begin(), files.end());
  return files;
}

class ImgAddTest : public testing::Test {
 protected:
  // The settings go first because every CQuindle call reads them; creating qtemp lets
  // WriteExchange place the exchange file before ImgAdd runs.
  ImgAddTest() {
    m_settings.Write("[MORVATH]\nDATABASE=" + Path("practice.db") +
                     "\nIMAGE_STORE=" + Path("store") + "\nIMAGE_STORE2=" + Path("store2") +
                     "\nTEMP=" + Path("qtemp") + "\n");
    std::filesystem::create_directories(Path("qtemp"));
    // The stores' roots exist: the add command makes only the patient folders below them.
    std::filesystem::create_directories(Path("store"));
    std::filesystem::create_directories(Path("store2"));
    m_picture.SetPicture(Pattern(40, 30));
  }

  // Keeps every path of the test inside its own settings folder, so cases do not see each other's
  // files.
  std::string Path(const std::string& leaf) const { return (m_settings.dir() / leaf).string(); }

  // Registers a patient and returns the registration number.
  std::string AddPatient(const std::string& nameUtf8, char mark = 0) {
    CPatientDB patients;
    patients.Open(BtrNormal, 1);
    // The number is taken before the record is filled so it can go into both the record and the
    // id.
    const std::string regNo = patients.GetNextPatientID();
    patients.ClearRecord();
    char* record = patients.GetRecord();
    std::memcpy(record + CPatientDB::kRegNo, regNo.data(), regNo.size());
    // Names are stored as CP932; the tests later find the UTF-8 name in ImgAdd's message, so
    // ImgAdd must convert it back.
    const std::string name = sys::Utf8ToCp932(nameUtf8);
    std::memcpy(record + CPatientDB::kName, name.data(), name.size());
    // Deriving the id from the number keeps each inserted patient distinct.
    const std::string id = "ID" + regNo;
    std::memcpy(record + CPatientDB::kId, id.data(), id.size());
    // A nonzero mark is what the refusal test uses for a removed patient, whom ImgAdd reports as
    // not found.
    record[CPatientDB::kMark] = mark;
    EXPECT_EQ(patients.Insert(), 0);
    patients.Close();
    return regNo;
  }

  void WriteExchange(const std::string& content) {
    // ImgAdd looks for the number in this fixed file name inside the temp folder.
    WriteFile(Path("qtemp/PatientID.TMP"), content);
  }

  struct PhotoRow {
    std::string regNo, photoNo, date;
    std::vector<unsigned char> record;
  };

  // The photo table as the sqlite3 tool reads it.
  std::vector<PhotoRow> PhotoRows() const {
    std::vector<PhotoRow> rows;
    // No database file yet means no rows, and the tool is not run at all.
    if (!std::filesystem::exists(Path("practice.db"))) return rows;
    // Reading through a separate process shows only what the program actually committed; hex()
    // keeps the binary record intact in line-based output.
    const std::string command = "sqlite3 -readonly -separator '|' '" + Path("practice.db") +
                                "' 'SELECT regno, photo_no, photo_date, hex(record) FROM photo "
                                "ORDER BY seq'";
    FILE* out = ::popen(command.c_str(), "r");
    char line[4096];
    while (out && std::fgets(line, sizeof line, out)) {
      std::vector<std::string> fields;
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      // Splits on '|'; when no bar is left, find gives npos and substr takes the rest of the line
      // as the last field.
      for (std::size_t at = 0;;) {
        const std::size_t bar = text.find('|', at);
        fields.push_back(text.substr(at, bar - at));
        if (bar == std::string::npos) break;
        at = bar + 1;
      }
      // A line that does not give exactly four fields is skipped rather than misread.
      if (fields.size() != 4) continue;
      PhotoRow row{fields[0], fields[1], fields[2], {}};
      // Every two hex digits become one byte, so "3031" gives 0x30, 0x31.
      for (std::size_t i = 0; i + 1 < fields[3].size(); i += 2) {
        row.record.push_back(
            static_cast<unsigned char>(std::stoi(fields[3].substr(i, 2), nullptr, 16)));
      }
      rows.push_back(row);
    }
    if (out) ::pclose(out);
    return rows;
  }

  TestSettings m_settings;
  Marrowet m_picture;
};

TEST_F(ImgAddTest, AddsAPhotoRecordAndBothFiles) {
  const std::string regNo = AddPatient("山田　太郎");
  // A BOM, blanks and CRLF around the number, plus a second line, show that ImgAdd trims these and
  // reads only the first line.
  WriteExchange("\xEF\xBB\xBF " + regNo + " \r\n2nd line is not read\n");
  ScriptedMessageBoxes boxes;
  // No answer is queued, so the confirmation goes ahead, as the two boxes and the written row
  // show.
  CQuindle::ImgAdd(&m_picture, nullptr, 0, nullptr, nullptr, 0.0);

  ASSERT_EQ(boxes.Texts().size(), 2u);
  // The low four bits of the box type hold the button set.
  EXPECT_EQ(boxes.Types()[0] & 0xF, sys::MB_OKCANCEL);
  EXPECT_NE(boxes.Texts()[0].find("山田　太郎"), std::string::npos) << boxes.Texts()[0];
  EXPECT_NE(boxes.Texts()[0].find("40 × 30"), std::string::npos) << boxes.Texts()[0];
  EXPECT_NE(boxes.Texts()[0].find(regNo), std::string::npos);
  EXPECT_NE(boxes.Texts()[1].find("画像を追加しました"), std::string::npos) << boxes.Texts()[1];

  const std::vector<PhotoRow> rows = PhotoRows();
  ASSERT_EQ(rows.size(), 1u);
  const PhotoRow& row = rows[0];
  EXPECT_EQ(row.regNo, regNo);
  // A patient's first photo is numbered 1, zero-padded to ten digits.
  EXPECT_EQ(row.photoNo, "0000000001");
  EXPECT_EQ(row.date.size(), 8u);
  ASSERT_EQ(row.record.size(), static_cast<std::size_t>(CPhotoDB::kRecordSize));
  const char* record = reinterpret_cast<const char*>(row.record.data());
  // The widths include room for a terminating NUL, so a 10-digit photo number sits in 11 bytes.
  EXPECT_EQ(Field(record, CPhotoDB::kRegNo, 21), regNo);
  EXPECT_EQ(Field(record, CPhotoDB::kPhotoNo, 11), "0000000001");
  EXPECT_EQ(Field(record, CPhotoDB::kDate, 9), row.date);
  EXPECT_EQ(Field(record, CPhotoDB::kPhotoNo2, 11), "0000000001");
  EXPECT_EQ(record[CPhotoDB::kFlag], 1);
  const std::string photoNo = row.photoNo;

  const std::string store = CQuindle::GetPhotoFile(regNo.c_str(), photoNo.c_str(), 1);
  const std::string second = CQuindle::GetDoublePhotoFile(regNo.c_str(), photoNo.c_str(), 1);
  for (const std::string& path : {store, second}) {
    SCOPED_TRACE(path);
    wxImage written;
    ASSERT_TRUE(written.LoadFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG));
    EXPECT_EQ(written.GetWidth(), 40);
    // PNG is lossless, so all 40×30×3 RGB bytes must match the source exactly.
    EXPECT_TRUE(std::equal(written.GetData(), written.GetData() + 40 * 30 * 3,
                           m_picture.Picture()->GetData()));
  }
  // Only the two pictures: no temporary files left beside them.
  EXPECT_EQ(FilesUnder(Path("store")).size(), 1u);
  EXPECT_EQ(FilesUnder(Path("store2")).size(), 1u);
}

TEST_F(ImgAddTest, CancelWritesNothing) {
  WriteExchange(AddPatient("佐藤　花子") + "\n");
  ScriptedMessageBoxes boxes;
  boxes.QueueAnswer(sys::IDCANCEL);
  CQuindle::ImgAdd(&m_picture, nullptr, 0, nullptr, nullptr, 0.0);
  // Cancelling at the confirmation ends the command without a result box.
  EXPECT_EQ(boxes.Texts().size(), 1u);
  EXPECT_TRUE(PhotoRows().empty());
  EXPECT_TRUE(FilesUnder(Path("store")).empty());
}

struct RefusalCase {
  const char* name;
  const char* exchange;  // nullptr: no exchange file; "@": the registered patient's number
  const char* message;   // a part of the one message shown
};

TEST_F(ImgAddTest, RefusesWithAClearMessageAndWritesNothing) {
  const std::string regNo = AddPatient("鈴木　一郎");
  const std::string removed = AddPatient("削除　済", 1);
  // "too long" has 21 digits, and the 21-byte number field leaves room for only 20.
  const RefusalCase cases[] = {
      {"no exchange file", nullptr, "読み込めません"},
      {"empty", "", "登録番号が正しくありません"},
      {"letters", "A123\n", "登録番号が正しくありません"},
      {"too long", "123456789012345678901\n", "登録番号が正しくありません"},
      {"unknown", "99999999\n", "患者が見つかりません"},
      {"removed patient", "#", "患者が見つかりません"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed first so a file from the previous case cannot stand in for "no exchange file".
    std::filesystem::remove(Path("qtemp/PatientID.TMP"));
    // "#" stands for the removed patient's number.
    if (c.exchange) WriteExchange(std::string(c.exchange) == "#" ? removed : c.exchange);
    ScriptedMessageBoxes boxes;
    CQuindle::ImgAdd(&m_picture, nullptr, 0, nullptr, nullptr, 0.0);
    ASSERT_EQ(boxes.Texts().size(), 1u);
    EXPECT_NE(boxes.Texts()[0].find(c.message), std::string::npos) << boxes.Texts()[0];
    // Every refusal is a plain OK box, never a confirmation.
    EXPECT_EQ(boxes.Types()[0] & 0xF, sys::MB_OK);
  }

  // No picture to add.
  WriteExchange(regNo);
  Marrowet empty;
  ScriptedMessageBoxes boxes;
  // A Marrowet holding no picture is refused before anything is filed.
  CQuindle::ImgAdd(&empty, nullptr, 0, nullptr, nullptr, 0.0);
  ASSERT_EQ(boxes.Texts().size(), 1u);
  EXPECT_NE(boxes.Texts()[0].find("画像がありません"), std::string::npos);

  EXPECT_TRUE(PhotoRows().empty());
  EXPECT_TRUE(FilesUnder(Path("store")).empty());
}

TEST_F(ImgAddTest, ADatabaseServerThatDoesNotAnswerIsNamedAndNothingIsWritten) {
  WriteExchange("0000000001\n");
  // Port 1 on the loopback address gives a connection that fails at once; the message names the
  // host, port and database without the scheme.
  m_settings.Write("[MORVATH]\nDATABASE=postgres://127.0.0.1:1/practice\nIMAGE_STORE=" +
                   Path("store") + "\nTEMP=" + Path("qtemp") + "\n");
  ScriptedMessageBoxes boxes;
  CQuindle::ImgAdd(&m_picture, nullptr, 0, nullptr, nullptr, 0.0);
  ASSERT_EQ(boxes.Texts().size(), 1u);
  EXPECT_NE(boxes.Texts()[0].find("データベースサーバー 127.0.0.1:1/practice に接続できません。"),
            std::string::npos)
      << boxes.Texts()[0];
  // The refusal comes before any file is written.
  EXPECT_TRUE(FilesUnder(Path("store")).empty());
}

// An exchange file that is no regular file, or far larger than a line, is refused at once: a
// FIFO without a writer would block a reader forever, a link to /dev/zero never ends.
TEST_F(ImgAddTest, RefusesAnExchangeFileThatIsNoSmallRegularFile) {
  const std::string regNo = AddPatient("山本　三郎");
  const std::string exchange = Path("qtemp/PatientID.TMP");
  const struct {
    const char* name;
    std::function<void()> make;
  } cases[] = {
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(exchange.c_str(), 0600), 0); }},
      {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", exchange); }},
      {"folder", [&] { std::filesystem::create_directory(exchange); }},
      {"a valid line, then 64 KB",
       [&] { WriteFile(exchange, regNo + "\n" + std::string(65536, ' ')); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all, since the previous case may have left a folder.
    std::filesystem::remove_all(exchange);
    c.make();
    // Should the command block on the FIFO after all, a late writer frees it and the check below
    // fails instead of the test hanging.
    std::atomic<bool> done{false};
    // After 60 seconds the thread opens the FIFO for writing and sends a valid line, so a blocked
    // reader would go on and then fail the message check. O_NONBLOCK means this open fails instead
    // of waiting when nobody reads.
    std::thread rescue([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (done) return;
      const int fd = ::open(exchange.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) {
        const std::string line = regNo + "\n";
        (void)!::write(fd, line.data(), line.size());
        ::close(fd);
      }
    });
    ScriptedMessageBoxes boxes;
    CQuindle::ImgAdd(&m_picture, nullptr, 0, nullptr, nullptr, 0.0);
    // Set before the join, so the thread sees it on its next 50 ms wake-up and returns without
    // writing.
    done = true;
    rescue.join();
    ASSERT_EQ(boxes.Texts().size(), 1u);
    // Every kind of unusable exchange file gets the same message as a bad number.
    EXPECT_NE(boxes.Texts()[0].find("登録番号が正しくありません"), std::string::npos)
        << boxes.Texts()[0];
  }
  std::filesystem::remove_all(exchange);
  EXPECT_TRUE(PhotoRows().empty());
  EXPECT_TRUE(FilesUnder(Path("store")).empty());

  // A link to a proper exchange file is taken as that file.
  WriteFile(Path("qtemp/real.TMP"), regNo + "\n");
  // The link is judged by what it points to: a regular file here, unlike /dev/zero above.
  std::filesystem::create_symlink(Path("qtemp/real.TMP"), exchange);
  ScriptedMessageBoxes boxes;
  boxes.QueueAnswer(sys::IDOK);
  CQuindle::ImgAdd(&m_picture, nullptr, 0, nullptr, nullptr, 0.0);
  EXPECT_EQ(PhotoRows().size(), 1u);
}

TEST_F(ImgAddTest, AFailedWriteAddsNoRecordLeavesNoFileAndNamesTheFolder) {
  const std::string regNo = AddPatient("田中　次郎");
  WriteExchange(regNo);
  WriteFile(Path("blocker"), "a file where a folder would have to be");
  // Each store is broken in turn by placing its root under a regular file, so making the patient
  // folder fails with ENOTDIR.
  for (const char* broken : {"IMAGE_STORE", "IMAGE_STORE2"}) {
    SCOPED_TRACE(broken);
    const bool first = std::string(broken) == "IMAGE_STORE";
    const std::string store = first ? Path("blocker/s") : Path("store");
    const std::string second = first ? Path("store2") : Path("blocker/s2");
    m_settings.Write("[MORVATH]\nDATABASE=" + Path("practice.db") + "\nIMAGE_STORE=" + store +
                     "\nIMAGE_STORE2=" + second + "\nTEMP=" + Path("qtemp") + "\n");
    ScriptedMessageBoxes boxes;
    CQuindle::ImgAdd(&m_picture, nullptr, 0, nullptr, nullptr, 0.0);
    ASSERT_EQ(boxes.Texts().size(), 2u);
    EXPECT_NE(boxes.Texts()[1].find("書き込めませんでした"), std::string::npos) << boxes.Texts()[1];
    // The folder that could not be made, and why.
    EXPECT_NE(boxes.Texts()[1].find((first ? store : second) + "/" + regNo + ": Not a directory"),
              std::string::npos)
        << boxes.Texts()[1];
    // Even when only the second store fails, the picture already written to the first store is
    // gone.
    EXPECT_TRUE(PhotoRows().empty());
    EXPECT_TRUE(FilesUnder(Path("store")).empty());
    EXPECT_TRUE(FilesUnder(Path("store2")).empty());
  }
}

// The command stopped at each of its store writes (a failure injected there, as a crash or a full
// disk would stop it): at that moment the database holds no record whose picture is missing, and
// afterwards neither a record nor a file of the picture is left.
TEST_F(ImgAddTest, NoRecordIsEverCommittedBeforeItsFiles) {
  const std::string regNo = AddPatient("高橋　四郎");
  WriteExchange(regNo);
  const struct {
    const char* stopAt;  // the folder whose write fails; nullptr: none
    std::size_t rows;
  } cases[] = {{"/store/", 0}, {"/store2/", 0}, {nullptr, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stopAt ? c.stopAt : "none");
    std::vector<std::string> seen;  // what each write found in the database
    // Runs at every store write: it records any database row whose two files are not both present
    // yet, then the path being written. An empty list apart from the paths proves no record came
    // before its files.
    quindle::SetStoreWriteFault([&](const std::string& path) {
      for (const PhotoRow& row : PhotoRows()) {
        const std::string file = CQuindle::GetPhotoFile(row.regNo.c_str(), row.photoNo.c_str(), 1);
        const std::string copy =
            CQuindle::GetDoublePhotoFile(row.regNo.c_str(), row.photoNo.c_str(), 1);
        if (!std::filesystem::exists(file) || !std::filesystem::exists(copy)) {
          seen.push_back("record " + row.photoNo + " without its files at " + path);
        }
      }
      // Path("") ends with a separator, so size()-1 keeps the leading slash, giving for example
      // "/store/<regNo>/0000000001.png".
      seen.push_back(path.substr(Path("").size() - 1));
      // Only the write into the named store fails, with EIO.
      return c.stopAt && path.find(c.stopAt) != std::string::npos ? EIO : 0;
    });
    ScriptedMessageBoxes boxes;
    CQuindle::ImgAdd(&m_picture, nullptr, 0, nullptr, nullptr, 0.0);
    quindle::SetStoreWriteFault(nullptr);
    const std::vector<PhotoRow> rows = PhotoRows();
    ASSERT_EQ(rows.size(), c.rows);
    const std::string photoNo =
        c.rows ? rows[0].photoNo : std::string(seen.back(), seen.back().rfind('/') + 1, 10);
    const std::vector<std::string> writes = {"/store/" + regNo + "/" + photoNo + ".png",
                                             "/store2/" + regNo + "/" + photoNo + ".png"};
    const std::string stoppedAt = c.stopAt ? c.stopAt : "";
    EXPECT_EQ(seen, std::vector<std::string>(writes.begin(),
                                             writes.begin() + (stoppedAt == "/store/" ? 1 : 2)));
    ASSERT_EQ(boxes.Texts().size(), 2u);
    if (c.rows) {
      EXPECT_NE(boxes.Texts()[1].find("画像を追加しました"), std::string::npos);
      // substr(7) strips "/store/" and substr(8) strips "/store2/", leaving paths relative to each
      // root.
      EXPECT_EQ(FilesUnder(Path("store")), std::vector<std::string>{writes[0].substr(7)});
      EXPECT_EQ(FilesUnder(Path("store2")), std::vector<std::string>{writes[1].substr(8)});
    } else {
      // stoppedAt.substr(1) turns "/store/" into "store/", so the expected text is the patient
      // folder in that store followed by the EIO reason.
      EXPECT_NE(boxes.Texts()[1].find(Path(stoppedAt.substr(1)) + regNo + ": Input/output error"),
                std::string::npos)
          << boxes.Texts()[1];
      EXPECT_TRUE(FilesUnder(Path("store")).empty());
      EXPECT_TRUE(FilesUnder(Path("store2")).empty());
    }
  }
}

// A record the database refuses after the files are on the disk takes its files with it.
TEST_F(ImgAddTest, ARefusedRecordTakesItsFilesAway) {
  const std::string regNo = AddPatient("伊藤　五郎");
  WriteExchange(regNo);
  // The trigger aborts every insert into photo.
  const std::string refuse = "sqlite3 '" + Path("practice.db") +
                             "' \"CREATE TRIGGER refuse BEFORE INSERT ON photo BEGIN SELECT "
                             "RAISE(ABORT, 'refused'); END;\"";
  // Refused once the files are being written, so the number and the files are had first.
  quindle::SetStoreWriteFault([&](const std::string& path) {
    // Installed during the second store write, so the photo number is allocated and both files are
    // written before the insert fails.
    if (path.find("/store2/") != std::string::npos) {
      // std::system returns 0 only when the sqlite3 tool succeeded.
      EXPECT_EQ(std::system(refuse.c_str()), 0);
    }
    return 0;
  });
  ScriptedMessageBoxes boxes;
  CQuindle::ImgAdd(&m_picture, nullptr, 0, nullptr, nullptr, 0.0);
  quindle::SetStoreWriteFault(nullptr);
  ASSERT_EQ(boxes.Texts().size(), 2u);
  EXPECT_NE(boxes.Texts()[1].find("データベースに書き込めません"), std::string::npos)
      << boxes.Texts()[1];
  // The refused insert leaves no row, and both files it had written are removed.
  EXPECT_TRUE(PhotoRows().empty());
  EXPECT_TRUE(FilesUnder(Path("store")).empty());
  EXPECT_TRUE(FilesUnder(Path("store2")).empty());
}

// Who may read the patients' pictures is the practice's umask and group, never a mode the
// program forces: the database, the patient folders and the pictures in both stores follow it.
TEST_F(ImgAddTest, TheDatabaseAndTheStoresTakeTheUmask) {
  const struct {
    mode_t umask;
    unsigned file, folder;
  } cases[] = {{022, 0644, 0755}, {007, 0660, 0770}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.umask);
    const std::string tag = std::to_string(c.umask);
    // A separate database per case makes AddPatient create it afresh under that case's umask.
    const std::string db = Path("practice" + tag + ".db");
    const std::string store = Path("store" + tag), second = Path("second" + tag);
    std::filesystem::create_directories(store);
    std::filesystem::create_directories(second);
    m_settings.Write("[MORVATH]\nDATABASE=" + db + "\nIMAGE_STORE=" + store +
                     "\nIMAGE_STORE2=" + second + "\nTEMP=" + Path("qtemp") + "\n");
    // Set before AddPatient, so the database file, the patient folders and the pictures are all
    // created under it.
    const mode_t before = ::umask(c.umask);
    const std::string regNo = AddPatient("渡辺　六郎");
    WriteExchange(regNo);
    ScriptedMessageBoxes boxes;
    CQuindle::ImgAdd(&m_picture, nullptr, 0, nullptr, nullptr, 0.0);
    ::umask(before);
    ASSERT_EQ(boxes.Texts().size(), 2u);
    EXPECT_NE(boxes.Texts()[1].find("画像を追加しました"), std::string::npos) << boxes.Texts()[1];
    const auto mode = [](const std::string& path) {
      struct stat st {};
      return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
    };
    EXPECT_EQ(mode(db), c.file);
    for (const std::string& root : {store, second}) {
      SCOPED_TRACE(root);
      // With umask 007 the folder is 0770 and the picture 0660, so the practice group shares them.
      EXPECT_EQ(mode(root + "/" + regNo), c.folder);
      EXPECT_EQ(mode(root + "/" + regNo + "/0000000001.png"), c.file);
    }
  }
}

// The default temp folder, when somebody else made it first or opened it to others, is refused
// with a message naming it; nothing is read from it.
TEST_F(ImgAddTest, ATempFolderThatIsNotPrivateIsRefused) {
  const std::string regNo = AddPatient("中村　七郎");
  const std::string runtime = Path("run");
  std::filesystem::create_directories(runtime + "/morvath");
  ::chmod((runtime + "/morvath").c_str(), 0777);
  WriteFile(runtime + "/morvath/PatientID.TMP", regNo + "\n");
  // No TEMP key, so the temp folder is the default one under XDG_RUNTIME_DIR.
  m_settings.Write("[MORVATH]\nDATABASE=" + Path("practice.db") + "\nIMAGE_STORE=" + Path("store") +
                   "\n");
  testing_support::ScopedEnv env("XDG_RUNTIME_DIR", runtime);
  ScriptedMessageBoxes boxes;
  CQuindle::ImgAdd(&m_picture, nullptr, 0, nullptr, nullptr, 0.0);
  ASSERT_EQ(boxes.Texts().size(), 1u);
  // The whole message is checked: the folder path and its actual mode.
  EXPECT_EQ(boxes.Texts()[0],
            "一時フォルダ " + runtime +
                "/morvath を使用できません。アクセス権が 0700 ではありません（0777）。");
  EXPECT_EQ(boxes.Types()[0] & 0xF, sys::MB_OK);
  // The exchange file there holds a valid number, yet no row is added, so it was never read.
  EXPECT_TRUE(PhotoRows().empty());
  EXPECT_TRUE(FilesUnder(Path("store")).empty());
}

}  // namespace
