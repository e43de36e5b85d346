#pragma once

#include <cstddef>
#include <cstdint>

namespace patcher::delta {

// The largest dictionary the estimate uses: the container's.
inline constexpr std::size_t kEstimateDictionary = std::size_t{32} << 20;

// The size of `data` LZMA-compressed as the payload's container is (lc3 lp0 pb2,
// level 9 searching up to the longest match, a dictionary as large as the
// data up to kEstimateDictionary), to
// choose between streams.
std::uint64_t CompressedSize(const std::uint8_t* data, std::size_t size);

}  // namespace patcher::delta
