// Replaces the global allocation functions of a test program so that a test
// can make an allocation fail on purpose. Include it in exactly one source
// file of the program (each *_test.cpp is a program of its own).
//
// g_allocations_left: -1, every allocation succeeds; n >= 0, the allocation
// after n more that succeed fails, and so does every one after it until the
// test sets the counter again.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

std::atomic<long> g_allocations_left{-1};

void* operator new(std::size_t size) {
  const long left = g_allocations_left.load();
  if (left == 0) throw std::bad_alloc();
  if (left > 0) g_allocations_left.store(left - 1);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Sorts and nothrow allocations come through here.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
__attribute__((noinline)) void operator delete(void* p, std::size_t) noexcept { std::free(p); }
