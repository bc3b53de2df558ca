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
//
// A thread takes 0.1 to 0.3 ms to start on a virtual machine (the kernel starts one at a
// time): 14 threads started one after another take as long as a short band's whole share
// of work on 15 threads. So the threads start one another in a binary tree (the
// constructor starts worker 1, and worker w starts 2w and 2w + 1 before it takes tasks),
// and each takes tasks as soon as it runs: the caller goes on at once (reading, say, or
// taking tasks itself), and no worker waits for the others to exist.
class WorkerPool {
 public:
  // Up to `workers` workers (at least 1): the calling thread of run() is worker 0, and
  // workers - 1 threads are started, in the background (the constructor starts the first
  // only). A thread that cannot be started (the system's limit on threads) leaves the pool
  // with the workers it has: those it would have started are not started either.
  explicit WorkerPool(int workers);
  // Waits until every thread has started (or failed to), then joins them.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The workers asked for: every worker number given to a task is below it (a worker whose
  // thread could not be started never takes a task).
  int workers() const { return workers_; }

  // Runs body(task, worker) for task = 0 .. count - 1 and returns when all are done. Tasks
  // are taken in increasing order, each by the next free worker (0 .. workers() - 1, so that
  // body may keep a workspace per worker); a thread still starting joins the batch when it
  // is ready, while tasks remain. Once a task has thrown, no further task starts; when the
  // tasks running have ended, the first exception thrown is rethrown here. One batch at a
  // time: run() must not be called from a task or from two threads at once.
  void run(int count, const std::function<void(int task, int worker)>& body);

 private:
  void start(int worker);  // the thread of worker >= 1: starts its children, then works
  void spawn(int worker);  // starts worker's thread, or gives up its part of the tree
  void settle(int threads);
  void work(int worker);
  void take_tasks(int worker);

  const int workers_;
  std::vector<std::thread> threads_;  // threads_[w - 1] runs worker w, once started
  std::mutex lock_;
  std::condition_variable wake_, idle_, settled_;
  int settled_count_ = 0;  // threads started or given up, of workers_ - 1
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
