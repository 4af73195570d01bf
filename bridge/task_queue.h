// DQ::TaskQueue: a FIFO of tasks served by one worker thread, which lives as
// long as the queue. The destructor runs the tasks still queued, then joins.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace DQ {

class TaskQueue {
 public:
  TaskQueue();
  ~TaskQueue();
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  void addTask(std::function<void()> task);
  // Posts a no-op and waits until the worker has reached it: every task posted
  // before has run. Must not be called on the worker itself (returns at once).
  void waitIdle();
  bool onWorker() const { return std::this_thread::get_id() == worker.get_id(); }

 private:
  // Shared with the worker, so that a queue destroyed by one of its own tasks
  // can let the worker finish on its own (it is then detached, not joined).
  struct State {
    std::deque<std::function<void()>> tasks;
    std::mutex mutex;
    std::condition_variable condition;
    bool stop = false;
  };
  static void run(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
  std::thread worker;
};

}  // namespace DQ
