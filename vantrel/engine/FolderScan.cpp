#include "vantrel/engine/FolderScan.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "vantrel/components/DicomObjects.h"
#include "vantrel/engine/AttrText.h"
#include "vantrel/engine/JapaneseText.h"
#include "vantrel/engine/WorkerPool.h"

namespace vantrel {

namespace {

constexpr unsigned kMaxThreads = 8;

bool IsDicomDirName(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  static const std::string kDicomDir = "DICOMDIR";
  return name.size() == kDicomDir.size() &&
         std::equal(name.begin(), name.end(), kDicomDir.begin(), [](unsigned char a, char b) {
           return std::toupper(a) == static_cast<unsigned char>(b);
         });
}

// Listing threads of scans that ended before their files were listed; joined at the latest when
// the program ends, before the DICOM library's own globals go.
class AbandonedListings {
 public:
  ~AbandonedListings() { JoinAll(); }
  void Add(std::thread thread) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_threads.push_back(std::move(thread));
  }
  void JoinAll() {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      threads.swap(m_threads);
    }
    for (std::thread& thread : threads) thread.join();
  }

 private:
  std::mutex m_mutex;
  std::vector<std::thread> m_threads;
};

AbandonedListings& Abandoned() {
  static AbandonedListings listings;
  return listings;
}

}  // namespace

ScanEntry ReadScanEntry(const std::string& path) {
  ScanEntry entry;
  entry.path = path;
  if (IsDicomDirName(path)) return entry;
  try {
    dicom::DicomImages images;
    entry.image = images.Read(path);
    entry.read = true;
    if (!entry.image) return entry;
    for (int dispid : {210, 211, 212}) entry.image->SetProperty(dispid, 0);
  } catch (const dicom::DicomError&) {
    entry.read = false;
    entry.image.reset();
    return entry;
  }
  // All texts are read before the row is made, so that a file whose attributes cannot be had is
  // passed over whole instead of leaving a half-filled row.
  try {
    const std::shared_ptr<dicom::DicomImage>& image = entry.image;
    for (int dispid : {500, 501}) image->SetProperty(dispid, 1);
    entry.id = image->PatientID();
    entry.storedName = DecodeJis(image->Name().c_str());
    entry.studyDate = GetAttrText(image, 0x0008, 0x0020);
    entry.studyUid = image->StudyUID();
    entry.seriesUid = image->SeriesUID();
    entry.imageNo = GetAttrText(image, 0x0020, 0x0013);
    entry.sex = image->Sex();
    entry.birthDate = GetAttrText(image, 0x0010, 0x0030);
    entry.modality = GetAttrText(image, 0x0008, 0x0060);
    entry.listed = true;
  } catch (const dicom::DicomError&) {
    entry.listed = false;
  }
  return entry;
}

// What the listing thread shares with its scan: the scan may end, and go, before the listing.
struct FolderScan::Handoff {
  std::mutex mutex;
  bool abandoned = false;  // the scan ended first: the files listed go nowhere
};

FolderScan::FolderScan(std::vector<std::string> paths, std::function<void()> onReady,
                       ScanOptions options)
    : m_onReady(std::move(onReady)),
      m_hold(options.holdAfter),
      m_threadCount(options.threads),
      m_holdListed(false) {
  std::lock_guard<std::mutex> lock(m_mutex);
  StartReading(std::move(paths));
}

FolderScan::FolderScan(Lister list, std::function<void()> onReady, ScanOptions options)
    : m_onReady(std::move(onReady)),
      m_hold(options.holdAfter),
      m_threadCount(options.threads),
      m_holdListed(options.holdListed),
      m_handoff(std::make_shared<Handoff>()) {
  m_lister = std::thread([this, list = std::move(list), handoff = m_handoff] {
    std::vector<std::string> paths;
    try {
      paths = list();
    } catch (...) {
      // A listing that fails lists nothing; the scan ends empty.
      paths.clear();
    }
    std::lock_guard<std::mutex> handed(handoff->mutex);
    if (handoff->abandoned) return;  // the scan is gone
    {
      // The scan waits for the handoff before it goes: it is still here while this waits.
      std::unique_lock<std::mutex> lock(m_mutex);
      m_wake.wait(lock, [this] { return m_stopped || !m_holdListed; });
      if (m_stopped) paths.clear();
      StartReading(std::move(paths));
    }
    if (m_onReady) m_onReady();
  });
}

FolderScan::~FolderScan() {
  Stop();
  if (m_lister.joinable()) {
    bool listing;
    {
      std::lock_guard<std::mutex> handed(m_handoff->mutex);
      std::lock_guard<std::mutex> lock(m_mutex);
      listing = !m_listed;
      m_handoff->abandoned = listing;
    }
    if (listing) {
      Abandoned().Add(std::move(m_lister));
    } else {
      m_lister.join();
    }
  }
  WaitForReaders();
}

void FolderScan::WaitForAbandonedListings() { Abandoned().JoinAll(); }

// Called with m_mutex held.
void FolderScan::StartReading(std::vector<std::string> paths) {
  m_paths = std::move(paths);
  m_entries.resize(m_paths.size());  // empty slots: a file's entry is made once it is read
  m_done.assign(m_paths.size(), 0);
  m_listed = true;
  unsigned threads = m_threadCount;
  if (threads == 0) threads = std::clamp(WorkerPool::UsableCores(), 2u, kMaxThreads);
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, m_paths.size()));
  for (unsigned i = 0; i < threads; ++i) m_threads.emplace_back([this] { Read(); });
}

void FolderScan::WaitForReaders() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    threads.swap(m_threads);
  }
  for (std::thread& thread : threads) thread.join();
}

void FolderScan::Read() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [this] { return m_stopped || m_next >= m_paths.size() || m_next < m_hold; });
    if (m_stopped || m_next >= m_paths.size()) return;
    const std::size_t index = m_next++;
    lock.unlock();
    auto entry = std::make_unique<ScanEntry>(ReadScanEntry(m_paths[index]));
    lock.lock();
    m_entries[index] = std::move(entry);
    m_done[index] = 1;
    if (index != m_frontier) continue;
    // The files read in a row from here on are ready: their parsed headers are freed here, on
    // this thread, all but the last one read.
    std::vector<std::shared_ptr<dicom::DicomImage>> unused;
    for (; m_frontier < m_paths.size() && m_done[m_frontier]; ++m_frontier) {
      ScanEntry& ready = *m_entries[m_frontier];
      if (!ready.read) continue;
      unused.push_back(std::move(m_lastImage));
      m_lastImage = std::move(ready.image);
      m_anyRead = true;
    }
    // Announced once until taken: a busy list gets one call for many files.
    const bool announce = !m_announced && m_onReady;
    m_announced = m_announced || announce;
    lock.unlock();
    unused.clear();
    if (announce) m_onReady();
    lock.lock();
  }
}

std::vector<ScanEntry> FolderScan::TakeReady() {
  std::vector<ScanEntry> ready;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_announced = false;
  ready.reserve(m_frontier - m_taken);
  for (; m_taken < m_frontier; ++m_taken) {
    ready.push_back(std::move(*m_entries[m_taken]));
    m_entries[m_taken].reset();
  }
  return ready;
}

bool FolderScan::Listed() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_listed;
}

std::size_t FolderScan::Total() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_paths.size();
}

bool FolderScan::AnyRead() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_anyRead;
}

std::shared_ptr<dicom::DicomImage> FolderScan::LastImage() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lastImage;
}

std::size_t FolderScan::Taken() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_taken;
}

bool FolderScan::Finished() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_stopped || (m_listed && m_taken == m_paths.size());
}

bool FolderScan::Stopped() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_stopped;
}

void FolderScan::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
  }
  m_wake.notify_all();
}

void FolderScan::Release() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hold = std::numeric_limits<std::size_t>::max();
    m_holdListed = false;
  }
  m_wake.notify_all();
}

}  // namespace vantrel
