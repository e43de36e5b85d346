/*
 * Offers the streaming writers to callers that want whole byte vectors. BuildContainer drains a
 * ContainerStream into a vector sized beforehand, and WriteEnvelope runs such a vector through
 * StreamEnvelope into a sink that appends to the payload. The two share no state, so the container
 * has to be built first and handed on by the caller.
 */
#include "tools/patchpack/writer/payload_writer.h"

#include <stdexcept>

#include "tools/patchpack/writer/container_stream.h"
#include "tools/patchpack/writer/envelope_stream.h"
#include "tools/patchpack/writer/sha1_digest.h"

namespace patchpack {

namespace {

class VectorSink : public PayloadSink {
 public:
  explicit VectorSink(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  bool Write(const std::uint8_t* data, std::size_t size) override {
    bytes_.insert(bytes_.end(), data, data + size);
    return true;
  }

 private:
  std::vector<std::uint8_t>& bytes_;
};

}  // namespace

bool CarriesDeltas(const PatchContents& contents) {
  for (const WholeFile& file : contents.files) {
    if (file.delta) return true;
  }
  for (const ArchiveEdit& archive : contents.archives) {
    for (const NewEntry& entry : archive.new_entries) {
      if (entry.delta) return true;
    }
  }
  return false;
}

std::vector<std::uint8_t> BuildContainer(const PatchContents& contents) {
  ContainerStream stream(contents);
  std::vector<std::uint8_t> out(stream.Size());
  std::size_t done = 0;
  std::string error;
  while (true) {
    std::size_t got = 0;
    std::uint8_t probe;
    // A full buffer does not prove the stream has ended, so one more read goes to a one-byte
    // probe: with a size of 10, the read after done reaches 10 must give 0 bytes.
    const bool at_end = done == out.size();
    if (!stream.Read(at_end ? &probe : out.data() + done, at_end ? 1 : out.size() - done, &got,
                     &error)) {
      throw std::runtime_error(error);
    }
    if (got == 0) break;
    if (at_end) throw std::logic_error("the container stream is longer than its size");
    done += got;
  }
  if (done != out.size()) throw std::logic_error("the container stream is shorter than its size");
  return out;
}

std::vector<std::uint8_t> WriteEnvelope(const std::vector<std::uint8_t>& container,
                                        const EnvelopeOptions& options) {
  std::vector<std::uint8_t> payload;
  // Only a starting capacity, 564 bytes for a container of 1000; a larger payload makes the vector
  // grow.
  payload.reserve(container.size() / 2 + 64);
  MemoryReader reader(container.data(), container.size());
  VectorSink sink(payload);
  StreamEnvelope(reader, container.size(), options, sink);
  return payload;
}

void AppendSha1Trailer(std::vector<std::uint8_t>& bytes) {
  // Taken before the insert, so the digest covers only the bytes ahead of the trailer.
  const Sha1Bytes digest = Sha1Of(bytes.data(), bytes.size());
  bytes.insert(bytes.end(), digest.begin(), digest.end());
}

std::string Sha1Hex(const std::uint8_t* data, std::size_t size) {
  return HexOf(Sha1Of(data, size));
}

}  // namespace patchpack
