#include "vantrel/engine/WorkerPool.h"

#include <sched.h>

#include <algorithm>

namespace vantrel {

namespace {
// The writing waits for the file system now and then, so a few more threads than cores keep
// both busy. The flushers only wait; the disk takes more flushes at once than there are cores.
constexpr unsigned kMaxThreads = 12;
constexpr unsigned kFlushThreads = 16;
}  // namespace

WorkerPool::WorkerPool(unsigned threads) {
  for (unsigned i = 0; i < std::max(threads, 1u); ++i) m_threads.emplace_back([this] { Work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  for (std::thread& thread : m_threads) thread.join();
}

unsigned WorkerPool::UsableCores() {
  // The cores this thread may run on: fewer than the machine has when the program is bound to
  // some of them (taskset, a container's cpuset).
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (::sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_COUNT(&cores) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&cores));
  }
  return std::max(std::thread::hardware_concurrency(), 1u);
}

unsigned WorkerPool::DefaultThreads() { return std::clamp(UsableCores() * 2, 2u, kMaxThreads); }

unsigned WorkerPool::FlushThreads() { return kFlushThreads; }

void WorkerPool::Push(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tasks.push_back(std::move(task));
  }
  m_wake.notify_one();
}

void WorkerPool::Work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
      if (m_tasks.empty()) return;  // stopping, and nothing left to run
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
    task();
  }
}

}  // namespace vantrel
