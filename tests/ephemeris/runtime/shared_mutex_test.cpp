#include "ephemeris/runtime/shared_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "ephemeris/runtime/wait_until.h"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::wait_until;

// An ordered log of events from several threads.
class EventLog {
 public:
  void add(const std::string& event) {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back(event);
  }
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

TEST(SharedMutex, ReadersShareTheLock) {
  SharedMutex lock;
  constexpr int kReaders = 4;
  std::atomic<int> inside{0};
  std::atomic<bool> release{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&] {
      std::shared_lock<SharedMutex> guard(lock);
      ++inside;
      wait_until([&] { return release.load(); });
    });
  }
  // All of them are inside at once.
  const bool all_in = wait_until([&] { return inside.load() == kReaders; });
  EXPECT_TRUE(all_in);
  EXPECT_EQ(lock.active_reader_count(), static_cast<uint64_t>(kReaders));
  release = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(lock.active_reader_count(), 0u);
}

TEST(SharedMutex, WaitingWriterBlocksNewReaders) {
  SharedMutex lock;
  EventLog log;
  lock.lock_shared();  // the first reader, held by this thread

  std::thread writer([&] {
    std::unique_lock<SharedMutex> guard(lock);
    log.add("writer");
  });
  ASSERT_TRUE(wait_until([&] { return lock.waiting_writer_count() == 1; }));

  std::thread late_reader([&] {
    std::shared_lock<SharedMutex> guard(lock);
    log.add("reader");
  });
  // A reader-preferring lock would let the late reader in beside the first
  // one now; this one must hold it back behind the waiting writer.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(log.events().empty());
  EXPECT_EQ(lock.active_reader_count(), 1u);

  lock.unlock_shared();
  writer.join();
  late_reader.join();
  EXPECT_EQ(log.events(), (std::vector<std::string>{"writer", "reader"}));
  EXPECT_EQ(lock.waiting_writer_count(), 0u);
  EXPECT_FALSE(lock.has_active_writer());
}

TEST(SharedMutex, WriterWaitsForReadersAndWritersQueue) {
  SharedMutex lock;
  EventLog log;
  lock.lock();  // this thread is the writer
  EXPECT_TRUE(lock.has_active_writer());

  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    std::unique_lock<SharedMutex> guard(lock);
    log.add("writer 2");
  });
  ASSERT_TRUE(wait_until([&] { return lock.waiting_writer_count() == 1; }));
  threads.emplace_back([&] {
    std::shared_lock<SharedMutex> guard(lock);
    log.add("reader");
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(log.events().empty());

  // Unlocking hands over to the waiting writer, not to the reader.
  lock.unlock();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(log.events(), (std::vector<std::string>{"writer 2", "reader"}));
}

TEST(SharedMutex, WritersExcludeEveryone) {
  SharedMutex lock;
  int64_t counter = 0;          // guarded by lock, deliberately not atomic
  int64_t mirror = 0;           // always equal to counter outside a writer
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int w = 0; w < 3; ++w) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        std::unique_lock<SharedMutex> guard(lock);
        ++counter;
        ++mirror;
      }
    });
  }
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        std::shared_lock<SharedMutex> guard(lock);
        if (counter != mirror) torn = true;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 6000);
  EXPECT_FALSE(torn.load());
  EXPECT_EQ(lock.active_reader_count(), 0u);
  EXPECT_EQ(lock.waiting_writer_count(), 0u);
}

TEST(SharedMutex, UnbalancedSharedReleaseLeavesCountsAlone) {
  SharedMutex lock;
  lock.unlock_shared();
  EXPECT_EQ(lock.active_reader_count(), 0u);
  lock.lock();  // still free
  lock.unlock();
}

}  // namespace
}  // namespace orvane
