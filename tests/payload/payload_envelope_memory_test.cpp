// An unpacked size that cannot be held ends OpenPayload before any decoding.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tests/payload/envelope_fixtures.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PATCHER_SANITIZER_SHADOW 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PATCHER_SANITIZER_SHADOW 1
#endif
#endif

namespace patcher::envelope_test {
namespace {

// Exit codes of the child that opens the payload.
enum : int { kSawUnknown = 0, kSawMessage = 1, kOpened = 2 };

[[noreturn]] void OpenUnderAddressSpaceLimit(const std::vector<std::uint8_t>& payload,
                                             rlim_t limit) {
  const rlimit address_space{limit, limit};
  if (setrlimit(RLIMIT_AS, &address_space) != 0) std::_Exit(3);
  try {
    OpenPayload(payload.data(), payload.size(), RealMessages());
  } catch (const UnknownFailure&) {
    std::_Exit(kSawUnknown);
  } catch (const MessageFailure&) {
    std::_Exit(kSawMessage);
  }
  std::_Exit(kOpened);
}

TEST(PayloadEnvelopeMemory, UnpackedSizeTooLargeToHoldIsUnknownBeforeDecoding) {
#ifdef PATCHER_SANITIZER_SHADOW
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The stream is garbage: were decoding attempted, it would fail as a
  // decompression error instead.
  Header header;
  header.unpacked = 0xFFFFFFFF;
  const std::vector<std::uint8_t> payload = MakeEnvelope(header, std::vector<std::uint8_t>(64, 0));
  EXPECT_EXIT(OpenUnderAddressSpaceLimit(payload, rlim_t{1} << 31),
              ::testing::ExitedWithCode(kSawUnknown), "");

  // Under the same limit a size that fits is decoded (and here rejected by
  // the decoder), so the limit itself is not what fails.
  header.unpacked = 1u << 20;
  const std::vector<std::uint8_t> small = MakeEnvelope(header, std::vector<std::uint8_t>(64, 0));
  EXPECT_EXIT(OpenUnderAddressSpaceLimit(small, rlim_t{1} << 31),
              ::testing::ExitedWithCode(kSawMessage), "");
#endif
}

}  // namespace
}  // namespace patcher::envelope_test
