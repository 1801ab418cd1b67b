#pragma once
// A few threads for the import's file work (rendering and encoding the store picture, writing and
// copying files, waiting for the disk), so that it overlaps with the run's own steps. The tasks
// touch neither windows nor the database; the run waits for each result before it records it.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads);
  // Runs every task submitted to its end, then ends the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Tasks start in the order submitted; the future gives the result (or the task's exception).
  template <class Task>
  auto Submit(Task task) -> std::future<decltype(task())> {
    auto packaged = std::make_shared<std::packaged_task<decltype(task())()>>(std::move(task));
    std::future<decltype(task())> result = packaged->get_future();
    Push([packaged] { (*packaged)(); });
    return result;
  }

  // The cores the calling thread may run on, at least 1.
  static unsigned UsableCores();
  // Threads for the import's writing: twice the usable cores (the tasks wait for the file system
  // too), at most 12.
  static unsigned DefaultThreads();
  // Threads that only wait for the disk: more of them keep more writes in the disk's queue.
  static unsigned FlushThreads();

 private:
  void Push(std::function<void()> task);
  void Work();

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_tasks;
  bool m_stopping = false;
  std::vector<std::thread> m_threads;
};

}  // namespace vantrel
