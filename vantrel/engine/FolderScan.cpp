#include "vantrel/engine/FolderScan.h"

#include <algorithm>

#include "vantrel/components/DicomObjects.h"
#include "vantrel/engine/AttrText.h"
#include "vantrel/engine/JapaneseText.h"
#include "vantrel/engine/WorkerPool.h"

namespace vantrel {

namespace {

// Files read ahead of the list: enough to keep the threads busy while the list takes a batch,
// few enough that a slow list does not pile up images.
constexpr std::size_t kReadAhead = 256;
constexpr unsigned kMaxThreads = 8;

}  // namespace

ScanEntry ReadScanEntry(const std::string& path) {
  ScanEntry entry;
  entry.path = path;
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

FolderScan::FolderScan(std::vector<std::string> paths, std::function<void()> onReady,
                       ScanOptions options)
    : m_paths(std::move(paths)),
      m_onReady(std::move(onReady)),
      m_entries(m_paths.size()),
      m_done(m_paths.size(), 0),
      m_hold(options.holdAfter) {
  unsigned threads = options.threads;
  if (threads == 0) threads = std::clamp(WorkerPool::UsableCores(), 2u, kMaxThreads);
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, m_paths.size()));
  for (unsigned i = 0; i < threads; ++i) m_threads.emplace_back([this] { Read(); });
}

FolderScan::~FolderScan() {
  Stop();
  for (std::thread& thread : m_threads) thread.join();
}

void FolderScan::Read() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [this] {
      return m_stopped || m_next >= m_paths.size() ||
             (m_next < m_taken + kReadAhead && m_next < m_hold);
    });
    if (m_stopped || m_next >= m_paths.size()) return;
    const std::size_t index = m_next++;
    lock.unlock();
    ScanEntry entry = ReadScanEntry(m_paths[index]);
    lock.lock();
    m_entries[index] = std::move(entry);
    m_done[index] = 1;
    // Announced once until taken: a busy list gets one call for many files.
    if (index == m_taken && !m_announced && m_onReady) {
      m_announced = true;
      lock.unlock();
      m_onReady();
      lock.lock();
    }
  }
}

std::vector<ScanEntry> FolderScan::TakeReady() {
  std::vector<ScanEntry> ready;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_announced = false;
    while (m_taken < m_paths.size() && m_done[m_taken]) {
      ready.push_back(std::move(m_entries[m_taken]));
      m_entries[m_taken] = ScanEntry();
      ++m_taken;
    }
  }
  // Room to read ahead again.
  if (!ready.empty()) m_wake.notify_all();
  return ready;
}

std::size_t FolderScan::Taken() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_taken;
}

bool FolderScan::Finished() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_stopped || m_taken == m_paths.size();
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
  }
  m_wake.notify_all();
}

}  // namespace vantrel
