#include "bridge/task_queue.h"

#include <future>

namespace DQ {

TaskQueue::TaskQueue() : state_(std::make_shared<State>()) {
  worker = std::thread(&TaskQueue::run, state_);
}

TaskQueue::~TaskQueue() {
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stop = true;
  }
  state_->condition.notify_all();
  if (!worker.joinable()) return;
  if (onWorker()) {
    worker.detach();  // the worker serves what is left and ends by itself
  } else {
    worker.join();
  }
}

void TaskQueue::addTask(std::function<void()> task) {
  // Once the task is queued it may run and destroy this queue: only the shared
  // state is used from then on.
  const std::shared_ptr<State> s = state_;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    s->tasks.push_back(std::move(task));
  }
  s->condition.notify_one();
}

void TaskQueue::waitIdle() {
  if (onWorker()) return;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> reached = done->get_future();
  addTask([done] { done->set_value(); });
  reached.wait();
}

void TaskQueue::run(std::shared_ptr<State> s) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(s->mutex);
      while (s->tasks.empty()) {
        if (s->stop) return;
        s->condition.wait(lock);
      }
      task = std::move(s->tasks.front());
      s->tasks.pop_front();
    }
    task();
  }
}

}  // namespace DQ
