#include "tools/patchpack/wrap/payload_check.h"

#include <new>

#include "payload/failure.h"
#include "payload/payload_envelope.h"
#include "ui/text_encoding.h"

namespace patchpack {

std::string PayloadProblem(const std::vector<std::uint8_t>& payload,
                           const patcher::MessageTable& messages) {
  try {
    patcher::OpenPayload(payload.data(), payload.size(), messages);
    return std::string();
  } catch (const patcher::MessageFailure& failure) {
    return patcher::Utf16ToUtf8(failure.text);
  } catch (const patcher::UnknownFailure&) {
  } catch (const std::bad_alloc&) {
  }
  return patcher::Utf16ToUtf8(messages.Text(patcher::MsgUnknownError));
}

}  // namespace patchpack
