// address_probe PAYLOAD_MB: how large a container the 32-bit patcher could
// decode. Reserves PAYLOAD_MB of address space, as the mapped payload
// resource takes it, then finds by bisection the largest block that
// `new (std::nothrow)` hands out, as the patcher asks for the decoded
// container, and prints both in MiB along with the process's address space.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <new>

int main(int argc, char** argv) {
  const unsigned long long payload = argc > 1 ? std::strtoull(argv[1], nullptr, 10) << 20 : 0;
  void* mapped = nullptr;
  if (payload > 0) {
    mapped = VirtualAlloc(nullptr, static_cast<SIZE_T>(payload), MEM_RESERVE, PAGE_READONLY);
    if (mapped == nullptr) {
      std::printf("payload %llu MiB: cannot be mapped\n", payload >> 20);
      return 1;
    }
  }
  unsigned long long low = 0, high = 1ull << 32;  // low fits, high does not
  while (high - low > (1ull << 20)) {
    const unsigned long long middle = low + (high - low) / 2;
    unsigned char* block = nullptr;
    if (middle < (1ull << 32) - 1)
      block = new (std::nothrow) unsigned char[static_cast<size_t>(middle)];
    if (block != nullptr) {
      low = middle;
      delete[] block;
    } else {
      high = middle;
    }
  }
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  GlobalMemoryStatusEx(&status);
  std::printf("address space %llu MiB, payload %llu MiB, largest container block %llu MiB\n",
              status.ullTotalVirtual >> 20, payload >> 20, low >> 20);
  if (mapped) VirtualFree(mapped, 0, MEM_RELEASE);
  return 0;
}
