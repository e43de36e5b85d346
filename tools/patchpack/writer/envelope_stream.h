#pragma once

// Writes the payload envelope while the container is read: the header first
// (the container's size is known up front), then the LZMA stream as the
// encoder produces it, then the SHA-1 trailer computed on the way. Neither
// the container nor the payload is held whole.

#include <cstdint>
#include <stdexcept>
#include <string>

#include "tools/patchpack/writer/byte_source.h"
#include "tools/patchpack/writer/payload_writer.h"
#include "tools/patchpack/writer/sha1_digest.h"

namespace patchpack {

// Receives the payload piece by piece.
class PayloadSink {
 public:
  virtual ~PayloadSink() = default;
  // False stops the writing; the sink keeps its own reason.
  virtual bool Write(const std::uint8_t* data, std::size_t size) = 0;
};

class EnvelopeError : public std::runtime_error {
 public:
  enum class Kind {
    kReading,   // the container could not be read; what() says why
    kWriting,   // the sink refused the bytes; it knows why
    kEncoding,  // the encoder failed; what() says how
  };
  EnvelopeError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

struct PayloadInfo {
  std::uint64_t size = 0;  // the payload's bytes, trailer included
  Sha1Bytes sha1{};        // of the whole payload, trailer included
};

// Compresses exactly `container_size` bytes from `container` (the x86 filter
// applied first when options.x86_filter) into a payload handed to `sink`.
// Throws EnvelopeError.
PayloadInfo StreamEnvelope(ByteReader& container, std::uint64_t container_size,
                           const EnvelopeOptions& options, PayloadSink& sink);

}  // namespace patchpack
