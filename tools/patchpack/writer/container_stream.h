#pragma once

// The container of a patch as a stream: names and counts come from the
// records, file and entry bytes from memory or from their sources, each
// source opened when the stream reaches it and closed when its bytes are
// through. Only one source is open at a time and nothing is held whole, so a
// container of any size is written with a few blocks of memory.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/patchpack/writer/byte_source.h"
#include "tools/patchpack/writer/payload_writer.h"

namespace patchpack {

class ContainerStream : public ByteReader {
 public:
  // `contents` must outlive the stream.
  explicit ContainerStream(const PatchContents& contents);
  ~ContainerStream() override;

  // The container's length, known before any byte is read.
  std::uint64_t Size() const { return size_; }

  // A source that cannot be read, or that no longer holds the number of bytes
  // it had when the patch was worked out, fails the read with its description
  // and the reason.
  bool Read(std::uint8_t* buffer, std::size_t capacity, std::size_t* got,
            std::string* error) override;

 private:
  struct Piece {
    std::string literal;                                // names, counts and list ends
    const std::string* bytes = nullptr;                 // bytes held in memory
    const std::vector<std::uint8_t>* stream = nullptr;  // a delta stream
    const ByteSource* source = nullptr;                 // bytes read from a source
  };

  void AddLiteral(const std::string& text);
  void AddCount(std::uint64_t count);
  void AddName(const std::string& name);
  void AddBytes(const std::string& bytes, const std::shared_ptr<const ByteSource>& source);
  void AddDelta(const DeltaPart& delta);
  void AddLong(std::uint64_t value);
  bool ReadSource(const Piece& piece, std::uint8_t* buffer, std::size_t capacity, std::size_t* got,
                  std::string* error);

  std::vector<Piece> pieces_;
  std::uint64_t size_ = 0;
  std::size_t next_ = 0;    // the piece being read
  std::size_t offset_ = 0;  // into a literal or in-memory piece
  std::unique_ptr<ByteReader> reader_;
  std::uint64_t source_left_ = 0;
};

// Every byte of `source`, read in blocks and checked against its size.
bool ReadSourceBytes(const ByteSource& source, std::string* bytes, std::string* error);

}  // namespace patchpack
