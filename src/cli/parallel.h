// The one way the programs share work among threads: numbered tasks taken in order by a
// fixed set of workers, the first error of any of them reaching the caller.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace cli {

// Workers that live as long as the pool and run one batch of tasks at a time (a fit runs a
// batch per evaluation: starting threads for each would cost more than the batch).
class WorkerPool {
 public:
  // Up to `workers` workers (at least 1): the calling thread of run() is worker 0, and
  // workers - 1 threads are started here. A thread that cannot be started (the system's
  // limit on threads) leaves the pool with the workers it has.
  explicit WorkerPool(int workers);
  // Joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The workers of the pool (1 + the threads started).
  int workers() const { return static_cast<int>(threads_.size()) + 1; }

  // Runs body(task, worker) for task = 0 .. count - 1 and returns when all are done. Tasks
  // are taken in increasing order, each by the next free worker (0 .. workers() - 1, so that
  // body may keep a workspace per worker). Once a task has thrown, no further task starts;
  // when the tasks running have ended, the first exception thrown is rethrown here. One
  // batch at a time: run() must not be called from a task or from two threads at once.
  void run(int count, const std::function<void(int task, int worker)>& body);

 private:
  void work(int worker);
  void take_tasks(int worker);

  std::vector<std::thread> threads_;
  std::mutex lock_;
  std::condition_variable wake_, idle_;
  const std::function<void(int, int)>* body_ = nullptr;
  int count_ = 0, next_ = 0, busy_ = 0;
  long batch_ = 0;  // number of the current batch; a worker runs each batch once
  bool stop_ = false, failed_ = false;
  std::exception_ptr error_;
};

// One batch on a pool of its own: body(task, worker) for task = 0 .. count - 1 on up to
// `jobs` workers (never more than count), as WorkerPool::run.
void parallel_for(int count, int jobs, const std::function<void(int task, int worker)>& body);

}  // namespace cli
