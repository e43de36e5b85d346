#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace patcher::delta {

// What each of `size` bytes would cost, in bits, as literals of the extra
// part after LZMA, which finds repeats inside the part itself: a greedy
// parse with a chain of hashes finds the repeats, whose estimated cost
// (length and distance) is shared out among their bytes; a byte that
// repeats nothing costs `literal_bits`.
std::vector<float> LiteralCosts(const std::uint8_t* bytes, std::size_t size, double literal_bits);

}  // namespace patcher::delta
