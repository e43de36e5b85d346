#pragma once

#include <cstdint>
#include <vector>

namespace patcher::delta {

// The suffix array of `data`: the start of every suffix, in the suffixes'
// byte order (a suffix that is a prefix of another comes first). Built by
// induced sorting (SA-IS) in linear time; `data` may hold at most 2^31 - 1
// bytes. Uses 4 bytes a byte for the array and 1 more while building it.
std::vector<std::int32_t> BuildSuffixArray(const std::uint8_t* data, std::int32_t size);

}  // namespace patcher::delta
