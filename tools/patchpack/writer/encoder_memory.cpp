#include "tools/patchpack/writer/encoder_memory.h"

#include <cstdlib>
#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace patchpack {

namespace {

void* HeapAlloc(ISzAllocPtr, size_t size) { return ::operator new(size, std::nothrow); }
void HeapFree(ISzAllocPtr, void* address) { ::operator delete(address); }
const ISzAlloc kHeap = {HeapAlloc, HeapFree};

#ifdef __linux__
constexpr size_t kHugePage = size_t{2} << 20;

// Blocks of a huge page or more start on a huge-page boundary, so that the
// kernel can back all of them with huge pages; every block is freed with
// free(), whatever its size.
void* TableAlloc(ISzAllocPtr, size_t size) {
  if (size < kHugePage) return std::malloc(size);
  const size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
  void* block = std::aligned_alloc(kHugePage, rounded);
  // Only advice: without huge pages the tables work as well, more slowly.
  if (block) madvise(block, rounded, MADV_HUGEPAGE);
  return block;
}
void TableFree(ISzAllocPtr, void* address) { std::free(address); }
const ISzAlloc kTables = {TableAlloc, TableFree};
#endif

}  // namespace

const ISzAlloc* EncoderStateMemory() { return &kHeap; }

const ISzAlloc* MatchFinderMemory() {
#ifdef __linux__
  return &kTables;
#else
  return &kHeap;
#endif
}

}  // namespace patchpack
