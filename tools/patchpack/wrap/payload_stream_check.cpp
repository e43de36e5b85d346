#include "tools/patchpack/wrap/payload_stream_check.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "payload/failure.h"
#include "payload/payload_envelope.h"
#include "tools/patchpack/wrap/payload_reasons.h"
#include "tools/patchpack/wrap/stream_cursor.h"
#include "ui/text_encoding.h"

namespace patchpack {

namespace {

constexpr std::size_t kReadBlock = 1 << 20;

// The payload read front to back once, every byte hashed on the way: the
// whole payload for the author, all but the trailer for the patcher's test.
class PayloadReader {
 public:
  PayloadReader(const InputFile& file, const FileRange& range)
      : file_(file),
        range_(range),
        enveloped_(range.size > kEnvelopeDigestSize ? range.size - kEnvelopeDigestSize : 0) {}

  std::uint64_t position() const { return position_; }

  // Up to `capacity` next bytes, never past `end` (a position in the payload).
  std::size_t Read(std::uint8_t* out, std::size_t capacity, std::uint64_t end) {
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(capacity, end - position_));
    file_.ReadAt(range_.offset + position_, out, count);
    whole_.Update(out, count);
    if (position_ < enveloped_) {
      enveloped_digest_.Update(
          out, static_cast<std::size_t>(std::min<std::uint64_t>(count, enveloped_ - position_)));
    }
    if (position_ + count > enveloped_) {
      const std::size_t from =
          static_cast<std::size_t>(std::max(position_, enveloped_) - position_);
      trailer_.insert(trailer_.end(), out + from, out + count);
    }
    position_ += count;
    return count;
  }

  // Reads what is left and tells whether the SHA-1 trailer matches the bytes
  // before it; `whole` gets the SHA-1 of all of them.
  bool Finish(Sha1Bytes* whole) {
    std::vector<std::uint8_t> block(kReadBlock);
    while (position_ < range_.size) Read(block.data(), block.size(), range_.size);
    *whole = whole_.Final();
    const Sha1Bytes enveloped = enveloped_digest_.Final();
    return range_.size > kEnvelopeDigestSize && trailer_.size() == kEnvelopeDigestSize &&
           std::equal(enveloped.begin(), enveloped.end(), trailer_.begin());
  }

 private:
  const InputFile& file_;
  FileRange range_;
  std::uint64_t enveloped_;
  std::uint64_t position_ = 0;
  Sha1Digest whole_;
  Sha1Digest enveloped_digest_;
  std::vector<std::uint8_t> trailer_;
};

// The records of one pass, held until the payload has proved sound: their
// text end to end, and where each ends (a name may hold any byte, a line
// feed included). Past `limit` bytes they are dropped, and a second pass
// hands them over.
class HeldRecords {
 public:
  explicit HeldRecords(std::size_t limit) : limit_(limit) {}
  void Add(const std::string& line) {
    if (overflowed_ || limit_ == 0) return;
    held_ += line.size() + sizeof(std::size_t);
    if (held_ > limit_) {
      overflowed_ = true;
      std::string().swap(text_);
      std::vector<std::size_t>().swap(ends_);
      return;
    }
    text_ += line;
    ends_.push_back(text_.size());
  }
  bool overflowed() const { return overflowed_; }
  void HandOver(const RecordSink& record) const {
    std::size_t start = 0;
    for (const std::size_t end : ends_) {
      record(text_.substr(start, end - start));
      start = end;
    }
  }

 private:
  std::size_t limit_;
  std::size_t held_ = 0;
  bool overflowed_ = false;
  std::string text_;
  std::vector<std::size_t> ends_;
};

// What one decoding pass found.
struct DecodePass {
  bool decoded = false;  // the stream decoded to the container's length
  bool window_can_mislead = false;
  std::string walk_problem;
  std::optional<std::uint32_t> version;
};

// Decodes the stream at [kEnvelopeHeaderSize, size - 20) of the payload and
// walks the container, handing records to `record`.
DecodePass DecodeAndWalk(PayloadReader& reader, const std::uint8_t* header,
                         std::uint64_t payload_size, std::uint32_t window,
                         const RecordSink& record) {
  const std::uint64_t stream_end = payload_size - kEnvelopeDigestSize;
  const std::uint32_t length = LittleEndian32(header + 6);
  ContainerDecoder decoder(
      [&](std::uint8_t* out, std::size_t capacity) {
        return reader.Read(out, capacity, stream_end);
      },
      stream_end - kEnvelopeHeaderSize, header[0], header[1], length, window);
  DecodePass pass;
  pass.window_can_mislead = decoder.WindowCanMislead();
  StreamCursor cursor(decoder, length);
  try {
    pass.walk_problem = WalkContainer(cursor, record);
    // A walk that stopped early still needs the stream decoded to its end:
    // the patcher decodes it whole before it walks.
    cursor.Drain();
    pass.decoded = true;
  } catch (const DecodeFailure&) {
    pass.decoded = false;
  }
  pass.version = cursor.FirstWord();
  return pass;
}

std::vector<std::uint8_t> ReadWhole(const InputFile& file, const FileRange& range) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(range.size));
  file.ReadAt(range.offset, bytes.data(), bytes.size());
  return bytes;
}

}  // namespace

PayloadFileCheck CheckPayloadFile(const InputFile& file, const FileRange& range,
                                  const patcher::MessageTable& messages,
                                  const std::function<void(const PayloadFacts&)>& facts,
                                  const RecordSink& record, const StreamCheckLimits& limits) {
  PayloadFileCheck result;
  result.facts.size = range.size;
  const auto refuse = [&](const char16_t* text, std::string reason) {
    result.check.problem = PayloadProblem{patcher::Utf16ToUtf8(text), std::move(reason)};
  };
  const RecordSink deliver = record ? record : RecordSink([](const std::string&) {});

  PayloadReader reader(file, range);
  std::uint8_t header[kEnvelopeHeaderSize] = {};
  const bool has_header = HoldsHeaderAndDigest(range.size);
  if (has_header) reader.Read(header, sizeof header, sizeof header);
  const bool header_decodable = has_header && LittleEndian32(header + 10) == 0 && header[0] <= 1 &&
                                header[1] <= kLargestPropertiesByte;

  // Without a taker for the records there is nothing to hold.
  HeldRecords held(record ? limits.held_record_bytes : 0);
  DecodePass pass;
  bool out_of_memory = false;
  if (header_decodable) {
    try {
      pass = DecodeAndWalk(reader, header, range.size, limits.window,
                           [&](const std::string& line) { held.Add(line); });
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
  }
  const bool digest_matches = reader.Finish(&result.facts.sha1);
  if (digest_matches && has_header && LittleEndian32(header + 10) == 0) {
    result.facts.container_size = LittleEndian32(header + 6);
  }

  // The patcher's tests, in its order (see OpenPayload).
  bool walked = false;
  if (range.size <= kEnvelopeDigestSize) {
    refuse(messages.Text(patcher::MsgUnknownError), UnknownReason(range.size, header));
  } else if (!digest_matches) {
    refuse(messages.Text(patcher::MsgDamaged), kDamagedReason);
  } else if (!has_header || LittleEndian32(header + 10) != 0) {
    refuse(messages.Text(patcher::MsgUnknownError), UnknownReason(range.size, header));
  } else if (!header_decodable) {
    refuse(patcher::kLzmaDecompressError, DecodingReason(header));
  } else if (out_of_memory) {
    refuse(messages.Text(patcher::MsgUnknownError), "out of memory while decoding");
  } else if (!pass.decoded && pass.window_can_mislead) {
    // Perhaps only a match further back than the window: ask the patcher's
    // own decoder, on the payload held whole.
    if (facts) facts(result.facts);
    result.check = CheckPayload(ReadWhole(file, range), messages, deliver);
    return result;
  } else if (!pass.decoded) {
    refuse(patcher::kLzmaDecompressError, DecodingReason(header));
  } else {
    walked = true;
    result.check.version = static_cast<std::int32_t>(pass.version.value_or(0));
    if (!pass.walk_problem.empty()) {
      refuse(messages.Text(patcher::MsgUnknownError), pass.walk_problem);
    }
  }

  if (facts) facts(result.facts);
  if (walked && !held.overflowed()) {
    held.HandOver(deliver);
  } else if (walked && record) {
    // The walk again, now that the payload has proved sound, with every
    // record handed over as it is read.
    PayloadReader again(file, range);
    again.Read(header, sizeof header, sizeof header);
    DecodeAndWalk(again, header, range.size, limits.window, deliver);
  }
  return result;
}

}  // namespace patchpack
