#pragma once

// The kLzmaOnBase stream (delta/delta_format.h): the result LZMA-coded with
// the base as the dictionary it starts with.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace patcher::delta {

// Room the dictionary keeps beyond the base: a near-copy's matches lie about
// the base's size back, give or take what was inserted or removed before
// them, and the result also refers back to itself.
inline constexpr std::uint64_t kLzmaOnBaseMargin = std::uint64_t{2} << 20;

// The dictionary for a base and a result of these sizes: both, or the
// larger and kLzmaOnBaseMargin where that is less, rounded up to 64 KiB, up
// to kLzmaOnBaseDictionaryLimit; 0 when the stream is not worth
// trying, because the base or the result leaves less than kLzmaOnBaseMargin
// of the largest dictionary. The encoder's match finder
// takes about 11.5 bytes a byte of dictionary, some 370 MiB at the limit.
std::uint32_t LzmaOnBaseDictionary(std::uint64_t base_size, std::uint64_t result_size);

// The literal coder's settings: lc3 lp0 pb0 for text, lc0 lp0 pb0 for
// executables, whose bytes follow the previous one less.
struct LzmaOnBaseSettings {
  unsigned lc = 3;
  unsigned lp = 0;
  unsigned pb = 0;
};

// The stream that makes `result` from `base` with `filter` (both converted
// from offset 0 first), with dictionary `dictionary` (LzmaOnBaseDictionary).
// False when the dictionary is outside the format's bounds, the LZMA data
// would be larger than the result and a half, or the encoder fails (memory).
bool MakeLzmaOnBase(const std::uint8_t* base, std::size_t base_size, const std::uint8_t* result,
                    std::size_t result_size, std::uint8_t filter, std::uint32_t dictionary,
                    const LzmaOnBaseSettings& settings, std::vector<std::uint8_t>* stream);

}  // namespace patcher::delta
