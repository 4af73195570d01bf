/*
 * Tests the bridge's task queue: tasks run one at a time, in posting order, on a single worker
 * thread other than the caller's; the destructor still runs tasks queued before it; and a task may
 * destroy the queue it runs on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "bridge/task_queue.h"

namespace {

TEST(TaskQueue, RunsTasksInPostingOrderOnOneThread) {
  std::vector<int> order;
  std::thread::id worker;
  bool oneThread = true;
  {
    DQ::TaskQueue q;
    for (int i = 0; i < 50; ++i)
      q.addTask([&, i] {
        if (i == 0) worker = std::this_thread::get_id();
        oneThread = oneThread && std::this_thread::get_id() == worker;
        order.push_back(i);
      });
    // Waits for all 50 tasks before the count is checked inside the scope.
    q.waitIdle();
    EXPECT_EQ(order.size(), 50u);
  }
  // The order is checked after the queue's destructor has finished.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
  EXPECT_TRUE(oneThread);
  EXPECT_NE(worker, std::this_thread::get_id());
}

TEST(TaskQueue, DestructorRunsWhatIsStillQueued) {
  std::atomic<int> ran{0};
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  {
    DQ::TaskQueue q;
    // The first task blocks the worker until the gate opens, so the counting tasks stay queued
    // behind it.
    q.addTask([open] { open.wait(); });
    for (int i = 0; i < 5; ++i) q.addTask([&] { ++ran; });
    gate.set_value();
  }
  EXPECT_EQ(ran.load(), 5);
}

TEST(TaskQueue, ATaskMayDestroyItsOwnQueue) {
  auto holder = std::make_shared<std::unique_ptr<DQ::TaskQueue>>(new DQ::TaskQueue());
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  (*holder)->addTask([holder, &done] {
    holder->reset();  // destroyed on its own worker: must not join itself
    done.set_value();
  });
  // The test ends only after the task has run to its end.
  finished.wait();
}

}  // namespace
