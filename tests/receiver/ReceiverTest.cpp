// The receiver as a practice runs it: the real program on a free port of 127.0.0.1, DCMTK's
// storescu and echoscu as the devices. What it files is compared with what "vantrel --import"
// files from the same instances into a database of its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DicomBuilder.h"
#include "ImportDb.h"
#include "PostgresServer.h"
#include "TestSupport.h"
#include "platform/quindle/StoreFiles.h"
#include "platform/sys/IniFile.h"

namespace {

namespace fs = std::filesystem;
using testing_support::CommandOutput;
using testing_support::DicomBuilder;
using testing_support::DicomSyntax;
using testing_support::ReadFile;
using testing_support::TempDir;

// A port nobody listens on now.
int FreePort() {
  // Binding to port 0 lets the kernel choose an unused loopback port, and getsockname reads it
  // back. The socket is then closed so that the receiver can bind that port itself. sin_port is in
  // network byte order, hence ntohs.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The profile the test reads the database and the store through.
void UseSettings(const std::string& ini) {
  ::setenv("MORVATH_INI", ini.c_str(), 1);
  // Both settings are made. The environment variable is inherited by programs started later from
  // this process, and the profile name serves reads made in this process, such as the import_test
  // helpers.
  sys::SetProfileName(ini);
}

// A practice's settings in a folder of its own: database, store, and the receiver's section.
struct Practice {
  explicit Practice(const std::string& receiver = "ALLOWED=PANO@127.0.0.1,CBCT@localhost\n",
                    const std::string& database = "") {
    fs::create_directories(dir / "store");
    testing_support::WriteFile(
        ini(),
        "[MORVATH]\nDATABASE=" + (database.empty() ? (dir / "practice.db").string() : database) +
            "\nIMAGE_STORE=" + (dir / "store").string() + "\nTEMP=" + (dir / "qtemp").string() +
            "\n[RECEIVER]\nAE_TITLE=VANTREL\nPORT=" + std::to_string(port) + "\n" + receiver);
  }
  std::string ini() const { return (dir / "morvath.ini").string(); }
  // Instances the receiver keeps instead of filing end up as .dcm files here, and its .incoming
  // subfolder is checked to be empty after each run.
  fs::path hold() const { return dir / "hold"; }

  TempDir dir;
  // Each Practice gets its own port when it is made, so two practices in one test never share a
  // listener.
  int port = FreePort();
};

// The program running "--receive" on a practice's settings, its log lines in a file.
class ReceiverProcess {
 public:
  // The child points MORVATH_INI at the practice and sends its stderr into the log before exec. It
  // exits with 127 only if exec fails. The log is numbered from a counter shared by all instances,
  // so a second receiver on the same practice writes receiver-2.log instead of truncating
  // receiver-1.log.
  explicit ReceiverProcess(const Practice& practice) : m_port(practice.port) {
    m_log = (practice.dir / ("receiver-" + std::to_string(++s_started) + ".log")).string();
    m_pid = ::fork();
    if (m_pid == 0) {
      ::setenv("MORVATH_INI", practice.ini().c_str(), 1);
      const int fd = ::open(m_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 2);
      ::execl(VANTREL_PROGRAM, VANTREL_PROGRAM, "--receive", "--verbose", nullptr);
      ::_exit(127);
    }
  }
  ~ReceiverProcess() {
    // A test that stops on a failed ASSERT still kills its receiver here, so no process is left
    // holding the port.
    if (m_pid > 0) Stop(SIGKILL);
  }

  // Polls with C-ECHO until the receiver answers; false when it ended or never did.
  bool WaitReady() {
    // A C-ECHO is tried every 100 ms for up to 60 s. If waitpid reports that the child has ended,
    // its status is kept and m_pid is cleared, so a later Stop or Wait returns that status without
    // waiting again.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Echo("PANO") == 0) return true;
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        m_status = status;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // The result is std::system's status, which is 0 only when echoscu exits with 0. The test's TLS
  // options go into every echo, including the ones made by WaitReady.
  int Echo(const std::string& title, const std::string& called = "VANTREL") const {
    const std::string command = "echoscu " + m_clientOptions + " -aet " + title + " -aec " +
                                called + " 127.0.0.1 " + std::to_string(m_port) +
                                " >/dev/null 2>&1";
    return std::system(command.c_str());
  }
  // Sends the signal and waits for the program to end; its wait status.
  int Stop(int signal) {
    // After the first call m_pid is -1, so later calls, such as the destructor's, send no signal
    // and just return the stored status.
    if (m_pid > 0) {
      ::kill(m_pid, signal);
      ::waitpid(m_pid, &m_status, 0);
      m_pid = -1;
    }
    return m_status;
  }
  // Waits for the program to end by itself (a start that failed).
  int Wait() {
    // Wait is used when the program should end on its own: it blocks with no timeout until the
    // child exits.
    if (m_pid > 0) {
      ::waitpid(m_pid, &m_status, 0);
      m_pid = -1;
    }
    return m_status;
  }
  std::string Log() const { return ReadFile(m_log); }
  // Options of the test's own echoscu (TLS).
  void ClientOptions(const std::string& options) { m_clientOptions = options; }

 private:
  // The counter is shared by every ReceiverProcess in the test binary and only grows.
  static inline int s_started = 0;
  int m_port;
  pid_t m_pid = -1;
  int m_status = 0;
  std::string m_log;
  std::string m_clientOptions;
};

// These are counts of storescu's response lines in one run, with the full output kept to explain
// failures.
struct Sent {
  int successes = 0;
  int refused = 0;  // out of resources
  std::string output;
};

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  // The search resumes one character after each hit, so overlapping occurrences are counted too:
  // "aa" in "aaa" counts 2.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// proposal: storescu's option for the transfer syntax the files are in; with -R each file goes
// in its own syntax, as a device sends what it made.
std::string SendCommand(int port, const std::vector<fs::path>& files, const std::string& title,
                        const std::string& called = "VANTREL", const std::string& proposal = "") {
  // -v makes storescu print a line per response, which Parse counts. stderr is merged into the
  // output, and each file path is single-quoted for the shell.
  std::string command = "storescu -v -R " + proposal + " -aet " + title + " -aec " + called +
                        " 127.0.0.1 " + std::to_string(port);
  for (const fs::path& file : files) command += " '" + file.string() + "'";
  return command + " 2>&1";
}

Sent Parse(const std::string& output) {
  Sent sent;
  sent.output = output;
  // Each instance that is stored adds one success line, and each one refused for lack of resources
  // adds one refused line.
  sent.successes = Count(output, "Received Store Response (Success)");
  sent.refused = Count(output, "Refused: OutOfResources");
  return sent;
}

Sent Send(int port, const std::vector<fs::path>& files, const std::string& title = "PANO",
          const std::string& called = "VANTREL", const std::string& proposal = "") {
  return Parse(CommandOutput(SendCommand(port, files, title, called, proposal)));
}

// The dataset of a DICOM file as dcmdump shows it, without the meta header a receiver writes
// of its own.
std::string DatasetDump(const fs::path& file) {
  // Lines of group 0002 (the file meta information) and dcmdump's '#' comment lines are dropped.
  // Two files holding the same dataset then compare equal even when their meta headers were
  // written by different programs.
  const std::string dump = CommandOutput("dcmdump -q '" + file.string() + "'");
  std::istringstream lines(dump);
  std::string line, dataset;
  while (std::getline(lines, line)) {
    if (line.rfind("(0002,", 0) == 0 || line.rfind("#", 0) == 0) continue;
    dataset += line + "\n";
  }
  return dataset;
}

// What a practice holds: patients, photos, and for each photo its picture and DICOM copy.
struct Holdings {
  std::vector<import_test::Patient> patients;
  std::vector<import_test::Photo> photos;
  std::map<std::string, std::string> pictures;  // photo "regNo/photoNo" -> PNG bytes
  std::map<std::string, std::string> copies;    // photo -> dataset dump of its DICOM copy
};

// The profile is switched first, so every read below goes to this practice's database and store. A
// file that is absent becomes "(missing)" rather than an error, so the map comparison shows which
// photo lacks it.
Holdings Read(const Practice& practice) {
  UseSettings(practice.ini());
  Holdings holdings;
  holdings.patients = import_test::AllPatients();
  holdings.photos = import_test::AllPhotos();
  for (const import_test::Photo& photo : holdings.photos) {
    const std::string key = photo.regNo + "/" + photo.photoNo;
    const std::string picture = import_test::StorePath(photo);
    holdings.pictures[key] = fs::exists(picture) ? ReadFile(picture) : "(missing)";
    const std::string copy = quindle::DcmCopyPath(picture);
    holdings.copies[key] = fs::exists(copy) ? DatasetDump(copy) : "(missing)";
  }
  return holdings;
}

// Records are compared by position, so this relies on both databases listing patients and photos
// in the same order. The sizes are asserted first so the indexing stays in range.
void ExpectSame(const Holdings& received, const Holdings& imported) {
  ASSERT_EQ(received.patients.size(), imported.patients.size());
  for (std::size_t i = 0; i < received.patients.size(); ++i) {
    const import_test::Patient& r = received.patients[i];
    const import_test::Patient& m = imported.patients[i];
    EXPECT_EQ(r.regNo, m.regNo);
    EXPECT_EQ(r.id, m.id);
    EXPECT_EQ(r.name, m.name);
    EXPECT_EQ(r.kana, m.kana);
    EXPECT_EQ(r.birth, m.birth);
    EXPECT_EQ(r.sex, m.sex);
  }
  ASSERT_EQ(received.photos.size(), imported.photos.size());
  for (std::size_t i = 0; i < received.photos.size(); ++i) {
    EXPECT_EQ(received.photos[i].regNo, imported.photos[i].regNo);
    EXPECT_EQ(received.photos[i].photoNo, imported.photos[i].photoNo);
    EXPECT_EQ(received.photos[i].date, imported.photos[i].date);
  }
  EXPECT_EQ(received.pictures, imported.pictures);
  EXPECT_EQ(received.copies, imported.copies);
}

// Each photo record's picture and DICOM copy are on the disk.
void ExpectEveryRecordHasItsFiles(const Practice& practice) {
  UseSettings(practice.ini());
  for (const import_test::Photo& photo : import_test::AllPhotos()) {
    const std::string picture = import_test::StorePath(photo);
    EXPECT_TRUE(fs::exists(picture)) << picture;
    EXPECT_TRUE(fs::exists(quindle::DcmCopyPath(picture))) << picture;
  }
}

// Only regular files directly in the folder whose path ends with the suffix are listed, in
// directory order. A folder that does not exist gives an empty list.
std::vector<fs::path> FilesIn(const fs::path& folder, const std::string& suffix) {
  std::vector<fs::path> files;
  if (!fs::exists(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().string().size() >= suffix.size() &&
        entry.path().string().compare(entry.path().string().size() - suffix.size(), suffix.size(),
                                      suffix) == 0) {
      files.push_back(entry.path());
    }
  }
  return files;
}

// Ten instances, one per transfer syntax, are sent each in its own syntax to one receiver. The
// same source folder is imported into a second practice, and both practices must end with
// identical patients, photos, PNG bytes and DICOM copy datasets.
TEST(Receiver, EachTransferSyntaxIsFiledAsTheImportFilesIt) {
  const std::pair<DicomSyntax, const char*> syntaxes[] = {
      {DicomSyntax::ExplicitLittle, "-xe"},   {DicomSyntax::ImplicitLittle, "-xi"},
      {DicomSyntax::ExplicitBig, "-xb"},      {DicomSyntax::Rle, "-xr"},
      {DicomSyntax::JpegBaseline, "-xy"},     {DicomSyntax::JpegExtended, "-xx"},
      {DicomSyntax::JpegLossless, "-xs"},     {DicomSyntax::JpegLsLossless, "-xt"},
      {DicomSyntax::Jpeg2000Lossless, "-xv"}, {DicomSyntax::Jpeg2000, "-xw"},
  };
  TempDir sources;
  std::vector<fs::path> files;
  int n = 0;
  for (const auto& [syntax, proposal] : syntaxes) {
    ++n;
    char name[16];
    std::snprintf(name, sizeof name, "i%02d.dcm", n);
    // Two instances per patient: the second one is matched, not registered again.
    DicomBuilder builder;
    // Patient IDs come from (n + 1) / 2. Files 1 and 2 both get R1, files 3 and 4 get R2, and so
    // on up to R5, giving five patients and ten photos.
    builder.PatientID("R" + std::to_string((n + 1) / 2))
        .InstanceUID("1.2.392.200036.9999.40." + std::to_string(n))
        .PatientName("TEST^" + std::to_string(n))
        .StudyDate("20240105")
        .Syntax(syntax);
    // JPEG Baseline carries only 8-bit samples, so that instance is built with 8 bits.
    if (syntax == DicomSyntax::JpegBaseline) builder.Bits(8, 8);
    files.push_back(builder.Write(sources / name));
  }

  Practice received;
  ReceiverProcess receiver(received);
  ASSERT_TRUE(receiver.WaitReady()) << receiver.Log();
  for (std::size_t i = 0; i < files.size(); ++i) {
    // Each file goes in its own association, proposing only the syntax it is encoded in.
    const Sent sent = Send(received.port, {files[i]}, "PANO", "VANTREL", syntaxes[i].second);
    EXPECT_EQ(sent.successes, 1) << SyntaxName(syntaxes[i].first) << sent.output << receiver.Log();
  }
  // SIGTERM must end the receiver with exit status 0.
  EXPECT_EQ(receiver.Stop(SIGTERM), 0) << receiver.Log();

  Practice imported;
  UseSettings(imported.ini());
  const std::string import =
      CommandOutput("MORVATH_INI='" + imported.ini() + "' " VANTREL_PROGRAM " --import '" +
                    sources.str() + "' 2>&1");
  const Holdings mine = Read(received);
  // One photo per sent file is expected, while the second instance of each patient adds no
  // patient.
  EXPECT_EQ(mine.photos.size(), files.size()) << import;
  ExpectSame(mine, Read(imported));
  // The private incoming folder is empty again, and nothing was held.
  EXPECT_TRUE(fs::is_empty(received.hold() / ".incoming"));
  EXPECT_TRUE(FilesIn(received.hold(), ".dcm").empty());
}

// In each case the receiver is started with one ALLOWED entry, and a C-ECHO and a C-STORE are
// tried with the given calling and called titles. An unlisted title, a listed title from another
// host, or a wrong called title must all be rejected at association.
TEST(Receiver, OnlyListedDevicesAreLetIn) {
  struct Case {
    const char* allowed;
    const char* title;
    const char* called;
    bool answered;
  } cases[] = {
      {"PANO@127.0.0.1", "PANO", "VANTREL", true},  {"PANO@localhost", "PANO", "VANTREL", true},
      {"PANO@127.0.0.1", "CBCT", "VANTREL", false},  // an AE title not listed
      {"PANO@192.0.2.1", "PANO", "VANTREL", false},  // listed for another host
      {"PANO@127.0.0.1", "PANO", "SOMEONE", false},  // calls another AE title
  };
  for (const Case& c : cases) {
    Practice practice(std::string("ALLOWED=") + c.allowed + "\n");
    ReceiverProcess receiver(practice);
    // Ready once it listens, whatever it answers: a C-ECHO from a listed device is one sure way.
    Practice probe;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool listening = false;
    // The probe uses titles that no case lists. Any answer other than "Connection refused", an
    // association rejection included, shows the receiver is listening.
    while (!listening && std::chrono::steady_clock::now() < deadline) {
      const std::string out = CommandOutput("echoscu -aet X -aec Y 127.0.0.1 " +
                                            std::to_string(practice.port) + " 2>&1");
      listening = out.find("Connection refused") == std::string::npos;
      if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(listening) << receiver.Log();
    EXPECT_EQ(receiver.Echo(c.title, c.called) == 0, c.answered)
        << c.allowed << " " << c.title << " -> " << c.called;
    const Sent sent =
        Send(practice.port, {DicomBuilder().Write(practice.dir / "a.dcm")}, c.title, c.called);
    if (!c.answered) {
      EXPECT_EQ(sent.successes, 0) << sent.output;
      // A refused device must see its association rejected, and the receiver must write its
      // refusal line into the log.
      EXPECT_NE(sent.output.find("Association Rejected"), std::string::npos) << sent.output;
      EXPECT_NE(receiver.Log().find("断りました"), std::string::npos) << receiver.Log();
    }
    receiver.Stop(SIGTERM);
  }
}

TEST(Receiver, DoesNotStartWithoutAllowedDevices) {
  // With an empty receiver text the settings have no ALLOWED line, so the program is expected to
  // exit on its own with status 2 and name ALLOWED in its log, which is why Wait is used instead
  // of WaitReady.
  Practice practice("");
  ReceiverProcess receiver(practice);
  const int status = receiver.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(receiver.Log().find("ALLOWED"), std::string::npos) << receiver.Log();
}

// The receiver still starts when its database or its store root is unusable, but it answers each
// C-STORE with an out-of-resources refusal and keeps nothing. Once the problem is mended, the same
// instance is sent again and filed once.
TEST(Receiver, UnusableDatabaseOrStoreIsRefusedAndTheSameSendLaterFiles) {
  // A database that cannot be opened, and a store root that is not there, until they are mended.
  struct Case {
    const char* what;
    bool database;
  } cases[] = {{"database", true}, {"store", false}};
  for (const Case& c : cases) {
    // A file where the database's folder should be: it cannot be opened until that is mended.
    TempDir elsewhere;
    const fs::path dbFolder = elsewhere / "db";
    // A regular file stands at the path the database's folder needs, so practice.db under it
    // cannot be created.
    testing_support::WriteFile(dbFolder, "not a folder");
    Practice practice("ALLOWED=PANO@127.0.0.1\n",
                      c.database ? (dbFolder / "practice.db").string() : "");
    if (!c.database) fs::remove(practice.dir / "store");
    ReceiverProcess receiver(practice);
    ASSERT_TRUE(receiver.WaitReady()) << receiver.Log();
    const fs::path file =
        DicomBuilder().PatientID("D1").StudyDate("20240301").Write(practice.dir / "d.dcm");

    const Sent refused = Send(practice.port, {file});
    EXPECT_EQ(refused.refused, 1) << c.what << refused.output << receiver.Log();
    EXPECT_EQ(refused.successes, 0) << c.what;
    // Nothing filed, nothing held, nothing left in the incoming folder.
    EXPECT_TRUE(FilesIn(practice.hold(), ".dcm").empty()) << c.what;
    EXPECT_TRUE(fs::is_empty(practice.hold() / ".incoming")) << c.what;
    // In the database case no PNG reached the store. Replacing the file with a folder mends the
    // database.
    if (c.database) {
      EXPECT_TRUE(import_test::FilesUnder(practice.dir / "store", ".png").empty());
      fs::remove(dbFolder);
      fs::create_directories(dbFolder);
    } else {
      // In the store case the database was reachable, and it must hold no photo record for the
      // refused instance.
      UseSettings(practice.ini());
      EXPECT_TRUE(import_test::AllPhotos().empty());
      fs::create_directories(practice.dir / "store");
    }

    const Sent again = Send(practice.port, {file});
    EXPECT_EQ(again.successes, 1) << c.what << again.output << receiver.Log();
    receiver.Stop(SIGTERM);
    UseSettings(practice.ini());
    // The earlier refusal left nothing behind, so the resend gives exactly one patient and one
    // photo.
    EXPECT_EQ(import_test::PatientsWithId("D1").size(), 1u) << c.what;
    EXPECT_EQ(import_test::AllPhotos().size(), 1u) << c.what;
    ExpectEveryRecordHasItsFiles(practice);
  }
}

TEST(Receiver, ServerThatGoesAwayIsWaitedForWithoutLosingAnInstance) {
  testing_support::PostgresServer& server = testing_support::PostgresServer::Shared();
  // The test is skipped when no PostgreSQL server is installed, but fails when one is installed
  // and cannot be reached.
  if (!server.Installed()) GTEST_SKIP() << server.Why();
  ASSERT_TRUE(server.Available()) << server.Why();
  const std::string database = server.CreateDatabase();
  Practice practice("ALLOWED=PANO@127.0.0.1\n", server.Uri(database));
  ReceiverProcess receiver(practice);
  ASSERT_TRUE(receiver.WaitReady()) << receiver.Log();
  const auto file = [&practice](int n) {
    return DicomBuilder()
        .PatientID("G1")
        .InstanceUID("1.2.392.200036.9999.41." + std::to_string(n))
        .StudyDate("20240601")
        .InstanceNumber(std::to_string(n))
        .Write(practice.dir / ("g" + std::to_string(n) + ".dcm"));
  };
  // The SQL runs on the postgres database. It sets whether the test database accepts connections,
  // then terminates every session open on it. With true this only cuts the receiver's current
  // connection, and with false it also blocks new ones.
  const auto connections = [&](bool allowed) {
    const std::string sql =
        "ALTER DATABASE " + database + " ALLOW_CONNECTIONS " + (allowed ? "true" : "false") +
        "; SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '" + database +
        "'";
    std::string error;
    EXPECT_TRUE(server.Exec("postgres", sql, &error)) << error;
  };
  EXPECT_EQ(Send(practice.port, {file(1)}).successes, 1) << receiver.Log();
  // The connection the receiver keeps is cut, as by a server restart: the next one is made.
  connections(true);
  EXPECT_EQ(Send(practice.port, {file(2)}).successes, 1) << receiver.Log();
  // A server that takes no connections: the device is told to send again.
  connections(false);
  // Instance 3 is refused while connections are blocked, then sent again and filed once they are
  // allowed. The end state is one patient G1 and three photos.
  const Sent refused = Send(practice.port, {file(3)});
  EXPECT_EQ(refused.refused, 1) << refused.output << receiver.Log();
  connections(true);
  EXPECT_EQ(Send(practice.port, {file(3)}).successes, 1) << receiver.Log();
  receiver.Stop(SIGTERM);
  UseSettings(practice.ini());
  EXPECT_EQ(import_test::PatientsWithId("G1").size(), 1u);
  EXPECT_EQ(import_test::AllPhotos().size(), 3u);
  ExpectEveryRecordHasItsFiles(practice);
}

// Each case is acknowledged to the device as a success, but it is held instead of filed: after
// each send the hold folder has one more .dcm file. At the end there is no photo record at all.
TEST(Receiver, InstancesTheEngineWillNotFileAreHeldAsReceived) {
  struct Case {
    const char* what;
    DicomBuilder builder;
  } cases[] = {
      {"no patient ID", DicomBuilder().Remove(0x0010, 0x0020)},
      {"an ID too long", DicomBuilder().PatientID(std::string(40, '7'))},
      {"no pixel data", DicomBuilder().PatientID("NP1").NoPixelData()},
  };
  Practice practice;
  ReceiverProcess receiver(practice);
  ASSERT_TRUE(receiver.WaitReady()) << receiver.Log();
  std::size_t held = 0;
  for (const Case& c : cases) {
    const fs::path file = c.builder.Write(practice.dir / "h.dcm");
    const Sent sent = Send(practice.port, {file});
    EXPECT_EQ(sent.successes, 1) << c.what << sent.output << receiver.Log();
    const std::vector<fs::path> files = FilesIn(practice.hold(), ".dcm");
    ASSERT_EQ(files.size(), ++held) << c.what;
    // The newest held file holds the instance as it was sent, and the log names it.
    fs::path newest = files.front();
    for (const fs::path& f : files) {
      if (fs::last_write_time(f) > fs::last_write_time(newest)) newest = f;
    }
    bool named = false;
    for (const fs::path& f : files) {
      // named ends up telling whether the log names the last held file whose dataset matches the
      // one just sent; the earlier cases' held files have different datasets.
      if (DatasetDump(f) == DatasetDump(file))
        named = receiver.Log().find(f.filename().string()) != std::string::npos;
    }
    EXPECT_TRUE(named) << c.what << receiver.Log();
  }
  receiver.Stop(SIGTERM);
  UseSettings(practice.ini());
  EXPECT_TRUE(import_test::AllPhotos().empty());
}

// Four senders each send six instances at the same time. Patient IDs are P((sender + i) % 3), so
// every sender sends each of P0, P1 and P2 twice. UIDs sender * 10 + i are all distinct. Despite
// the concurrent sends each patient must be registered once, and all 24 photos must be filed.
TEST(Receiver, FourSendersAtOnceOnTheSamePatientsLeaveOneRecordEach) {
  Practice practice;
  ReceiverProcess receiver(practice);
  ASSERT_TRUE(receiver.WaitReady()) << receiver.Log();
  std::vector<std::vector<fs::path>> batches(4);
  for (int sender = 0; sender < 4; ++sender) {
    for (int i = 0; i < 6; ++i) {
      const std::string name = "s" + std::to_string(sender) + "-" + std::to_string(i) + ".dcm";
      batches[sender].push_back(DicomBuilder()
                                    .PatientID("P" + std::to_string((sender + i) % 3))
                                    .InstanceUID("1.2.392.200036.9999.42." +
                                                 std::to_string(sender * 10 + i))
                                    .StudyDate("20240410")
                                    .Write(practice.dir / name));
    }
  }
  std::vector<std::thread> senders;
  std::vector<Sent> results(4);
  for (int sender = 0; sender < 4; ++sender) {
    // Each thread writes only its own slot of results, and all threads are joined before results
    // is read.
    senders.emplace_back([&, sender] { results[sender] = Send(practice.port, batches[sender]); });
  }
  for (std::thread& t : senders) t.join();
  for (const Sent& sent : results) EXPECT_EQ(sent.successes, 6) << sent.output;
  EXPECT_EQ(receiver.Stop(SIGTERM), 0);
  UseSettings(practice.ini());
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(import_test::PatientsWithId("P" + std::to_string(p)).size(), 1u) << p;
  }
  EXPECT_EQ(import_test::AllPhotos().size(), 24u);
  ExpectEveryRecordHasItsFiles(practice);
}

TEST(Receiver, WithCertificateAndKeyOnlyTlsIsSpoken) {
  TempDir keys;
  const fs::path key = keys / "key.pem";
  const fs::path certificate = keys / "cert.pem";
  const std::string made = CommandOutput(
      "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout '" +
      key.string() + "' -out '" + certificate.string() + "' 2>&1 && echo made");
  ASSERT_NE(made.find("made"), std::string::npos) << made;
  Practice practice("ALLOWED=PANO@127.0.0.1\nTLS_CERTIFICATE=" + certificate.string() +
                    "\nTLS_KEY=" + key.string() + "\n");
  ReceiverProcess receiver(practice);
  // Readiness checks must use TLS too, since the receiver is expected to speak only TLS.
  receiver.ClientOptions("+tla -ic");
  ASSERT_TRUE(receiver.WaitReady()) << receiver.Log();
  const fs::path file = DicomBuilder().PatientID("S1").Write(practice.dir / "s.dcm");
  const Sent secure = Send(practice.port, {file}, "PANO", "VANTREL", "+tla -ic");
  EXPECT_EQ(secure.successes, 1) << secure.output << receiver.Log();
  // The same instance sent without TLS must not be stored, so exactly one photo is filed.
  const Sent plain = Send(practice.port, {file});
  EXPECT_EQ(plain.successes, 0) << plain.output;
  receiver.Stop(SIGTERM);
  UseSettings(practice.ini());
  EXPECT_EQ(import_test::AllPhotos().size(), 1u);
}

// SIGTERM arrives after two instances of a 30-instance association are acknowledged. The receiver
// must finish that association, acknowledging and filing all 30, exit with 0 and then take no new
// association.
TEST(Receiver, StoppedMidAssociationServesItToItsEnd) {
  Practice practice;
  std::vector<fs::path> files;
  for (int i = 0; i < 30; ++i) {
    files.push_back(DicomBuilder()
                        .PatientID("T" + std::to_string(i % 3))
                        .InstanceUID("1.2.392.200036.9999.43." + std::to_string(i))
                        .StudyDate("20240521")
                        .Write(practice.dir / ("t" + std::to_string(i) + ".dcm")));
  }
  ReceiverProcess receiver(practice);
  ASSERT_TRUE(receiver.WaitReady()) << receiver.Log();
  // popen lets the test read storescu's output while it is still sending, so the signal falls in
  // the middle of the association.
  FILE* sender = ::popen(SendCommand(practice.port, files, "PANO").c_str(), "r");
  ASSERT_NE(sender, nullptr);
  std::string output;
  char line[512];
  while (Count(output, "Received Store Response (Success)") < 2 &&
         std::fgets(line, sizeof line, sender)) {
    output += line;
  }
  // As systemctl stop does: the study under way is received whole, then the program ends.
  const int status = receiver.Stop(SIGTERM);
  while (std::fgets(line, sizeof line, sender)) output += line;
  ::pclose(sender);
  EXPECT_EQ(Count(output, "Received Store Response (Success)"), 30) << output;
  ASSERT_TRUE(WIFEXITED(status)) << receiver.Log();
  EXPECT_EQ(WEXITSTATUS(status), 0) << receiver.Log();
  UseSettings(practice.ini());
  EXPECT_EQ(import_test::AllPhotos().size(), 30u);
  ExpectEveryRecordHasItsFiles(practice);
  // No new association after the stop.
  EXPECT_NE(receiver.Echo("PANO"), 0);
}

// The receiver is killed with SIGKILL after three of 40 instances are acknowledged. Every photo
// record left must still have its picture and DICOM copy. A fresh start must leave the incoming
// folder empty, and resending all 40 must not create a second record for any of the five patients.
TEST(Receiver, KilledMidAssociationLeavesNoRecordWithoutItsFiles) {
  Practice practice;
  std::vector<fs::path> files;
  for (int i = 0; i < 40; ++i) {
    files.push_back(DicomBuilder()
                        .PatientID("K" + std::to_string(i % 5))
                        .InstanceUID("1.2.392.200036.9999.44." + std::to_string(i))
                        .StudyDate("20240520")
                        .Size(256, 256)
                        .Write(practice.dir / ("k" + std::to_string(i) + ".dcm")));
  }
  {
    // The inner scope ends the killed receiver's object before the second receiver starts on the
    // same port.
    ReceiverProcess receiver(practice);
    ASSERT_TRUE(receiver.WaitReady()) << receiver.Log();
    FILE* sender = ::popen(SendCommand(practice.port, files, "PANO").c_str(), "r");
    ASSERT_NE(sender, nullptr);
    // Killed once some instances are filed and the association goes on.
    std::string output;
    char line[512];
    while (Count(output, "Received Store Response (Success)") < 3 &&
           std::fgets(line, sizeof line, sender)) {
      output += line;
    }
    receiver.Stop(SIGKILL);
    while (std::fgets(line, sizeof line, sender)) output += line;
    ::pclose(sender);
    // Fewer than 40 successes shows the kill cut the association short.
    EXPECT_LT(Count(output, "Received Store Response (Success)"), 40) << output;
  }
  ExpectEveryRecordHasItsFiles(practice);
  // A new start clears what the killed one left unanswered, and takes the whole study again.
  ReceiverProcess again(practice);
  ASSERT_TRUE(again.WaitReady()) << again.Log();
  EXPECT_TRUE(fs::is_empty(practice.hold() / ".incoming"));
  // Instances filed before the kill are sent again here, and all 40 must be acknowledged.
  EXPECT_EQ(Send(practice.port, files).successes, 40);
  again.Stop(SIGTERM);
  UseSettings(practice.ini());
  for (int p = 0; p < 5; ++p) {
    EXPECT_EQ(import_test::PatientsWithId("K" + std::to_string(p)).size(), 1u) << p;
  }
  ExpectEveryRecordHasItsFiles(practice);
}

}  // namespace
