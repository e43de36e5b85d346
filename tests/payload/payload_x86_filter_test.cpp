// Filter flag 1: the decoded bytes pass through the x86 branch converter
// (decoding direction, start offset 0) before they are the container.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/payload/envelope_fixtures.h"

namespace patcher::envelope_test {
namespace {

// `plain` compressed without conversion, then labelled with filter flag 1:
// what OpenPayload returns is the decoder-direction conversion of `plain`.
Opened OpenAsFiltered(const std::vector<std::uint8_t>& plain) {
  std::vector<std::uint8_t> payload = patchpack::WriteEnvelope(plain, Quick());
  payload[kFilterOffset] = 1;
  Resign(payload);
  return Open(payload);
}

// Code-like bytes: calls and jumps with near targets (high byte 00 or FF),
// between runs of ordinary instructions.
std::vector<std::uint8_t> X86LikeBytes(std::size_t size) {
  std::vector<std::uint8_t> out;
  std::uint32_t state = 12345;
  const auto next = [&state] {
    state = state * 1103515245u + 12345u;
    return state >> 16;
  };
  while (out.size() < size) {
    switch (next() % 3) {
      case 0:
      case 1: {
        out.push_back((next() & 1) != 0 ? 0xE8 : 0xE9);
        const std::uint32_t target = next() % 0x4000;
        const bool backwards = (next() & 1) != 0;
        const std::uint32_t offset = backwards ? 0u - target : target;
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(offset >> (8 * i)));
        break;
      }
      default:
        for (int i = 0, n = 1 + next() % 6; i < n; ++i) {
          out.push_back(static_cast<std::uint8_t>(0x40 + next() % 0x40));
        }
    }
  }
  out.resize(size);
  return out;
}

TEST(PayloadX86Filter, FilteredContainerRoundTrips) {
  const std::vector<std::uint8_t> container = X86LikeBytes(20000);
  patchpack::EnvelopeOptions options = Quick();
  options.x86_filter = true;
  const std::vector<std::uint8_t> payload = patchpack::WriteEnvelope(container, options);
  ASSERT_EQ(payload[kFilterOffset], 1);
  const Opened opened = Open(payload);
  ASSERT_EQ(opened.outcome, Outcome::kOpened);
  EXPECT_EQ(opened.container, container);
}

TEST(PayloadX86Filter, FlagOneConvertsCallsInTheDecodedBytes) {
  // Without the encoder's conversion in front, flag 1 changes the calls: the
  // decoder really runs the converter.
  const std::vector<std::uint8_t> container = X86LikeBytes(4000);
  const Opened opened = OpenAsFiltered(container);
  ASSERT_EQ(opened.outcome, Outcome::kOpened);
  ASSERT_EQ(opened.container.size(), container.size());
  EXPECT_NE(opened.container, container);
}

TEST(PayloadX86Filter, CallInTheLastFourBytesIsLeftUnconverted) {
  for (std::uint8_t opcode : {0xE8, 0xE9}) {
    for (std::size_t from_end = 1; from_end <= 4; ++from_end) {
      // No other E8/E9 anywhere; the call's operand bytes, as far as they
      // exist, are ones the converter would rewrite (high byte 00).
      std::vector<std::uint8_t> container(32, 0x90);
      container[container.size() - from_end] = opcode;
      for (std::size_t i = container.size() - from_end + 1; i < container.size(); ++i) {
        container[i] = 0;
      }
      const Opened opened = OpenAsFiltered(container);
      ASSERT_EQ(opened.outcome, Outcome::kOpened);
      EXPECT_EQ(opened.container, container) << int{opcode} << " at end - " << from_end;
    }
    // The same call one byte earlier has its four operand bytes and is
    // converted.
    std::vector<std::uint8_t> container(32, 0x90);
    container[container.size() - 5] = opcode;
    for (std::size_t i = container.size() - 4; i < container.size(); ++i) container[i] = 0;
    const Opened opened = OpenAsFiltered(container);
    ASSERT_EQ(opened.outcome, Outcome::kOpened);
    EXPECT_NE(opened.container, container) << int{opcode};
    EXPECT_EQ(opened.container[container.size() - 5], opcode);
  }
}

TEST(PayloadX86Filter, ContainerShorterThanFiveBytesIsUnchanged) {
  for (std::size_t size = 0; size <= 4; ++size) {
    for (std::uint8_t fill : {0xE8, 0xE9, 0x00, 0xFF}) {
      const std::vector<std::uint8_t> container(size, fill);
      const Opened opened = OpenAsFiltered(container);
      ASSERT_EQ(opened.outcome, Outcome::kOpened) << size;
      EXPECT_EQ(opened.container, container) << size << " bytes of " << int{fill};
    }
  }
}

}  // namespace
}  // namespace patcher::envelope_test
