#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "delta/delta_stream_writer.h"

namespace patcher::delta {

// What a matcher found for a stretch of the result, in the result's order:
// base bytes as they are, base bytes plus differences, or literal bytes.
// The operations' bytes (differences, literals) follow one another in
// `bytes`.
struct Piece {
  Op op = Op::kInsert;     // kAdd, kCopy or kInsert
  std::uint64_t base = 0;  // where kAdd and kCopy read the base
  std::uint64_t length = 0;
};

struct PieceList {
  std::vector<Piece> pieces;
  std::vector<std::uint8_t> bytes;

  void Copy(std::uint64_t base, std::uint64_t length);
  void Add(std::uint64_t base, const std::uint8_t* diff, std::size_t length);
  void Insert(const std::uint8_t* literal, std::size_t length);
};

// Writes the pieces of each list in turn, seeking the base position to where
// each piece reads.
void WritePieces(const std::vector<PieceList>& lists, DeltaStreamWriter* writer);

}  // namespace patcher::delta
