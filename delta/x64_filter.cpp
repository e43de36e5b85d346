#include "delta/x64_filter.h"

namespace patcher::delta {

namespace {

// Where the displacement of an instruction starting at p lies (relative to
// p), or 0 for none; p has kX64Lookahead bytes. Only a REX prefix followed
// by LEA or MOV (8D, 8B, 89) with a RIP-relative ModRM byte, and 83 3D
// (CMP dword [rip+disp32], imm8), count: these are most of the RIP-relative
// operands in compiled code, and rare enough elsewhere. Wider sets (every
// opcode that takes a ModRM byte, forms without REX, long conditional
// jumps, MOV of an immediate) met data so often that deltas grew.
std::size_t DisplacementAt(const std::uint8_t* p) {
  const bool rex = (p[0] & 0xF0) == 0x40;
  const bool lea_or_mov = p[1] == 0x8D || p[1] == 0x8B || p[1] == 0x89;
  const bool rip_relative = (p[2] & 0xC7) == 0x05;
  if (rex && lea_or_mov && rip_relative) return 3;
  // CMP dword [rip+disp32], imm8: the compiler's test of a global flag.
  if (p[0] == 0x83 && p[1] == 0x3D) return 2;
  return 0;
}

}  // namespace

std::size_t ConvertX64(std::uint8_t* data, std::size_t size, std::uint32_t offset, bool encode) {
  std::size_t p = 0;
  while (p + kX64Lookahead <= size) {
    const std::size_t at = DisplacementAt(data + p);
    if (at == 0) {
      ++p;
      continue;
    }
    std::uint8_t* d = data + p + at;
    const std::uint32_t next = offset + static_cast<std::uint32_t>(p + at + 4);
    std::uint32_t value = static_cast<std::uint32_t>(d[0]) | static_cast<std::uint32_t>(d[1]) << 8 |
                          static_cast<std::uint32_t>(d[2]) << 16 |
                          static_cast<std::uint32_t>(d[3]) << 24;
    value = encode ? value + next : value - next;
    for (int k = 0; k < 4; ++k) d[k] = static_cast<std::uint8_t>(value >> (8 * k));
    p += at + 4;
  }
  return p;
}

}  // namespace patcher::delta
