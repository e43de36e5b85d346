#pragma once

// The Linux program carries its payload appended to the executable, followed
// by a 16-byte trailer: the payload's length as 8 bytes little-endian, then
// the ASCII bytes "GFPATCH1".

#include <cstddef>
#include <cstdint>
#include <vector>

namespace patchpack {

inline constexpr std::size_t kLinuxTrailerSize = 16;

// The length of the payload a program of `program_size` bytes carries, read
// from its last kLinuxTrailerSize bytes `trailer`; 0 when they are no
// trailer of ours (or there are fewer).
std::uint64_t CarriedPayloadLength(const std::uint8_t* trailer, std::uint64_t program_size);

// Whether a program of `program_size` bytes ending in `trailer` carries a
// payload behind a trailer at all (an empty payload included).
bool HasLinuxTrailer(const std::uint8_t* trailer, std::uint64_t program_size);

// The 16 trailer bytes for a payload of `length` bytes.
std::vector<std::uint8_t> LinuxTrailer(std::uint64_t length);

// The length of `program` without the payload and trailer it carries; its
// whole length when it carries none.
std::size_t LinuxStubLength(const std::vector<std::uint8_t>& program);

// `stub`, less any payload it already carries, then `payload` and its
// trailer.
std::vector<std::uint8_t> AttachLinuxPayload(const std::vector<std::uint8_t>& stub,
                                             const std::vector<std::uint8_t>& payload);

// Whether `program` starts like an ELF executable.
bool IsElfExecutable(const std::vector<std::uint8_t>& program);

}  // namespace patchpack
