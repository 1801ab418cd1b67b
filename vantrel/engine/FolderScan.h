#pragma once
// The reading half of the folder scan, apart from any window: the reading of the files that
// ListFolderFiles (FolderListing.h) names, on a few threads, handed out in list order to whoever
// fills the list. It can be stopped between files. Tests and benchmarks drive it without a dialog.
// The readers never wait for whoever takes the entries: they read on to the end, free each file's
// parsed header themselves and keep only the last image read, for the preview.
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

// Reads one file for the list. Never throws for a file that cannot be read. A DICOMDIR is a
// directory of a CD's files, not an image: it is neither read nor listed.
ScanEntry ReadScanEntry(const std::string& path);

struct ScanOptions {
  unsigned threads = 0;  // 0: by the machine's cores
  // The reading waits before this many files until Release or Stop, so that a test sees a scan
  // under way whatever the speed of the machine.
  std::size_t holdAfter = std::numeric_limits<std::size_t>::max();
  // With a listing of its own, the scan waits once the files are listed until Release or Stop,
  // so that a test sees the listing under way.
  bool holdListed = false;
};

class FolderScan {
 public:
  using Lister = std::function<std::vector<std::string>()>;

  // onReady is called on a reading thread when entries wait to be taken and none were announced
  // since the last TakeReady, and once the files are listed; it must only post a call to the
  // thread that takes them.
  FolderScan(std::vector<std::string> paths, std::function<void()> onReady,
             ScanOptions options = ScanOptions());
  // The files are listed first, on a thread of the scan's own: a CD's large DICOMDIR takes
  // seconds to list, and the scan can be stopped meanwhile.
  FolderScan(Lister list, std::function<void()> onReady, ScanOptions options = ScanOptions());
  // Stops, and waits for the file each thread is reading. A listing under way is not waited for:
  // it ends on its own and its files are dropped (WaitForAbandonedListings).
  ~FolderScan();
  FolderScan(const FolderScan&) = delete;
  FolderScan& operator=(const FolderScan&) = delete;

  // The files read since the last call, in list order, each once, without their images.
  std::vector<ScanEntry> TakeReady();
  // False while the files are still being listed.
  bool Listed() const;
  // Files to read (0 until listed).
  std::size_t Total() const;
  // Files handed out by TakeReady so far.
  std::size_t Taken() const;
  // Every file handed out, or the scan stopped: nothing more comes.
  bool Finished() const;
  bool Stopped() const;
  // No file is started after this; those already read are still handed out once.
  void Stop();
  // Lets a held scan go on.
  void Release();
  // Waits until no file is being read any more (after Stop or at the end); what was read is then
  // all handed out by the next TakeReady.
  void WaitForReaders();
  // Whether some file was read, and the image of the last such file (none when that file was not
  // an image), of the files read so far in list order: after WaitForReaders and a last
  // TakeReady, of those handed out.
  bool AnyRead() const;
  std::shared_ptr<dicom::DicomImage> LastImage() const;

  // Waits for the listings of scans ended before their files were listed (at the latest when the
  // program ends: none still runs inside the DICOM library as it shuts down).
  static void WaitForAbandonedListings();

 private:
  struct Handoff;
  void StartReading(std::vector<std::string> paths);
  void Read();

  std::vector<std::string> m_paths;  // set once, before the readers start
  const std::function<void()> m_onReady;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  // Per file: its entry from when it is read until it is taken; a slot costs a pointer.
  std::vector<std::unique_ptr<ScanEntry>> m_entries;
  std::vector<char> m_done;  // per file: read and waiting to be taken, or taken
  std::size_t m_next = 0;    // the next file a thread starts
  std::size_t m_taken = 0;
  // Files 0..m_frontier-1 are all read; their images are dropped as the frontier passes them,
  // but for the last one read, which is kept for the preview.
  std::size_t m_frontier = 0;
  bool m_anyRead = false;
  std::shared_ptr<dicom::DicomImage> m_lastImage;
  std::size_t m_hold;
  unsigned m_threadCount;
  bool m_holdListed;
  bool m_listed = false;
  bool m_stopped = false;
  bool m_announced = false;
  std::vector<std::thread> m_threads;
  // The listing thread, and what it shares with the scan: a scan that ends first leaves it.
  std::shared_ptr<Handoff> m_handoff;
  std::thread m_lister;
};

}  // namespace vantrel
