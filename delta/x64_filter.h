#pragma once

// The x86-64 displacement converter of kFilterX64: the RIP-relative operand
// ([rip+disp32]: ModRM mod 00, r/m 101) of a REX-prefixed LEA or MOV
// (REX 8D/8B/89), and of CMP dword [rip+disp32], imm8 (83 3D), has its
// 32-bit displacement made absolute: plus the offset
// of the byte after it (modulo 2^32). When code moves between releases, the
// absolute values of references to one target change alike where the
// displacements all differ.
//
// The bytes that mark a displacement (REX, opcode, ModRM byte) are never
// changed, and after one the scan goes on past its four bytes, so the
// decoder, which sees only converted bytes, finds the same displacements at
// the same offsets. The x86 branch filter (E8/E9) is applied on top, after
// this conversion when encoding and before its reverse when decoding.

#include <cstddef>
#include <cstdint>

namespace patcher::delta {

// The bytes the scan needs from a position on to decide on it.
inline constexpr std::size_t kX64Lookahead = 7;

// Converts the displacements in `data` (the bytes at stream offset `offset`,
// modulo 2^32) to absolute (`encode`) or back. Scans every position p with
// p + kX64Lookahead <= size and returns where it stopped: the call for the
// bytes that follow starts there, and the bytes from there on are as they
// were. One call over the whole stream and calls over consecutive pieces,
// each starting where the last stopped, convert alike.
std::size_t ConvertX64(std::uint8_t* data, std::size_t size, std::uint32_t offset, bool encode);

}  // namespace patcher::delta
