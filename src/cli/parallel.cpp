// Workers sharing numbered tasks.
#include "cli/parallel.h"

#include <algorithm>
#include <system_error>

namespace cli {

namespace {

// Workers in the part of the tree of pool workers 1 .. workers - 1 under worker w
// (w itself, 2w and 2w + 1, their children, ...).
int part_of_tree(int w, int workers) {
  int count = 0;
  for (long lo = w, hi = w; lo < workers; lo = 2 * lo, hi = 2 * hi + 1)
    count += static_cast<int>(std::min<long>(hi, workers - 1) - lo + 1);
  return count;
}

}  // namespace

WorkerPool::WorkerPool(int workers)
    : workers_(std::max(1, workers)), threads_(static_cast<std::size_t>(workers_ - 1)) {
  if (workers_ > 1) spawn(1);
}

WorkerPool::~WorkerPool() {
  {
    std::unique_lock<std::mutex> hold(lock_);
    stop_ = true;
    // Threads still starting others would write to threads_ after the joins below.
    settled_.wait(hold, [&] { return settled_count_ == workers_ - 1; });
  }
  wake_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

void WorkerPool::settle(int threads) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    settled_count_ += threads;
  }
  settled_.notify_all();
}

void WorkerPool::spawn(int worker) {
  try {
    threads_[static_cast<std::size_t>(worker - 1)] = std::thread(&WorkerPool::start, this, worker);
  } catch (const std::system_error&) {
    // No more threads to be had: the tasks are shared among those running.
    settle(part_of_tree(worker, workers_));
    return;
  }
  settle(1);
}

void WorkerPool::start(int worker) {
  for (int child = 2 * worker; child <= 2 * worker + 1 && child < workers_; ++child) {
    bool stopping;
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping = stop_;
    }
    if (stopping)
      settle(part_of_tree(child, workers_));  // the pool ends before the child was needed
    else
      spawn(child);
  }
  work(worker);
}

void WorkerPool::take_tasks(int worker) {
  for (;;) {
    int task;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (failed_ || next_ >= count_) return;
      task = next_++;
    }
    try {
      (*body_)(task, worker);
    } catch (...) {
      std::lock_guard<std::mutex> hold(lock_);
      if (!error_) error_ = std::current_exception();
      failed_ = true;
    }
  }
}

void WorkerPool::work(int worker) {
  long done_batch = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(lock_);
      wake_.wait(hold, [&] { return stop_ || batch_ != done_batch; });
      if (stop_) return;
      done_batch = batch_;
      ++busy_;
    }
    take_tasks(worker);
    {
      std::lock_guard<std::mutex> hold(lock_);
      --busy_;
    }
    idle_.notify_all();
  }
}

void WorkerPool::run(int count, const std::function<void(int task, int worker)>& body) {
  if (count <= 0) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    body_ = &body;
    count_ = count;
    next_ = 0;
    failed_ = false;
    error_ = nullptr;
    ++batch_;
  }
  if (!threads_.empty()) wake_.notify_all();
  take_tasks(0);
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> hold(lock_);
    // Every task has been taken; wait for those still running on other workers.
    idle_.wait(hold, [&] { return busy_ == 0; });
    body_ = nullptr;
    error = error_;
    error_ = nullptr;
  }
  if (error) std::rethrow_exception(error);
}

void parallel_for(int count, int jobs, const std::function<void(int task, int worker)>& body) {
  if (count <= 0) return;
  WorkerPool pool(std::max(1, std::min(jobs, count)));
  pool.run(count, body);
}

}  // namespace cli
