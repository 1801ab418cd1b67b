#pragma once
// The reading half of the folder scan, apart from any window: the reading of the files that
// ListFolderFiles (FolderListing.h) names, on a few threads, handed out in list order to whoever
// fills the list. It can be stopped between files. Tests and benchmarks drive it without a dialog.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dicom {
class DicomImage;
}

namespace vantrel {

// One file as the scan read it.
struct ScanEntry {
  std::string path;
  // The library's read returned (its image, possibly none, is what the preview keeps).
  bool read = false;
  std::shared_ptr<dicom::DicomImage> image;
  // All texts of the row could be had: the file is listed.
  bool listed = false;
  std::string id, storedName, studyDate, studyUid, seriesUid, imageNo, sex, birthDate, modality;
};

// Reads one file for the list. Never throws for a file that cannot be read.
ScanEntry ReadScanEntry(const std::string& path);

struct ScanOptions {
  unsigned threads = 0;  // 0: by the machine's cores
  // The reading waits before this many files until Release or Stop, so that a test sees a scan
  // under way whatever the speed of the machine.
  std::size_t holdAfter = std::numeric_limits<std::size_t>::max();
};

class FolderScan {
 public:
  // onReady is called on a reading thread when entries wait to be taken and none were announced
  // since the last TakeReady; it must only post a call to the thread that takes them.
  FolderScan(std::vector<std::string> paths, std::function<void()> onReady,
             ScanOptions options = ScanOptions());
  // Stops, and waits for the file each thread is reading.
  ~FolderScan();
  FolderScan(const FolderScan&) = delete;
  FolderScan& operator=(const FolderScan&) = delete;

  // The files read since the last call, in list order, each once.
  std::vector<ScanEntry> TakeReady();
  std::size_t Total() const { return m_paths.size(); }
  // Files handed out by TakeReady so far.
  std::size_t Taken() const;
  // Every file handed out, or the scan stopped: nothing more comes.
  bool Finished() const;
  bool Stopped() const;
  // No file is started after this; those already read are still handed out once.
  void Stop();
  // Lets a held scan go on.
  void Release();

 private:
  void Read();

  const std::vector<std::string> m_paths;
  const std::function<void()> m_onReady;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::vector<ScanEntry> m_entries;
  std::vector<char> m_done;  // per file: read and waiting to be taken, or taken
  std::size_t m_next = 0;    // the next file a thread starts
  std::size_t m_taken = 0;
  std::size_t m_hold;
  bool m_stopped = false;
  bool m_announced = false;
  std::vector<std::thread> m_threads;
};

}  // namespace vantrel
