/*
 * Collects the operations of a delta and later replays them into a stream. Each new operation
 * lengthens the last piece where it carries straight on, so neighbouring pieces stay as few and
 * long as possible. Differences and literals share one byte array in piece order with no offsets
 * kept, so writing finds them by walking the pieces from the first.
 */
#include "delta/encoder/delta_pieces.h"

namespace patcher::delta {

namespace {

// Whether `next` goes on where the last piece of `list` stops.
bool Continues(const PieceList& list, Op op, std::uint64_t base) {
  if (list.pieces.empty()) return false;
  const Piece& last = list.pieces.back();
  // Inserts read no base, so two in a row join; a copy of 10 bytes from 100 is lengthened only by
  // a copy from 110.
  return last.op == op && (op == Op::kInsert || last.base + last.length == base);
}

}  // namespace

void PieceList::Copy(std::uint64_t base, std::uint64_t length) {
  if (length == 0) return;
  if (Continues(*this, Op::kCopy, base)) {
    pieces.back().length += length;
  } else {
    pieces.push_back({Op::kCopy, base, length});
  }
}

void PieceList::Add(std::uint64_t base, const std::uint8_t* diff, std::size_t length) {
  if (length == 0) return;
  if (Continues(*this, Op::kAdd, base)) {
    pieces.back().length += length;
  } else {
    pieces.push_back({Op::kAdd, base, length});
  }
  bytes.insert(bytes.end(), diff, diff + length);
}

void PieceList::Insert(const std::uint8_t* literal, std::size_t length) {
  if (length == 0) return;
  if (Continues(*this, Op::kInsert, 0)) {
    pieces.back().length += length;
  } else {
    pieces.push_back({Op::kInsert, 0, length});
  }
  bytes.insert(bytes.end(), literal, literal + length);
}

void WritePieces(const std::vector<PieceList>& lists, DeltaStreamWriter* writer) {
  std::uint64_t position = 0;
  for (const PieceList& list : lists) {
    const std::uint8_t* bytes = list.bytes.data();
    for (const Piece& piece : list.pieces) {
      const auto length = static_cast<std::size_t>(piece.length);
      if (piece.op == Op::kInsert) {
        writer->Insert(bytes, length);
        bytes += length;
        continue;
      }
      // The unsigned difference may wrap; the cast makes it a signed move, so going from 110 to
      // 100 gives -10. Inserts leave `position` alone.
      writer->Seek(static_cast<std::int64_t>(piece.base - position));
      position = piece.base + piece.length;
      if (piece.op == Op::kAdd) {
        writer->Add(bytes, length);
        bytes += length;
      } else {
        writer->Copy(piece.length);
      }
    }
  }
}

}  // namespace patcher::delta
