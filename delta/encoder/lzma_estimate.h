#pragma once

#include <cstddef>
#include <cstdint>

namespace patcher::delta {

// The size of `data` LZMA-compressed as the payload's container is (lc3 lp0 pb2,
// level 9, a dictionary as large as the data), to choose between two streams.
std::uint64_t CompressedSize(const std::uint8_t* data, std::size_t size);

}  // namespace patcher::delta
