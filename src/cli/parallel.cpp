// Workers sharing numbered tasks.
#include "cli/parallel.h"

#include <algorithm>
#include <system_error>

namespace cli {

WorkerPool::WorkerPool(int workers) {
  for (int k = 1; k < workers; ++k) {
    try {
      threads_.emplace_back(&WorkerPool::work, this, k);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the tasks are shared among those running
    }
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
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
