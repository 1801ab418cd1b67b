// The receiver against DCMTK's storescp, both receiving the same instances from storescu over
// loopback in the same run: the time from the sender's start to its last answer, rounds
// interleaved, median and spread of each and their ratio. storescp only writes each instance to
// a file; the receiver also matches or registers the patient, renders and files the picture and
// its copies, records the photo and waits for the disk before it answers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchStats.h"
#include "DicomBuilder.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int FreePort() {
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

// A receiving program started with its output to /dev/null.
pid_t Start(const std::vector<std::string>& args, const std::string& ini) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!ini.empty()) ::setenv("MORVATH_INI", ini.c_str(), 1);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

bool WaitReady(int port) {
  const std::string echo =
      "echoscu -aet PANO -aec VANTREL 127.0.0.1 " + std::to_string(port) + " >/dev/null 2>&1";
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    if (std::system(echo.c_str()) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void Stop(pid_t pid) {
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
}

// Seconds storescu takes to send every file of folder; negative when not every one succeeded.
double Send(int port, const fs::path& folder, std::size_t count) {
  const std::string command = "storescu -v +sd -aet PANO -aec VANTREL 127.0.0.1 " +
                              std::to_string(port) + " '" + folder.string() +
                              "' 2>&1 | grep -c 'Received Store Response (Success)'";
  const auto start = Clock::now();
  const std::string out = testing_support::CommandOutput(command);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return std::strtoul(out.c_str(), nullptr, 10) == count ? seconds : -1.0;
}

double ReceiverRound(const fs::path& instances, std::size_t count) {
  testing_support::TempDir dir;
  fs::create_directories(dir / "store");
  const int port = FreePort();
  const std::string ini = (dir / "morvath.ini").string();
  testing_support::WriteFile(ini, "[MORVATH]\nDATABASE=" + (dir / "practice.db").string() +
                                      "\nIMAGE_STORE=" + (dir / "store").string() +
                                      "\n[RECEIVER]\nAE_TITLE=VANTREL\nPORT=" +
                                      std::to_string(port) + "\nALLOWED=PANO@127.0.0.1\n");
  const pid_t pid = Start({VANTREL_PROGRAM, "--receive"}, ini);
  double seconds = -1.0;
  if (WaitReady(port)) seconds = Send(port, instances, count);
  Stop(pid);
  return seconds;
}

double StorescpRound(const fs::path& instances, std::size_t count) {
  testing_support::TempDir dir;
  const int port = FreePort();
  const pid_t pid =
      Start({"storescp", "-aet", "VANTREL", "-od", dir.str(), std::to_string(port)}, "");
  double seconds = -1.0;
  if (WaitReady(port)) seconds = Send(port, instances, count);
  Stop(pid);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::size_t count = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 500;
  testing_support::TempDir instances;
  // A study as a dental unit sends it: a few patients, 256 x 256 12-bit pictures.
  for (std::size_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "i%05zu.dcm", i);
    testing_support::DicomBuilder()
        .PatientID("B" + std::to_string(i % 20))
        .InstanceUID("1.2.392.200036.9999.60." + std::to_string(i + 1))
        .StudyDate("20240612")
        .Size(256, 256)
        .Pattern(testing_support::DicomPattern::Noise)
        .Write(instances / name);
  }
  std::vector<double> receiver, storescp;
  for (int round = 0; round < rounds; ++round) {
    // Interleaved, each side first in turn.
    const bool receiverFirst = round % 2 == 0;
    for (int side = 0; side < 2; ++side) {
      const bool ours = (side == 0) == receiverFirst;
      const double seconds =
          ours ? ReceiverRound(instances.path(), count) : StorescpRound(instances.path(), count);
      if (seconds < 0) {
        std::fprintf(stderr, "bench_receive: %s did not answer every instance with success\n",
                     ours ? "vantrel --receive" : "storescp");
        return 1;
      }
      (ours ? receiver : storescp).push_back(seconds);
    }
  }
  std::printf("%zu instances, %d rounds, storescu over loopback to the last answer\n", count,
              rounds);
  std::printf(
      "peer: storescp on the same single association, each instance written to a file only (not "
      "flushed, no database, no picture): less work than the receiver's, which files, records "
      "and flushes before it answers\n");
  std::printf("  vantrel --receive: %s\n", bench::Spread(receiver).c_str());
  std::printf("  storescp (files):  %s\n", bench::Spread(storescp).c_str());
  std::printf("  ratio receiver / storescp: %.2f (target 1.50 or less)\n",
              bench::Median(receiver) / bench::Median(storescp));
  return 0;
}
