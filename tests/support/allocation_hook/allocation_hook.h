#pragma once

// Linked into a test program (the object library patcher_test_allocation_hook),
// this replaces the program's global operator new and delete, so that every
// C++ allocation is seen: each request is recorded (the largest one is kept)
// and one beyond the program's cap is refused as an exhausted machine would
// refuse it (std::bad_alloc, or nullptr from the nothrow forms).

#include <cstddef>

namespace patcher::testing {

// The largest request the program admits; the test program defines it.
std::size_t AllocationCap();

// Records a request of `size` bytes; returns whether it is within the cap.
// A test program that also replaces malloc and its kin calls it from there.
bool AdmitRequest(std::size_t size);

// The largest request recorded since the last ResetLargestRequest (or the
// program's start), admitted or not.
std::size_t LargestRequest();
void ResetLargestRequest();

}  // namespace patcher::testing
