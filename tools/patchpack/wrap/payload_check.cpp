/*
 * Opens a payload held whole in memory with OpenPayload, walks its container, and turns each
 * handled failure into a text for the player and a reason for the author. OpenPayload reports by
 * exception and the walk by a returned string; both end in `refuse`.
 */
#include "tools/patchpack/wrap/payload_check.h"

#include <new>

#include "payload/failure.h"
#include "payload/payload_envelope.h"
#include "tools/patchpack/wrap/payload_reasons.h"
#include "ui/text_encoding.h"

namespace patchpack {

PayloadCheck CheckPayload(const std::vector<std::uint8_t>& payload,
                          const patcher::MessageTable& messages, const RecordSink& record) {
  PayloadCheck check;
  // Returns a copy of `check`, so a version read before the failure stays beside the problem.
  const auto refuse = [&](const char16_t* text, std::string reason) {
    check.problem = PayloadProblem{patcher::Utf16ToUtf8(text), std::move(reason)};
    return check;
  };
  try {
    patcher::ContainerCursor cursor =
        patcher::OpenPayload(payload.data(), payload.size(), messages);
    const patcher::ByteView contents = cursor.Contents();
    // Taken before the walk, so a container that breaks off later still reports its version; one
    // under 4 bytes leaves it 0.
    if (contents.size >= 4)
      check.version = static_cast<std::int32_t>(LittleEndian32(contents.data));
    // Calling an empty std::function throws, so a sink that does nothing stands in.
    const RecordSink sink = record ? record : RecordSink([](const std::string&) {});
    const std::string walk_problem = WalkContainer(cursor, sink);
    if (!walk_problem.empty()) return refuse(messages.Text(patcher::MsgUnknownError), walk_problem);
    return check;
  } catch (const patcher::MessageFailure& failure) {
    // Decoder and digest failures share this exception type; only the text tells them apart.
    if (failure.text == patcher::kLzmaDecompressError) {
      return refuse(failure.text, DecodingReason(payload.data()));
    }
    return refuse(failure.text, kDamagedReason);
  } catch (const patcher::UnknownFailure&) {
    return refuse(messages.Text(patcher::MsgUnknownError),
                  UnknownReason(payload.size(), payload.data()));
  } catch (const std::bad_alloc&) {
    return refuse(messages.Text(patcher::MsgUnknownError), "out of memory while decoding");
  }
}

}  // namespace patchpack
