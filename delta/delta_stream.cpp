/*
 * Parses and checks delta streams without reading the base or making output. DeltaIsWellFormed
 * picks the path by the first byte: a kLzmaOnBase stream has its header read, while any other is
 * split into its parts and its operations are replayed on counters alone. The structs filled here
 * point into the caller's bytes and copy nothing, so those bytes must outlive them.
 */
#include "delta/delta_stream.h"

#include "delta/delta_format.h"

namespace patcher::delta {

bool ReadLzmaOnBaseHeader(const std::uint8_t* data, std::size_t size, LzmaOnBaseHeader* header) {
  if (size < kLzmaOnBaseHeaderSize || data[0] != kLzmaOnBase) return false;
  const std::uint8_t filter = data[1];
  if (filter != kFilterNone && filter != kFilterX86 && filter != kFilterX64) return false;
  const unsigned properties = data[2];
  // Undoes (pb * 5 + lp) * 9 + lc: 93 gives lc 3, lp 0 and pb 2. The remainders keep lc and lp in
  // range by themselves, but pb needs its own check, as a byte of 225 or more gives 5.
  const unsigned lc = properties % 9;
  const unsigned lp = properties / 9 % 5;
  const unsigned pb = properties / 45;
  if (pb > 4 || lc + lp > 4) return false;
  const std::uint32_t dictionary =
      static_cast<std::uint32_t>(data[3]) | static_cast<std::uint32_t>(data[4]) << 8 |
      static_cast<std::uint32_t>(data[5]) << 16 | static_cast<std::uint32_t>(data[6]) << 24;
  if (dictionary < kLzmaOnBaseDictionaryMin || dictionary > kLzmaOnBaseDictionaryLimit) {
    return false;
  }
  header->filter = filter;
  header->properties = static_cast<std::uint8_t>(properties);
  header->dictionary = dictionary;
  header->data = data + kLzmaOnBaseHeaderSize;
  header->size = size - kLzmaOnBaseHeaderSize;
  return true;
}

bool SplitDelta(const std::uint8_t* data, std::size_t size, DeltaParts* parts) {
  if (size == 0) return false;
  const std::uint8_t* p = data;
  const std::uint8_t* end = data + size;
  const std::uint8_t filter = *p++;
  if (filter != kFilterNone && filter != kFilterX86 && filter != kFilterX64) return false;
  std::uint64_t sizes[3] = {};
  for (std::uint64_t& part : sizes) {
    if (!ReadVarint(&p, end, &part)) return false;
  }
  std::uint64_t left = static_cast<std::uint64_t>(end - p);
  // Each size is taken off what is left instead of being summed, since three 64-bit sizes could
  // wrap round to a plausible total. Passing also proves that each fits in size_t for the casts
  // below.
  for (const std::uint64_t part : sizes) {
    if (part > left) return false;
    left -= part;
  }
  if (left != 0) return false;
  parts->filter = filter;
  parts->control = p;
  parts->control_size = static_cast<std::size_t>(sizes[0]);
  parts->diff = parts->control + parts->control_size;
  parts->diff_size = static_cast<std::size_t>(sizes[1]);
  parts->extra = parts->diff + parts->diff_size;
  parts->extra_size = static_cast<std::size_t>(sizes[2]);
  return true;
}

bool DeltaIsWellFormed(const std::uint8_t* data, std::size_t size, std::uint64_t base_size,
                       std::uint64_t result_size) {
  // An empty stream goes on to SplitDelta, which refuses it.
  if (size != 0 && data[0] == kLzmaOnBase) {
    LzmaOnBaseHeader header;
    if (!ReadLzmaOnBaseHeader(data, size, &header)) return false;
    return header.filter == kFilterNone || base_size <= kFilteredBaseLimit;
  }
  DeltaParts parts;
  if (!SplitDelta(data, size, &parts)) return false;
  if (parts.filter != kFilterNone && base_size > kFilteredBaseLimit) return false;
  const std::uint8_t* p = parts.control;
  const std::uint8_t* end = parts.control + parts.control_size;
  std::uint64_t position = 0;
  std::uint64_t made = 0;
  std::uint64_t diff_left = parts.diff_size;
  std::uint64_t extra_left = parts.extra_size;
  while (p != end) {
    std::uint64_t value = 0;
    if (!ReadVarint(&p, end, &value)) return false;
    const std::uint64_t count = value >> 2;
    switch (static_cast<Op>(value & 3)) {
      case Op::kAdd:
        if (count > diff_left) return false;
        diff_left -= count;
        // An add also reads the base, so it shares the copy's bounds check and move.
        [[fallthrough]];
      case Op::kCopy:
        // position never exceeds base_size, so the subtraction cannot wrap; made and result_size
        // are kept the same way below.
        if (count > base_size - position) return false;
        position += count;
        break;
      case Op::kInsert:
        if (count > extra_left) return false;
        extra_left -= count;
        break;
      case Op::kSeek: {
        const std::int64_t move = UnZigZag(count);
        // Adding 1 before negating keeps the negation from overflowing at the lowest value. From
        // position 5, a move of -5 compares 4 with 5 and passes, landing on 0; -6 compares 5 with
        // 5 and fails.
        if (move < 0 ? static_cast<std::uint64_t>(-(move + 1)) >= position
                     : static_cast<std::uint64_t>(move) > base_size - position) {
          return false;
        }
        position = static_cast<std::uint64_t>(static_cast<std::int64_t>(position) + move);
        // A seek makes no bytes, so it skips the result count below.
        continue;
      }
    }
    if (count > result_size - made) return false;
    made += count;
  }
  return made == result_size && diff_left == 0 && extra_left == 0;
}

}  // namespace patcher::delta
