// The default level against the encoder settings it replaced: the SDK's own
// level 9, a binary tree over four-byte hashes. The payload must decode to
// the same container and stay within 1% of the reference's stream.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "LzmaEnc.h"
#include "tests/payload/envelope_fixtures.h"
#include "tools/patchpack/writer/encoder_memory.h"

namespace patcher::envelope_test {
namespace {

constexpr std::size_t kHeaderSize = 14;
constexpr std::size_t kTrailerSize = 20;

// The raw LZMA stream of the SDK's level 9 with the payload's properties
// (lc 3, lp 0, pb 2, 32 MiB dictionary, no end marker, two threads): what
// the default level wrote before.
std::vector<std::uint8_t> ReferenceStream(const std::vector<std::uint8_t>& container) {
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = 9;
  props.lc = 3;
  props.lp = 0;
  props.pb = 2;
  props.dictSize = 32u << 20;
  props.reduceSize = container.size();
  props.writeEndMark = 0;
  props.numThreads = 2;
  SizeT size = container.size() + container.size() / 2 + (1 << 16);
  std::vector<std::uint8_t> stream(size);
  Byte coded_props[LZMA_PROPS_SIZE];
  SizeT coded_props_size = LZMA_PROPS_SIZE;
  const SRes result = LzmaEncode(stream.data(), &size, container.data(), container.size(), &props,
                                 coded_props, &coded_props_size, 0, nullptr,
                                 patchpack::EncoderStateMemory(), patchpack::MatchFinderMemory());
  EXPECT_EQ(result, SZ_OK);
  stream.resize(size);
  return stream;
}

// Deterministic pseudo-random numbers for the fixtures.
class Numbers {
 public:
  explicit Numbers(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}
  std::uint32_t Next(std::uint32_t bound) {
    state_ = state_ * 1664525u + 1013904223u;
    return (state_ >> 8) % bound;
  }

 private:
  std::uint32_t state_;
};

// Source text as bundled scripts are: statements over a vocabulary of
// identifiers, with whole earlier passages repeated far back, as modules
// bundled twice are.
std::vector<std::uint8_t> ScriptText(std::size_t size, std::uint32_t seed) {
  Numbers numbers(seed);
  static const char* const kSyllables[] = {"get",  "set",  "node", "type", "check", "emit",
                                           "flag", "map",  "list", "scan", "text",  "name",
                                           "file", "host", "kind", "pos",  "end",   "symbol"};
  std::vector<std::string> words;
  for (int i = 0; i < 600; ++i) {
    std::string word;
    for (std::uint32_t k = 0, n = 1 + numbers.Next(3); k < n; ++k) {
      std::string syllable = kSyllables[numbers.Next(18)];
      if (k > 0) syllable[0] = static_cast<char>(syllable[0] - 'a' + 'A');
      word += syllable;
    }
    words.push_back(word);
  }
  std::string text;
  while (text.size() < size) {
    if (text.size() > 100000 && numbers.Next(40) == 0) {
      const std::size_t length = 200 + numbers.Next(4000);
      const std::size_t from = numbers.Next(static_cast<std::uint32_t>(text.size() - length));
      text += text.substr(from, length);
      continue;
    }
    const std::string& a = words[numbers.Next(600)];
    const std::string& b = words[numbers.Next(600)];
    const std::string& c = words[numbers.Next(600)];
    switch (numbers.Next(4)) {
      case 0:
        text += "    var " + a + " = " + b + "(" + c + ", " + std::to_string(numbers.Next(512)) +
                ");\n";
        break;
      case 1:
        text += "    if (" + a + "." + b + " === " + std::to_string(numbers.Next(64)) +
                ") {\n        return " + c + ";\n    }\n";
        break;
      case 2:
        text += "function " + a + "(" + b + ", " + c + ") {\n";
        break;
      default:
        text += "    " + a + "." + b + " = " + c + ";\n";
        break;
    }
  }
  text.resize(size);
  return {text.begin(), text.end()};
}

// Machine code as executables hold it: a few common opcodes, call and jump
// displacements, small immediates, and repeated instruction sequences.
std::vector<std::uint8_t> MachineCode(std::size_t size, std::uint32_t seed) {
  Numbers numbers(seed);
  static const std::uint8_t kOpcodes[] = {0x8B, 0x89, 0x48, 0x83, 0xE8, 0xFF, 0x74, 0x75,
                                          0x0F, 0x85, 0xC3, 0x50, 0x5D, 0x31, 0x8D, 0xE9};
  std::vector<std::uint8_t> code;
  while (code.size() < size) {
    if (code.size() > 4096 && numbers.Next(8) == 0) {
      const std::size_t length = 8 + numbers.Next(64);
      const std::size_t from = code.size() - 1 - numbers.Next(4000) - length;
      for (std::size_t i = 0; i < length; ++i) code.push_back(code[from + i]);
      continue;
    }
    const std::uint8_t opcode = kOpcodes[numbers.Next(16)];
    code.push_back(opcode);
    const std::uint32_t operands = opcode == 0xE8 || opcode == 0xE9 ? 4 : numbers.Next(3);
    for (std::uint32_t i = 0; i < operands; ++i) {
      code.push_back(static_cast<std::uint8_t>(i == 0 ? numbers.Next(256) : numbers.Next(4)));
    }
  }
  code.resize(size);
  return code;
}

struct Fixture {
  const char* name;
  std::vector<std::uint8_t> container;
};

TEST(EncoderSettings, DefaultLevelDecodesToTheContainerWithinOnePercentOfTheSdkLevel9) {
  const Fixture fixtures[] = {
      {"script text", ScriptText(3u << 20, 1)},
      {"machine code", MachineCode(2u << 20, 2)},
      {"mixed bytes", MixedBytes(2u << 20, 3)},
  };
  for (const Fixture& fixture : fixtures) {
    SCOPED_TRACE(fixture.name);
    const std::vector<std::uint8_t> payload = patchpack::WriteEnvelope(fixture.container);
    const Opened opened = Open(payload);
    ASSERT_EQ(opened.outcome, Outcome::kOpened);
    EXPECT_EQ(opened.container, fixture.container);

    const std::size_t stream = payload.size() - kHeaderSize - kTrailerSize;
    const std::size_t reference = ReferenceStream(fixture.container).size();
    EXPECT_LE(stream * 100, reference * 101) << stream << " bytes against " << reference;
  }
}

}  // namespace
}  // namespace patcher::envelope_test
