// A writer-preferring reader/writer lock built from one mutex and two
// condition variables.
//
// Readers share the lock; a writer holds it alone. A writer that is waiting
// blocks every new reader, so a stream of readers cannot starve it. The lock
// is not re-entrant: a thread holding it in either mode must not ask for it
// again (with a writer waiting, a second shared request of the same thread
// would wait behind that writer forever).
//
// The member names are those of the standard lockable concepts, so that
// std::unique_lock and std::shared_lock take it in scoped form.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orvane {

class SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;
  ~SharedMutex() = default;

  void lock_shared();
  void unlock_shared();
  void lock();
  void unlock();

  // Snapshots of the counters, for tests and diagnostics.
  uint64_t active_reader_count() const;
  uint64_t waiting_writer_count() const;
  bool has_active_writer() const;

 private:
  // Declared in this order so that destruction releases the writers' and the
  // readers' condition variables, then the mutex.
  mutable std::mutex mutex_;
  std::condition_variable readers_cv_;
  std::condition_variable writers_cv_;
  uint64_t active_readers_ = 0;
  uint64_t waiting_writers_ = 0;
  bool writer_active_ = false;
};

}  // namespace orvane
