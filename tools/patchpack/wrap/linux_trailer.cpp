/*
 * Finds, measures and replaces the payload appended to a Linux program, working back from the last
 * 16 bytes. HasLinuxTrailer is the test the other readers rely on, and AttachLinuxPayload cuts the
 * stub with LinuxStubLength first, so attaching to a program that carries a payload replaces it.
 */
#include "tools/patchpack/wrap/linux_trailer.h"

#include <algorithm>
#include <cstring>

namespace patchpack {

namespace {

constexpr char kTrailerMagic[8] = {'G', 'F', 'P', 'A', 'T', 'C', 'H', '1'};

}  // namespace

bool HasLinuxTrailer(const std::uint8_t* trailer, std::uint64_t program_size) {
  // Returns before `trailer` is touched, and keeps the subtraction in the last line from wrapping.
  if (program_size < kLinuxTrailerSize) return false;
  if (std::memcmp(trailer + 8, kTrailerMagic, sizeof kTrailerMagic) != 0) return false;
  std::uint64_t length = 0;
  // Byte 7 is the most significant, so folding down from it undoes the little-endian order: 2C 01
  // and six zeros give 1, then 1 << 8 | 0x2C = 300.
  for (int i = 7; i >= 0; --i) length = length << 8 | trailer[i];
  // A trailer whose length reaches past the start is no trailer of ours.
  return length <= program_size - kLinuxTrailerSize;
}

std::uint64_t CarriedPayloadLength(const std::uint8_t* trailer, std::uint64_t program_size) {
  // An empty payload gives 0 too; HasLinuxTrailer tells the two cases apart.
  if (!HasLinuxTrailer(trailer, program_size)) return 0;
  std::uint64_t length = 0;
  for (int i = 7; i >= 0; --i) length = length << 8 | trailer[i];
  return length;
}

std::vector<std::uint8_t> LinuxTrailer(std::uint64_t length) {
  std::vector<std::uint8_t> trailer;
  for (int i = 0; i < 8; ++i, length >>= 8) trailer.push_back(static_cast<std::uint8_t>(length));
  trailer.insert(trailer.end(), std::begin(kTrailerMagic), std::end(kTrailerMagic));
  return trailer;
}

std::size_t LinuxStubLength(const std::vector<std::uint8_t>& program) {
  if (program.size() < kLinuxTrailerSize) return program.size();
  const std::uint8_t* trailer = program.data() + program.size() - kLinuxTrailerSize;
  if (!HasLinuxTrailer(trailer, program.size())) return program.size();
  // Cannot wrap, as HasLinuxTrailer has bounded the length: 1000 bytes carrying 300 leave 1000 -
  // 16 - 300 = 684.
  return program.size() - kLinuxTrailerSize -
         static_cast<std::size_t>(CarriedPayloadLength(trailer, program.size()));
}

std::vector<std::uint8_t> AttachLinuxPayload(const std::vector<std::uint8_t>& stub,
                                             const std::vector<std::uint8_t>& payload) {
  const std::size_t stub_length = LinuxStubLength(stub);
  std::vector<std::uint8_t> program;
  program.reserve(stub_length + payload.size() + kLinuxTrailerSize);
  program.insert(program.end(), stub.begin(), stub.begin() + static_cast<long>(stub_length));
  program.insert(program.end(), payload.begin(), payload.end());
  const std::vector<std::uint8_t> trailer = LinuxTrailer(payload.size());
  program.insert(program.end(), trailer.begin(), trailer.end());
  return program;
}

bool IsElfExecutable(const std::vector<std::uint8_t>& program) {
  static const std::uint8_t kElfMagic[4] = {0x7F, 'E', 'L', 'F'};
  return program.size() >= 4 && std::equal(kElfMagic, kElfMagic + 4, program.begin());
}

}  // namespace patchpack
