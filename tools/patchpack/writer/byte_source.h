#pragma once

// Where the bytes of a whole file or a new entry come from when they are not
// held in memory: a file on disk or an entry of a zip archive, read in blocks
// while the payload is compressed.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace patchpack {

// A sequence of bytes read front to back.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Up to `capacity` bytes into `buffer`; `*got` is 0 at the end. False, with
  // the reason in `error`, when the bytes cannot be read.
  virtual bool Read(std::uint8_t* buffer, std::size_t capacity, std::size_t* got,
                    std::string* error) = 0;
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The number of bytes the source held when the patch was worked out.
  virtual std::uint64_t Size() const = 0;
  // A reader at the first byte; null, with the reason in `error`, when the
  // source cannot be opened.
  virtual std::unique_ptr<ByteReader> Open(std::string* error) const = 0;
  // What the source is, for messages: "game/data/a.bin", "game/x.zip: entry a.txt".
  virtual std::string Describe() const = 0;
  // The host file that holds exactly these bytes, which can then be read by
  // offset; empty when there is none (an archive entry).
  virtual std::filesystem::path HostFile() const { return {}; }
};

// Reads bytes held elsewhere in memory; they must outlive the reader.
class MemoryReader : public ByteReader {
 public:
  MemoryReader(const void* data, std::size_t size)
      : data_(static_cast<const std::uint8_t*>(data)), left_(size) {}
  bool Read(std::uint8_t* buffer, std::size_t capacity, std::size_t* got,
            std::string* error) override;

 private:
  const std::uint8_t* data_;
  std::size_t left_;
};

}  // namespace patchpack
