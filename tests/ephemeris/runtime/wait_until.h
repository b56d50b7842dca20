// Bounded waiting for the thread tests: spins until done() holds or a
// generous deadline passes, so that a broken lock or gate fails its test
// instead of hanging it. The tests assert on the result.
#pragma once

#include <chrono>
#include <thread>

namespace orvane::test {

template <typename Done>
bool wait_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace orvane::test
