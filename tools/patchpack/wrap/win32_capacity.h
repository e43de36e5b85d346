#pragma once

// How large a container the 32-bit patcher.exe can hold. It decodes the
// container into one block of its full size, after its image (the payload
// included) has taken its place in the 4 GiB of address space that a
// large-address-aware program gets on 64-bit Windows; the block needs one
// free stretch of that size. bench/pack/capacity.sh measures the largest
// block under Wine: 1,884 MiB while the payload is at most 1,007 MiB (it
// fits in the second-largest stretch), 1,007 MiB beside a larger payload.
// A container of 1.89 GB installed, one of 1.99 GB failed. The x64 program
// is bounded only by the format's 4 GiB. docs/patchpack.md and the README
// quote these figures.

#include <cstdint>
#include <string>

namespace patchpack {

struct Win32Capacity {
  std::uint64_t largest_container = 0;      // while the payload is small
  std::uint64_t largest_small_payload = 0;  // the largest payload that leaves it
  std::uint64_t largest_container_beside_large_payload = 0;
};

inline constexpr Win32Capacity kWin32Capacity = {1884ull << 20, 1007ull << 20, 1007ull << 20};

// The largest container the 32-bit program can hold beside a payload of
// `payload_size` bytes.
inline std::uint64_t Win32ContainerRoom(const Win32Capacity& capacity, std::uint64_t payload_size) {
  return payload_size <= capacity.largest_small_payload
             ? capacity.largest_container
             : capacity.largest_container_beside_large_payload;
}

}  // namespace patchpack
