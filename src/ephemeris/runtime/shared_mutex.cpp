#include "ephemeris/runtime/shared_mutex.h"

namespace orvane {

void SharedMutex::lock_shared() {
  std::unique_lock<std::mutex> guard(mutex_);
  readers_cv_.wait(guard, [this] { return !writer_active_ && waiting_writers_ == 0; });
  ++active_readers_;
}

void SharedMutex::unlock_shared() {
  std::lock_guard<std::mutex> guard(mutex_);
  // An unbalanced release finds no reader to remove; it still wakes a writer
  // so that nobody stays blocked on a count that can no longer fall.
  if (active_readers_ > 0) {
    --active_readers_;
    if (active_readers_ == 0) writers_cv_.notify_one();
  } else {
    writers_cv_.notify_one();
  }
}

void SharedMutex::lock() {
  std::unique_lock<std::mutex> guard(mutex_);
  ++waiting_writers_;
  writers_cv_.wait(guard, [this] { return !writer_active_ && active_readers_ == 0; });
  --waiting_writers_;
  writer_active_ = true;
}

void SharedMutex::unlock() {
  std::lock_guard<std::mutex> guard(mutex_);
  writer_active_ = false;
  if (waiting_writers_ > 0) {
    writers_cv_.notify_one();
  } else {
    readers_cv_.notify_all();
  }
}

uint64_t SharedMutex::active_reader_count() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return active_readers_;
}

uint64_t SharedMutex::waiting_writer_count() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return waiting_writers_;
}

bool SharedMutex::has_active_writer() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return writer_active_;
}

}  // namespace orvane
