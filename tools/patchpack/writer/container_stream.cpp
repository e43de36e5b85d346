/*
 * Presents a patch as one serialized run of bytes without building it in memory. The constructor
 * walks the contents once and queues pieces: literal text for names, counts and end marks, and
 * pointers for file bytes, delta streams and sources. Read drains the pieces in order and keeps
 * its place between calls. The pieces point into the PatchContents, which must therefore outlive
 * the stream and stay unchanged. ReadSourceBytes loads one whole source with the same check on its
 * length.
 */
#include "tools/patchpack/writer/container_stream.h"

#include <algorithm>
#include <cstring>

#include "payload/delta_record.h"

namespace patchpack {

namespace {

// `how` is "longer" or "shorter", to fit the "than" that follows.
std::string Changed(const ByteSource& source, const char* how) {
  return source.Describe() + ": it changed while the patch was being made (it is now " + how +
         " than the " + std::to_string(source.Size()) + " bytes it had)";
}

}  // namespace

ContainerStream::ContainerStream(const PatchContents& contents) {
  AddCount(static_cast<std::uint32_t>(contents.version));
  for (const WholeFile& file : contents.files) {
    AddName(file.path);
    if (file.delta) {
      AddDelta(*file.delta);
    } else {
      AddBytes(file.bytes, file.source);
    }
  }
  // This zero byte stands where the next name would start and reads as an empty name, which ends
  // the list. No path or entry name may therefore be empty.
  AddLiteral(std::string(1, '\0'));
  for (const ArchiveEdit& archive : contents.archives) {
    AddName(archive.path);
    for (const NewEntry& entry : archive.new_entries) {
      AddName(entry.name);
      if (entry.delta) {
        AddDelta(*entry.delta);
      } else {
        AddBytes(entry.bytes, entry.source);
      }
    }
    // Both lists of an archive get their end mark even when empty: one with no new entries and no
    // exclusions is its name followed by two zero bytes.
    AddLiteral(std::string(1, '\0'));
    for (const std::string& name : archive.excluded_names) AddName(name);
    AddLiteral(std::string(1, '\0'));
  }
  AddLiteral(std::string(1, '\0'));
  for (const std::string& path : contents.removals) AddName(path);
  AddLiteral(std::string(1, '\0'));
}

ContainerStream::~ContainerStream() = default;

void ContainerStream::AddLiteral(const std::string& text) {
  // Consecutive names and counts make one piece.
  if (pieces_.empty() || pieces_.back().bytes || pieces_.back().source || pieces_.back().stream) {
    pieces_.emplace_back();
  }
  pieces_.back().literal += text;
  // Counting while queuing makes the total known before the first Read.
  size_ += text.size();
}

void ContainerStream::AddCount(std::uint64_t count) {
  std::string bytes;
  // Four bytes, lowest first: 300 becomes 2C 01 00 00. The value must fit in 32 bits, as higher
  // bits are not written.
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(count >> (8 * i)));
  AddLiteral(bytes);
}

void ContainerStream::AddLong(std::uint64_t value) {
  std::string bytes;
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
  AddLiteral(bytes);
}

void ContainerStream::AddDelta(const DeltaPart& delta) {
  // The mark takes the place where AddBytes writes a byte count, so it is what tells a delta from
  // plain bytes.
  AddCount(patcher::kDeltaRecordMark);
  AddLong(delta.base_size);
  AddLiteral(std::string(delta.base_sha1.begin(), delta.base_sha1.end()));
  AddLong(delta.result_size);
  AddLiteral(std::string(delta.result_sha1.begin(), delta.result_sha1.end()));
  AddCount(delta.result_crc);
  AddCount(delta.StreamSize());
  AddLiteral(std::string(1, static_cast<char>(delta.lanes)));
  // Without lanes the header ends at the zero just written. Otherwise the block shift follows,
  // then all the base digests before all the result digests.
  if (delta.lanes != 0) {
    AddLiteral(std::string(1, static_cast<char>(delta.lane_block_shift)));
    for (const auto* lanes : {&delta.base_lane_sha1, &delta.result_lane_sha1}) {
      for (const auto& sha1 : *lanes) AddLiteral(std::string(sha1.begin(), sha1.end()));
    }
  }
  if (delta.StreamSize() == 0) return;
  Piece piece;
  if (delta.stream_source) {
    piece.source = delta.stream_source.get();
  } else {
    piece.stream = &delta.stream;
  }
  pieces_.push_back(std::move(piece));
  size_ += delta.StreamSize();
}

void ContainerStream::AddName(const std::string& name) { AddLiteral(name + std::string(1, '\0')); }

void ContainerStream::AddBytes(const std::string& bytes,
                               const std::shared_ptr<const ByteSource>& source) {
  // A source takes precedence over `bytes`. Its size is written ahead of its data, so ReadSource
  // must deliver exactly that many bytes.
  const std::uint64_t count = source ? source->Size() : bytes.size();
  AddCount(count);
  if (count == 0) return;
  Piece piece;
  if (source) {
    piece.source = source.get();
  } else {
    piece.bytes = &bytes;
  }
  pieces_.push_back(std::move(piece));
  size_ += count;
}

bool ContainerStream::Read(std::uint8_t* buffer, std::size_t capacity, std::size_t* got,
                           std::string* error) {
  *got = 0;
  // Fills the buffer across pieces, so a short result means the end. With pieces of 4 and 8 bytes
  // and a capacity of 10, the first call takes 4 and 6 and the next the last 2.
  while (*got < capacity && next_ < pieces_.size()) {
    const Piece& piece = pieces_[next_];
    if (piece.source) {
      std::size_t taken = 0;
      if (!ReadSource(piece, buffer + *got, capacity - *got, &taken, error)) return false;
      *got += taken;
      // `taken` is 0 when the source has just been finished; the loop then goes on to the next
      // piece.
      continue;
    }
    const std::uint8_t* bytes;
    std::size_t size;
    if (piece.stream) {
      bytes = piece.stream->data();
      size = piece.stream->size();
    } else {
      const std::string& text = piece.bytes ? *piece.bytes : piece.literal;
      bytes = reinterpret_cast<const std::uint8_t*>(text.data());
      size = text.size();
    }
    const std::size_t taken = std::min(capacity - *got, size - offset_);
    std::memcpy(buffer + *got, bytes + offset_, taken);
    *got += taken;
    offset_ += taken;
    if (offset_ == size) {
      ++next_;
      offset_ = 0;
    }
  }
  return true;
}

bool ContainerStream::ReadSource(const Piece& piece, std::uint8_t* buffer, std::size_t capacity,
                                 std::size_t* got, std::string* error) {
  *got = 0;
  const ByteSource& source = *piece.source;
  std::string reason;
  // The reader stays open between calls and is dropped before the next piece, so at most one
  // source is open at a time.
  if (!reader_) {
    reader_ = source.Open(&reason);
    if (!reader_) {
      *error = source.Describe() + ": " + reason;
      return false;
    }
    source_left_ = source.Size();
  }
  // When the buffer fills exactly at the source's end, this check waits for the next Read, so the
  // caller has to read on until `*got` is 0.
  if (source_left_ == 0) {
    // The size was written ahead of the bytes: the source must end here.
    std::uint8_t probe;
    std::size_t extra = 0;
    if (!reader_->Read(&probe, 1, &extra, &reason)) {
      *error = source.Describe() + ": " + reason;
      return false;
    }
    if (extra != 0) {
      *error = Changed(source, "longer");
      return false;
    }
    reader_.reset();
    ++next_;
    return true;
  }
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(capacity, source_left_));
  if (!reader_->Read(buffer, want, got, &reason)) {
    *error = source.Describe() + ": " + reason;
    return false;
  }
  // At least one byte was asked for, so getting none means the source ended early.
  if (*got == 0) {
    *error = Changed(source, "shorter");
    return false;
  }
  source_left_ -= *got;
  return true;
}

bool ReadSourceBytes(const ByteSource& source, std::string* bytes, std::string* error) {
  bytes->clear();
  std::string reason;
  std::unique_ptr<ByteReader> reader = source.Open(&reason);
  if (!reader) {
    *error = source.Describe() + ": " + reason;
    return false;
  }
  bytes->resize(source.Size());
  std::size_t done = 0;
  while (true) {
    std::uint8_t probe;
    // Once the expected bytes are in, one more read goes to `probe`, since only that can show
    // extra data. An empty source goes straight to it. After a failure `bytes` may be partly
    // filled and must not be used.
    const bool at_end = done == bytes->size();
    std::uint8_t* into = at_end ? &probe : reinterpret_cast<std::uint8_t*>(bytes->data()) + done;
    std::size_t got = 0;
    if (!reader->Read(into, at_end ? 1 : bytes->size() - done, &got, &reason)) {
      *error = source.Describe() + ": " + reason;
      return false;
    }
    if (at_end && got != 0) {
      *error = Changed(source, "longer");
      return false;
    }
    if (at_end) return true;
    if (got == 0) {
      *error = Changed(source, "shorter");
      return false;
    }
    done += got;
  }
}

}  // namespace patchpack
