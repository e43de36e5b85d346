/*
 * Routes the program's C++ allocations to malloc and free so that a test can watch and limit them.
 * The throwing and nothrow forms of new meet in Allocate, which asks AdmitRequest before malloc is
 * reached; a refusal and a failed malloc both come back as null.
 */
#include "tests/support/allocation_hook/allocation_hook.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace patcher::testing {
namespace {

std::atomic<std::size_t> largest_request{0};

void* Allocate(std::size_t size) {
  // malloc(0) may return null, which would look like a refusal, so an empty request takes one
  // byte.
  return AdmitRequest(size) ? std::malloc(size == 0 ? 1 : size) : nullptr;
}

}  // namespace

bool AdmitRequest(std::size_t size) {
  std::size_t seen = largest_request.load();
  // A failed exchange reloads seen, so the loop ends once this size is stored or another thread
  // has stored one at least as large.
  while (size > seen && !largest_request.compare_exchange_weak(seen, size)) {
  }
  return size <= AllocationCap();
}

std::size_t LargestRequest() { return largest_request.load(); }

void ResetLargestRequest() { largest_request = 0; }

}  // namespace patcher::testing

void* operator new(std::size_t size) {
  if (void* block = patcher::testing::Allocate(size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return patcher::testing::Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return patcher::testing::Allocate(size);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
