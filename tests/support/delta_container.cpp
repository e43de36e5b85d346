/*
 * Builds patch containers and the record bodies inside them as plain byte strings. DeltaBody and
 * LzmaDeltaBody differ only in how they make the stream; RecordBody then puts the same fields
 * before it. BuildBodiesContainer joins finished bodies without looking into them, so a test may
 * alter a body first.
 */
#include "tests/support/delta_container.h"

#include <zlib.h>

#include <stdexcept>

#include "Sha1.h"
#include "delta/delta_format.h"
#include "delta/encoder/delta_encoder.h"
#include "delta/encoder/lzma_on_base.h"
#include "payload/delta_record.h"
#include "payload/lane_digests.h"

namespace patcher::testing {

namespace {

// Lowest byte first: 0x1234 in 4 bytes becomes 34 12 00 00. Bytes of the value beyond the given
// count are dropped.
void PutLittleEndian(std::string* out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

std::string Sha1Of(const std::string& bytes) {
  CSha1 sha;
  Sha1_Init(&sha);
  Sha1_Update(&sha, reinterpret_cast<const Byte*>(bytes.data()), bytes.size());
  Byte digest[20];
  Sha1_Final(&sha, digest);
  return std::string(reinterpret_cast<const char*>(digest), 20);
}

const std::uint8_t* Bytes(const std::string& text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

// The zero byte ends the string, so an empty text writes just the byte that BuildBodiesContainer
// uses to close a list.
void PutString(std::vector<std::uint8_t>* out, const std::string& text) {
  out->insert(out->end(), text.begin(), text.end());
  out->push_back(0);
}

void PutBytes(std::vector<std::uint8_t>* out, const std::string& bytes) {
  out->insert(out->end(), bytes.begin(), bytes.end());
}

}  // namespace

std::string PlainBody(const std::string& bytes) {
  std::string body;
  PutLittleEndian(&body, bytes.size(), 4);
  return body + bytes;
}

std::string LanePart(unsigned lanes, unsigned block_shift,
                     const std::function<void(const FeedBytes&)>& base,
                     const std::function<void(const FeedBytes&)>& result) {
  std::string part(1, static_cast<char>(lanes));
  // Without lanes the part is the single zero count byte, and neither callback is called.
  if (lanes == 0) return part;
  part.push_back(static_cast<char>(block_shift));
  // The base's digests come before the result's, 20 bytes a lane. Two lanes give 2 + 2 * 40 = 82
  // bytes in all.
  for (const auto* side : {&base, &result}) {
    LaneDigests digests(lanes, block_shift);
    (*side)([&digests](const std::uint8_t* data, std::size_t size) { digests.Update(data, size); });
    std::string out(20 * std::size_t{lanes}, '\0');
    digests.Final(reinterpret_cast<std::uint8_t*>(out.data()));
    part += out;
  }
  return part;
}

namespace {

// The order and widths here must agree with the kDelta...At offsets in the header: 4 + 8 + 20 + 8
// puts the result's SHA-1 at 40, and the CRC and the stream size after it put the lane count at
// 68.
std::string RecordBody(const std::string& base, const std::string& result, unsigned lanes,
                       const std::vector<std::uint8_t>& stream) {
  std::string body;
  PutLittleEndian(&body, kDeltaRecordMark, 4);
  PutLittleEndian(&body, base.size(), 8);
  body += Sha1Of(base);
  PutLittleEndian(&body, result.size(), 8);
  body += Sha1Of(result);
  PutLittleEndian(&body, crc32(0, Bytes(result), static_cast<uInt>(result.size())), 4);
  PutLittleEndian(&body, stream.size(), 4);
  // The callbacks hold references to the strings, which is enough because LanePart calls them
  // before it returns.
  const auto all = [](const std::string& bytes) {
    return [&bytes](const FeedBytes& feed) { feed(Bytes(bytes), bytes.size()); };
  };
  body += LanePart(lanes, kTestLaneBlockShift, all(base), all(result));
  body.append(stream.begin(), stream.end());
  return body;
}

}  // namespace

std::string DeltaBody(const std::string& base, const std::string& result, unsigned lanes) {
  delta::MemoryInput base_input(Bytes(base), base.size());
  delta::MemoryInput result_input(Bytes(result), result.size());
  std::vector<std::uint8_t> stream;
  std::string error;
  // A failed encoder throws, so a test cannot go on with an empty or partial stream.
  if (!delta::MakeDelta(base_input, result_input, {}, &stream, &error)) {
    throw std::runtime_error("delta: " + error);
  }
  return RecordBody(base, result, lanes, stream);
}

std::string LzmaDeltaBody(const std::string& base, const std::string& result, std::uint8_t filter,
                          unsigned lanes) {
  std::vector<std::uint8_t> stream;
  if (!delta::MakeLzmaOnBase(Bytes(base), base.size(), Bytes(result), result.size(), filter,
                             delta::LzmaOnBaseDictionary(base.size(), result.size()), {},
                             &stream)) {
    throw std::runtime_error("delta: the LZMA stream failed");
  }
  return RecordBody(base, result, lanes, stream);
}

// Names end in a zero byte and each list ends in an empty name. An archive has two such lists,
// entries and then excluded names, each closed even when empty. No length is written for a body
// here: it has to carry its own, as PlainBody's count does.
std::vector<std::uint8_t> BuildBodiesContainer(const BodiesContainer& container) {
  std::vector<std::uint8_t> out;
  std::string version;
  PutLittleEndian(&version, static_cast<std::uint32_t>(container.version), 4);
  PutBytes(&out, version);
  for (const auto& [target, body] : container.files) {
    PutString(&out, target);
    PutBytes(&out, body);
  }
  out.push_back(0);
  for (const ArchiveBodies& archive : container.archives) {
    PutString(&out, archive.path);
    for (const auto& [name, body] : archive.entries) {
      PutString(&out, name);
      PutBytes(&out, body);
    }
    out.push_back(0);
    for (const std::string& name : archive.excluded) PutString(&out, name);
    out.push_back(0);
  }
  out.push_back(0);
  for (const std::string& path : container.removals) PutString(&out, path);
  out.push_back(0);
  return out;
}

}  // namespace patcher::testing
