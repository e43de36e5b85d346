// The envelope's tests before decoding: size, digest, size field, filter flag
// and properties byte, in the order in which OpenPayload makes them.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/payload/envelope_fixtures.h"

namespace patcher::envelope_test {
namespace {

TEST(PayloadEnvelopeSize, TwentyBytesOrFewerIsUnknownEvenWhenTheyAreTheDigestOfNothing) {
  std::vector<std::uint8_t> digest_of_nothing;
  patchpack::AppendSha1Trailer(digest_of_nothing);
  ASSERT_EQ(digest_of_nothing.size(), 20u);
  EXPECT_EQ(OutcomeOf(digest_of_nothing), Outcome::kUnknown);
  for (std::size_t size = 0; size <= 20; ++size) {
    EXPECT_EQ(OutcomeOf(std::vector<std::uint8_t>(size, 0x5D)), Outcome::kUnknown) << size;
  }
}

TEST(PayloadEnvelopeSize, ShorterThanAHeaderIsUnknownWhenSignedAndDamagedWhenNot) {
  for (std::size_t size = 21; size <= 33; ++size) {
    // A plausible start of a header, cut short, then the trailer.
    std::vector<std::uint8_t> body{0, 0x5D, 0, 0, 1, 0, 7, 0, 0, 0, 0, 0, 0};
    body.resize(size - 20);
    std::vector<std::uint8_t> signed_payload = body;
    patchpack::AppendSha1Trailer(signed_payload);
    ASSERT_EQ(signed_payload.size(), size);
    EXPECT_EQ(OutcomeOf(signed_payload), Outcome::kUnknown) << size;

    std::vector<std::uint8_t> wrong = signed_payload;
    wrong.back() ^= 0x01;
    EXPECT_EQ(OutcomeOf(wrong), Outcome::kDamaged) << size;
  }
}

TEST(PayloadEnvelopeSize, StreamShorterThanFiveBytesIsADecompressError) {
  for (std::size_t stream = 0; stream <= 4; ++stream) {
    Header header;
    header.unpacked = 7;
    const std::vector<std::uint8_t> payload =
        MakeEnvelope(header, std::vector<std::uint8_t>(stream, 0));
    ASSERT_EQ(payload.size(), 34 + stream);
    EXPECT_EQ(OutcomeOf(payload), Outcome::kDecompress) << payload.size();
  }
}

// A sound payload to spoil one header field of.
std::vector<std::uint8_t> SoundPayload() {
  return patchpack::WriteEnvelope(ExampleContainer(), Quick());
}

TEST(PayloadEnvelopeHeader, SoundPayloadOpensToTheContainer) {
  const Opened opened = Open(SoundPayload());
  ASSERT_EQ(opened.outcome, Outcome::kOpened);
  EXPECT_EQ(opened.container, ExampleContainer());
}

// Header fields to spoil, with what OpenPayload must make of them. The size
// field is tested before the filter flag and the properties byte.
struct HeaderCase {
  const char* name;
  int upper_byte;  // 10..13: that byte of the upper half set to 1; -1 none
  int filter;      // -1: keep
  int properties;  // -1: keep
  Outcome expected;
};

class PayloadEnvelopeHeaderCases : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(PayloadEnvelopeHeaderCases, FirstFailingTestDecides) {
  const HeaderCase& c = GetParam();
  std::vector<std::uint8_t> payload = SoundPayload();
  if (c.upper_byte >= 0) payload[c.upper_byte] = 1;
  if (c.filter >= 0) payload[kFilterOffset] = static_cast<std::uint8_t>(c.filter);
  if (c.properties >= 0) payload[kPropertiesOffset] = static_cast<std::uint8_t>(c.properties);
  Resign(payload);
  EXPECT_EQ(OutcomeOf(payload), c.expected);

  // The digest is tested before every header field: unsigned, the same bytes
  // are damaged whatever the header holds.
  payload.back() ^= 0x80;
  EXPECT_EQ(OutcomeOf(payload), Outcome::kDamaged);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, PayloadEnvelopeHeaderCases,
    ::testing::Values(HeaderCase{"UpperByte10", 10, -1, -1, Outcome::kUnknown},
                      HeaderCase{"UpperByte11", 11, -1, -1, Outcome::kUnknown},
                      HeaderCase{"UpperByte12", 12, -1, -1, Outcome::kUnknown},
                      HeaderCase{"UpperByte13", 13, -1, -1, Outcome::kUnknown},
                      HeaderCase{"UpperHalfBeforeBadFilter", 13, 2, -1, Outcome::kUnknown},
                      HeaderCase{"UpperHalfBeforeBadProperties", 10, -1, 225, Outcome::kUnknown},
                      HeaderCase{"UpperHalfBeforeBoth", 11, 255, 255, Outcome::kUnknown},
                      HeaderCase{"FilterOneOnPlainStream", -1, 1, -1, Outcome::kOpened},
                      HeaderCase{"BadFilterAndBadProperties", -1, 9, 240, Outcome::kDecompress}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PayloadEnvelopeHeader, FilterFlagAboveOneIsADecompressError) {
  for (int filter = 2; filter <= 255; ++filter) {
    std::vector<std::uint8_t> payload = SoundPayload();
    payload[kFilterOffset] = static_cast<std::uint8_t>(filter);
    Resign(payload);
    EXPECT_EQ(OutcomeOf(payload), Outcome::kDecompress) << filter;
  }
}

TEST(PayloadEnvelopeHeader, PropertiesByteAbove224IsADecompressError) {
  for (int properties = 225; properties <= 255; ++properties) {
    std::vector<std::uint8_t> payload = SoundPayload();
    payload[kPropertiesOffset] = static_cast<std::uint8_t>(properties);
    Resign(payload);
    EXPECT_EQ(OutcomeOf(payload), Outcome::kDecompress) << properties;
  }
}

TEST(PayloadEnvelopeDigest, EverySingleByteChangeIsDamage) {
  const std::vector<std::uint8_t> sound = SoundPayload();
  ASSERT_EQ(OutcomeOf(sound), Outcome::kOpened);
  const char16_t* damaged_text = RealMessages().Text(MsgDamaged);
  ASSERT_EQ(std::u16string(damaged_text), u"Файл поврежден! Установка невозможна.");
  for (std::size_t offset = 0; offset < sound.size(); ++offset) {
    for (int flip = 1; flip <= 255; ++flip) {
      std::vector<std::uint8_t> payload = sound;
      payload[offset] ^= static_cast<std::uint8_t>(flip);
      try {
        OpenPayload(payload.data(), payload.size(), RealMessages());
        ADD_FAILURE() << "opened with byte " << offset << " changed by " << flip;
      } catch (const MessageFailure& failure) {
        ASSERT_EQ(failure.text, damaged_text) << "byte " << offset << " changed by " << flip;
      } catch (const UnknownFailure&) {
        ADD_FAILURE() << "unknown failure with byte " << offset << " changed by " << flip;
      }
    }
  }
}

TEST(PayloadEnvelopeDigest, DamageIsReportedWithTheTableTextWhateverItSays) {
  // A table whose damage line differs from the delivered one: the failure
  // carries that table's own text.
  const std::u16string lines = u"0\r\n1\r\n2\r\n3\r\n4\r\nbroken";
  std::vector<std::uint8_t> resource{0xFF, 0xFE};
  for (char16_t unit : lines) {
    resource.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    resource.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  const MessageTable table = LoadMessageTable(resource.data(), resource.size());
  std::vector<std::uint8_t> payload = SoundPayload();
  payload[20] ^= 0x10;
  try {
    OpenPayload(payload.data(), payload.size(), table);
    FAIL() << "a damaged payload opened";
  } catch (const MessageFailure& failure) {
    EXPECT_EQ(failure.text, table.Text(MsgDamaged));
    EXPECT_EQ(std::u16string(failure.text), u"broken");
  }
}

// A copy of some bytes in pages that may be read but not written.
class ReadOnlyCopy {
 public:
  explicit ReadOnlyCopy(const std::vector<std::uint8_t>& bytes) : size_(bytes.size()) {
    void* mapping =
        ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return;
    std::memcpy(mapping, bytes.data(), size_);
    if (::mprotect(mapping, size_, PROT_READ) != 0) {
      ::munmap(mapping, size_);
      return;
    }
    data_ = static_cast<const std::uint8_t*>(mapping);
  }
  ReadOnlyCopy(const ReadOnlyCopy&) = delete;
  ReadOnlyCopy& operator=(const ReadOnlyCopy&) = delete;
  ~ReadOnlyCopy() {
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  }

  const std::uint8_t* data() const { return data_; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_;
};

TEST(PayloadEnvelopeHeader, PayloadIsReadInPlaceFromReadOnlyMemory) {
  // Like a Windows resource: the bytes may be read, never written; a write
  // into these pages would end the test program.
  std::vector<std::uint8_t> sound = SoundPayload();
  sound[kFilterOffset] = 1;  // the converter runs too, over the block only
  Resign(sound);
  const ReadOnlyCopy payload(sound);
  ASSERT_NE(payload.data(), nullptr);
  ContainerCursor cursor = OpenPayload(payload.data(), sound.size(), RealMessages());
  EXPECT_EQ(cursor.Length(), ExampleContainer().size());
  EXPECT_EQ(std::memcmp(payload.data(), sound.data(), sound.size()), 0);
}

TEST(PayloadEnvelopeHeader, DictionarySizeFieldIsNotConsulted) {
  // Matches reach back 48 KiB, farther than any small dictionary the header
  // might claim; the whole block is the decoder's history regardless.
  std::vector<std::uint8_t> container = MixedBytes(48 << 10, 7);
  const std::vector<std::uint8_t> copy = container;
  container.insert(container.end(), copy.begin(), copy.end());
  patchpack::EnvelopeOptions options = Quick();
  options.dictionary_size = 1u << 20;
  const std::vector<std::uint8_t> sound = patchpack::WriteEnvelope(container, options);
  for (std::uint32_t claimed : {0u, 1u, 4096u, 0xFFFFFFFFu}) {
    std::vector<std::uint8_t> payload = sound;
    SetLittleEndian(payload, kDictionaryOffset, claimed);
    Resign(payload);
    const Opened opened = Open(payload);
    ASSERT_EQ(opened.outcome, Outcome::kOpened) << claimed;
    EXPECT_EQ(opened.container, container) << claimed;
  }
}

}  // namespace
}  // namespace patcher::envelope_test
