// OpenPayload over arbitrary bytes. With the first input byte odd, the rest is
// given a correct SHA-1 trailer, so the header tests and the decoder are
// reached and not only the digest test.
#include <cstdint>
#include <vector>

#include "payload/failure.h"
#include "payload/payload_envelope.h"
#include "tests/fuzz/fuzz_support.h"
#include "tools/patchpack/writer/payload_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace patcher;
  if (size == 0) return 0;
  std::vector<std::uint8_t> payload(data + 1, data + size);
  if ((data[0] & 1) != 0) patchpack::AppendSha1Trailer(payload);
  // Keep the decoded block within the fuzzer's memory limit; larger sizes only
  // differ in the allocation, which is tested elsewhere.
  if (payload.size() >= 10) {
    const std::uint32_t unpacked = payload[6] | payload[7] << 8 | payload[8] << 16 |
                                   static_cast<std::uint32_t>(payload[9]) << 24;
    if (unpacked > (64u << 20)) return 0;
  }
  try {
    ContainerCursor cursor = OpenPayload(payload.data(), payload.size(), FuzzMessages());
    FUZZ_CHECK(cursor.Position() == 0);
    // Walk whatever came out: every read either succeeds within the block or
    // raises the unknown failure.
    while (cursor.Position() < cursor.Length()) cursor.ReadString();
  } catch (const MessageFailure& failure) {
    FUZZ_CHECK(failure.text != nullptr);
  } catch (const UnknownFailure&) {
  }
  return 0;
}
