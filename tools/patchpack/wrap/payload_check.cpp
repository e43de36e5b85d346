#include "tools/patchpack/wrap/payload_check.h"

#include <cstddef>
#include <new>

#include "payload/failure.h"
#include "payload/payload_envelope.h"
#include "ui/text_encoding.h"

namespace patchpack {

namespace {

// The envelope's layout, as the patcher reads it: filter flag, properties
// byte, dictionary size (4), unpacked size (8), LZMA stream, SHA-1 (20).
constexpr std::size_t kHeaderSize = 14;
constexpr std::size_t kDigestSize = 20;
constexpr unsigned kLargestPropertiesByte = 9 * 5 * 5 - 1;

std::uint32_t LittleEndian32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Why OpenPayload refused the payload with the decoder's text.
std::string DecodingReason(const std::vector<std::uint8_t>& payload) {
  if (payload[0] > 1) {
    return "the filter flag is " + std::to_string(payload[0]) + "; only 0 and 1 (x86) exist";
  }
  if (payload[1] > kLargestPropertiesByte) {
    return "the LZMA properties byte is " + std::to_string(payload[1]) + " (at most " +
           std::to_string(kLargestPropertiesByte) + ")";
  }
  return "the LZMA stream does not decode to the " + std::to_string(LittleEndian32(payload, 6)) +
         " bytes its header announces: it is damaged or was not written by patchpack";
}

// Why OpenPayload refused the payload with the unknown-error text.
std::string UnknownReason(const std::vector<std::uint8_t>& payload) {
  if (payload.size() <= kDigestSize || payload.size() - kDigestSize < kHeaderSize) {
    return "the file holds " + std::to_string(payload.size()) +
           " bytes, too few for a payload's header and SHA-1";
  }
  if (LittleEndian32(payload, 10) != 0) {
    return "the header's unpacked size is 4 GiB or more, which the patcher cannot hold";
  }
  return "the header's unpacked size (" + std::to_string(LittleEndian32(payload, 6)) +
         " bytes) cannot be allocated";
}

}  // namespace

PayloadCheck CheckPayload(const std::vector<std::uint8_t>& payload,
                          const patcher::MessageTable& messages, const RecordSink& record) {
  PayloadCheck check;
  const auto refuse = [&](const char16_t* text, std::string reason) {
    check.problem = PayloadProblem{patcher::Utf16ToUtf8(text), std::move(reason)};
    return check;
  };
  try {
    patcher::ContainerCursor cursor =
        patcher::OpenPayload(payload.data(), payload.size(), messages);
    const patcher::ByteView contents = cursor.Contents();
    if (contents.size >= 4) {
      check.version = static_cast<std::int32_t>(
          LittleEndian32(std::vector<std::uint8_t>(contents.data, contents.data + 4), 0));
    }
    const RecordSink sink = record ? record : RecordSink([](const std::string&) {});
    const std::string walk_problem = WalkContainer(cursor, sink);
    if (!walk_problem.empty()) return refuse(messages.Text(patcher::MsgUnknownError), walk_problem);
    return check;
  } catch (const patcher::MessageFailure& failure) {
    if (failure.text == patcher::kLzmaDecompressError) {
      return refuse(failure.text, DecodingReason(payload));
    }
    return refuse(failure.text,
                  "the SHA-1 at its end does not match its bytes: the file is damaged, cut "
                  "short, or not a payload");
  } catch (const patcher::UnknownFailure&) {
    return refuse(messages.Text(patcher::MsgUnknownError), UnknownReason(payload));
  } catch (const std::bad_alloc&) {
    return refuse(messages.Text(patcher::MsgUnknownError), "out of memory while decoding");
  }
}

}  // namespace patchpack
