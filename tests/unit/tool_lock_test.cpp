#include "tools/tool_lock.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace orl::tools {
namespace {

TEST(ToolLock, ReadersShare) {
  ToolLock lock;
  std::shared_lock first(lock);
  std::shared_lock second(lock);  // would block for ever if reads excluded each other
  EXPECT_EQ(lock.waitingWriters(), 0);
}

TEST(ToolLock, WaitingWriterGoesBeforeLaterReaders) {
  ToolLock lock;
  std::mutex orderMutex;
  std::vector<std::string> order;
  auto note = [&](const char* who) {
    std::lock_guard g(orderMutex);
    order.push_back(who);
  };

  std::shared_lock early(lock);
  std::thread writer([&] {
    std::unique_lock w(lock);
    note("writer");
  });
  ASSERT_TRUE(test::waitFor([&] { return lock.waitingWriters() == 1; }));
  std::thread lateReader([&] {
    std::shared_lock r(lock);
    note("late reader");
  });
  ASSERT_TRUE(test::waitFor([&] { return lock.waitingReaders() == 1; }));
  early.unlock();
  writer.join();
  lateReader.join();
  EXPECT_EQ(order, (std::vector<std::string>{"writer", "late reader"}));
}

TEST(ToolLock, WriterExcludesEveryone) {
  ToolLock lock;
  std::unique_lock w(lock);
  std::atomic<bool> read{false};
  std::thread reader([&] {
    std::shared_lock r(lock);
    read = true;
  });
  ASSERT_TRUE(test::waitFor([&] { return lock.waitingReaders() == 1; }));
  EXPECT_FALSE(read);
  w.unlock();
  reader.join();
  EXPECT_TRUE(read);
}

}  // namespace
}  // namespace orl::tools
