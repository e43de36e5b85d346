// The kLzmaOnBase stream: made by MakeLzmaOnBase, applied by ApplyDelta,
// over a table of bases and results, dictionaries and settings; damaged
// headers and data fail as malformed.
#include "delta/encoder/lzma_on_base.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "delta/delta_apply.h"
#include "delta/delta_format.h"
#include "delta/delta_stream.h"
#include "tests/delta/delta_test_inputs.h"

namespace patcher::delta::testing {
namespace {

// Words from a small vocabulary: text that LZMA's literal coder and
// matches both work on.
Bytes TextLike(std::size_t size, std::uint32_t seed) {
  static const char* const kWords[] = {"function", "return", "const", "value", "(", ")",    "{",
                                       "}",        ";\n",    "if",    "else",  "=", "node", "+"};
  std::mt19937 random(seed);
  Bytes bytes;
  while (bytes.size() < size) {
    const std::string word = kWords[random() % std::size(kWords)];
    bytes.insert(bytes.end(), word.begin(), word.end());
    bytes.push_back(' ');
  }
  bytes.resize(size);
  return bytes;
}

// x86 code-like bytes: filler with a call (E8, 32-bit displacement) every few
// bytes to one of a few targets; code after `shift_at` has moved by `shift`
// while its targets have not, so every displacement there changed.
Bytes CallsLike(std::size_t size, std::size_t shift_at, std::size_t shift) {
  std::mt19937 random(11);
  Bytes bytes = {'M', 'Z'};
  const std::uint32_t targets[] = {0x400, 0x1800, 0x9000, 0x20000};
  while (bytes.size() < size) {
    const std::size_t filler = 3 + random() % 9;
    for (std::size_t i = 0; i < filler; ++i)
      bytes.push_back(static_cast<std::uint8_t>(0x48 + random() % 5));
    std::uint32_t from = static_cast<std::uint32_t>(bytes.size() + 5);
    if (bytes.size() >= shift_at) from += static_cast<std::uint32_t>(shift);
    const std::uint32_t displacement = targets[random() % 4] - from;
    bytes.push_back(0xE8);
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<std::uint8_t>(displacement >> (8 * k)));
  }
  bytes.resize(size);
  return bytes;
}

// The same with RIP-relative LEAs (48 8D 05 disp32) among the calls, which
// only the x86-64 conversion makes absolute.
Bytes RipRelativeLike(std::size_t size, std::size_t shift_at, std::size_t shift) {
  std::mt19937 random(12);
  Bytes bytes = {'M', 'Z'};
  const std::uint32_t targets[] = {0x400, 0x1800, 0x9000, 0x20000};
  while (bytes.size() < size) {
    bytes.insert(bytes.end(), 1 + random() % 4, 0x90);
    const bool lea = random() % 2 == 0;
    const std::size_t form = lea ? 3 : 1;
    std::uint32_t from = static_cast<std::uint32_t>(bytes.size() + form + 4);
    if (bytes.size() >= shift_at) from += static_cast<std::uint32_t>(shift);
    const std::uint32_t displacement = targets[random() % 4] - from;
    if (lea) {
      bytes.insert(bytes.end(), {0x48, 0x8D, 0x05});
    } else {
      bytes.push_back(0xE8);
    }
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<std::uint8_t>(displacement >> (8 * k)));
  }
  bytes.resize(size);
  return bytes;
}

Bytes Joined(std::initializer_list<Bytes> parts);
Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t size);

// Code made by `make` with `size` bytes before `at` and a new 64 bytes put
// there, everything after having moved: calls out of it keep their targets.
Bytes Moved(const std::function<Bytes(std::size_t, std::size_t, std::size_t)>& make,
            std::size_t size, std::size_t at) {
  const Bytes moved = make(size, at, 64);
  return Joined({Slice(moved, 0, at), RandomBytes(64, 30), Slice(moved, at, size - at)});
}

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t size) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + size));
}

Bytes Make(const Bytes& base, const Bytes& result, std::uint8_t filter, std::uint32_t dictionary,
           const LzmaOnBaseSettings& settings = {}) {
  Bytes stream;
  EXPECT_TRUE(MakeLzmaOnBase(base.data(), base.size(), result.data(), result.size(), filter,
                             dictionary, settings, &stream));
  return stream;
}

struct Case {
  const char* name;
  std::function<void(Bytes* base, Bytes* result)> make;
  std::uint8_t filter;
  std::uint32_t dictionary;  // 0: LzmaOnBaseDictionary's
  LzmaOnBaseSettings settings;
  // Most of the result is in the base, so the stream must be far smaller.
  bool shared;
};

const Case kCases[] = {
    {"text edited",
     [](Bytes* base, Bytes* result) {
       *base = TextLike(300000, 1);
       *result = Joined({Slice(*base, 0, 120000), TextLike(700, 2), Slice(*base, 121000, 179000)});
     },
     kFilterNone,
     0,
     {},
     true},
    {"x86 calls shifted",
     [](Bytes* base, Bytes* result) {
       *base = CallsLike(300000, 300000, 0);
       *result = Moved(CallsLike, 300000, 100000);
     },
     kFilterX86,
     0,
     {0, 0, 0},
     true},
    {"x64 references shifted",
     [](Bytes* base, Bytes* result) {
       *base = RipRelativeLike(300000, 300000, 0);
       *result = Moved(RipRelativeLike, 300000, 50000);
     },
     kFilterX64,
     0,
     {0, 0, 0},
     true},
    // The dictionary holds only the base's last bytes: its position in the
    // decoder's buffer is the base's size modulo W, and matches reach back
    // at most W; the result wraps the buffer several times.
    {"base larger than the dictionary",
     [](Bytes* base, Bytes* result) {
       *base = RandomBytes(300001, 3);
       *result = Joined({Slice(*base, 300001 - 60000, 50000), RandomBytes(5000, 4),
                         Slice(*base, 300001 - 20000, 20000), RandomBytes(200000, 5)});
     },
     kFilterNone,
     65536 + 4096,
     {},
     false},
    // The base fills the dictionary exactly twice: the decoder starts at the
    // buffer's first byte, the byte before it the buffer's last.
    {"base a multiple of the dictionary",
     [](Bytes* base, Bytes* result) {
       *base = TextLike(131072, 15);
       *result = Joined(
           {Slice(*base, 131072 - 1000, 1000), TextLike(3000, 16), Slice(*base, 70000, 60000)});
     },
     kFilterNone,
     65536,
     {1, 0, 2},
     false},
    {"filtered base larger than the dictionary",
     [](Bytes* base, Bytes* result) {
       *base = CallsLike(200000, 200000, 0);
       *result = Slice(*base, 200000 - 30000, 30000);
     },
     kFilterX86,
     65536,
     {0, 0, 0},
     false},
    {"empty result",
     [](Bytes* base, Bytes*) { *base = TextLike(5000, 6); },
     kFilterNone,
     0,
     {},
     false},
    {"empty base",
     [](Bytes*, Bytes* result) { *result = TextLike(5000, 7); },
     kFilterNone,
     0,
     {},
     false},
    {"both empty", [](Bytes*, Bytes*) {}, kFilterX86, 0, {}, false},
    {"result larger than the base",
     [](Bytes* base, Bytes* result) {
       *base = RandomBytes(100000, 8);
       *result = Joined({*base, *base, RandomBytes(3000, 9), *base});
     },
     kFilterNone,
     0,
     {},
     true},
    // Several of the applier's blocks, and a dictionary that is no multiple
    // of 4 KiB.
    {"result of several blocks",
     [](Bytes* base, Bytes* result) {
       *base = TextLike(3 * kApplyBlockSize + 7, 10);
       *result = Joined({TextLike(100, 11), *base, TextLike(100, 12)});
     },
     kFilterNone,
     6 * kApplyBlockSize + 12345,
     {},
     true},
    // Literal positions continue from the base's odd size: with lp and pb
    // set, a decoder counting from 0 would go wrong.
    {"positions count on from the base",
     [](Bytes* base, Bytes* result) {
       *base = TextLike(77777, 13);
       *result = Joined({TextLike(30000, 14), Slice(*base, 1, 40000)});
     },
     kFilterNone,
     0,
     {1, 2, 2},
     false},
};

class LzmaOnBaseRoundTrip : public ::testing::TestWithParam<std::size_t> {};

TEST_P(LzmaOnBaseRoundTrip, AppliesBackToTheResult) {
  const Case& c = kCases[GetParam()];
  Bytes base;
  Bytes result;
  c.make(&base, &result);
  const std::uint32_t dictionary =
      c.dictionary != 0 ? c.dictionary : LzmaOnBaseDictionary(base.size(), result.size());
  ASSERT_NE(dictionary, 0u);
  const Bytes stream = Make(base, result, c.filter, dictionary, c.settings);
  ASSERT_GE(stream.size(), kLzmaOnBaseHeaderSize);
  EXPECT_EQ(stream[0], kLzmaOnBase);
  EXPECT_EQ(stream[1], c.filter);
  EXPECT_TRUE(DeltaIsWellFormed(stream.data(), stream.size(), base.size(), result.size()));
  Bytes applied;
  ASSERT_TRUE(Apply(stream, base, result.size(), &applied));
  EXPECT_TRUE(applied == result) << "made " << applied.size() << " of " << result.size();
  if (c.shared) EXPECT_LT(stream.size(), result.size() / 20) << stream.size();
}

INSTANTIATE_TEST_SUITE_P(Cases, LzmaOnBaseRoundTrip,
                         ::testing::Range<std::size_t>(0, std::size(kCases)),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           std::string name = kCases[info.param].name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// The conversion pays: moved code's calls all differ as they are, and agree
// once made absolute.
TEST(LzmaOnBase, FilterShrinksShiftedCode) {
  const Bytes base = CallsLike(300000, 300000, 0);
  const Bytes result = Moved(CallsLike, 300000, 100000);
  const std::uint32_t dictionary = LzmaOnBaseDictionary(base.size(), result.size());
  const Bytes plain = Make(base, result, kFilterNone, dictionary, {0, 0, 0});
  const Bytes filtered = Make(base, result, kFilterX86, dictionary, {0, 0, 0});
  EXPECT_LT(filtered.size() * 4, plain.size()) << filtered.size() << " vs " << plain.size();
}

TEST(LzmaOnBase, RefusesADictionaryOutsideTheBounds) {
  const Bytes base = TextLike(1000, 17);
  Bytes stream;
  for (const std::uint32_t dictionary :
       {0u, kLzmaOnBaseDictionaryMin - 1, kLzmaOnBaseDictionaryLimit + 1}) {
    EXPECT_FALSE(MakeLzmaOnBase(base.data(), base.size(), base.data(), base.size(), kFilterNone,
                                dictionary, {}, &stream))
        << dictionary;
  }
  EXPECT_TRUE(MakeLzmaOnBase(base.data(), base.size(), base.data(), base.size(), kFilterNone,
                             kLzmaOnBaseDictionaryMin, {}, &stream));
}

TEST(LzmaOnBase, DictionaryCoversBaseAndResultOrTheLargerAndAMargin) {
  const std::uint64_t mib = std::uint64_t{1} << 20;
  struct Row {
    std::uint64_t base, result;
    std::uint32_t dictionary;
  };
  const Row rows[] = {
      {0, 0, kLzmaOnBaseDictionaryMin},
      {100, 200, 65536},
      {65536, 0, 65536},
      {65536, 1, 131072},
      {mib, 3 * mib, static_cast<std::uint32_t>(4 * mib)},
      // A near-copy reaches the base about its size back, and no further.
      {9 * mib, 9 * mib + 1, static_cast<std::uint32_t>(11 * mib + 65536)},
      {28 * mib, 28 * mib, static_cast<std::uint32_t>(30 * mib)},
      {kLzmaOnBaseDictionaryLimit - kLzmaOnBaseMargin, 1,
       kLzmaOnBaseDictionaryLimit - static_cast<std::uint32_t>(kLzmaOnBaseMargin) + 65536},
      {kLzmaOnBaseDictionaryLimit - kLzmaOnBaseMargin, 8 * mib, kLzmaOnBaseDictionaryLimit},
      // Too large a base or result: not tried.
      {kLzmaOnBaseDictionaryLimit - kLzmaOnBaseMargin + 1, 1, 0},
      {1, kLzmaOnBaseDictionaryLimit - kLzmaOnBaseMargin + 1, 0},
      {1, std::uint64_t{kLzmaOnBaseDictionaryLimit} + 1, 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(LzmaOnBaseDictionary(row.base, row.result), row.dictionary)
        << row.base << " + " << row.result;
  }
}

// A stream to damage: text edited, so that it has matches into the base and
// literals of its own.
struct Sample {
  Bytes base = TextLike(40000, 20);
  Bytes result = Joined({Slice(base, 0, 15000), TextLike(2000, 21), Slice(base, 16000, 20000)});
  Bytes stream = Make(base, result, kFilterNone, LzmaOnBaseDictionary(base.size(), result.size()));
};

ApplyResult ApplyTo(const Bytes& stream, const Bytes& base, std::uint64_t result_size,
                    Bytes* made = nullptr, const std::atomic<bool>* cancel = nullptr) {
  MemoryBase reader(base);
  CollectingOutput output;
  const ApplyResult applied =
      ApplyDelta(stream.data(), stream.size(), reader, base.size(), result_size, output, cancel);
  if (made != nullptr) *made = std::move(output.bytes);
  return applied;
}

void PutLe32(Bytes* stream, std::size_t at, std::uint32_t value) {
  for (int k = 0; k < 4; ++k) (*stream)[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
}

TEST(LzmaOnBase, MalformedHeadersAreRefused) {
  const Sample sample;
  struct Damage {
    const char* name;
    std::function<void(Bytes*)> apply;
  };
  const Damage damages[] = {
      {"cut inside the header", [](Bytes* s) { s->resize(kLzmaOnBaseHeaderSize - 1); }},
      {"unknown filter", [](Bytes* s) { (*s)[1] = 3; }},
      {"properties past pb 4", [](Bytes* s) { (*s)[2] = 225; }},
      {"lc + lp above 4", [](Bytes* s) { (*s)[2] = 4 + 9 * 1; }},
      {"dictionary below 4 KiB", [](Bytes* s) { PutLe32(s, 3, kLzmaOnBaseDictionaryMin - 1); }},
      {"dictionary above the limit",
       [](Bytes* s) { PutLe32(s, 3, kLzmaOnBaseDictionaryLimit + 1); }},
  };
  for (const Damage& damage : damages) {
    Bytes stream = sample.stream;
    damage.apply(&stream);
    LzmaOnBaseHeader header;
    EXPECT_FALSE(ReadLzmaOnBaseHeader(stream.data(), stream.size(), &header)) << damage.name;
    EXPECT_FALSE(
        DeltaIsWellFormed(stream.data(), stream.size(), sample.base.size(), sample.result.size()))
        << damage.name;
    EXPECT_EQ(ApplyTo(stream, sample.base, sample.result.size()), ApplyResult::kMalformed)
        << damage.name;
  }
  // A filtered stream's base is bounded as the operations stream's is.
  Bytes filtered = sample.stream;
  filtered[1] = kFilterX86;
  EXPECT_FALSE(DeltaIsWellFormed(filtered.data(), filtered.size(), kFilteredBaseLimit + 1, 0));
  EXPECT_TRUE(DeltaIsWellFormed(filtered.data(), filtered.size(), kFilteredBaseLimit, 0));
  EXPECT_TRUE(
      DeltaIsWellFormed(sample.stream.data(), sample.stream.size(), kFilteredBaseLimit + 1, 0));
}

// Data that is well framed but wrong fails as it is decoded.
TEST(LzmaOnBase, DamagedDataIsMalformed) {
  const Sample sample;
  struct Damage {
    const char* name;
    std::function<void(Bytes*)> apply;
    std::int64_t size_change;  // of the result size the applier is given
  };
  const Damage damages[] = {
      {"no data", [](Bytes* s) { s->resize(kLzmaOnBaseHeaderSize); }, 0},
      {"cut by one byte", [](Bytes* s) { s->pop_back(); }, 0},
      {"cut by half", [](Bytes* s) { s->resize(s->size() / 2); }, 0},
      {"a byte left over", [](Bytes* s) { s->push_back(0); }, 0},
      {"range coder's first byte set", [](Bytes* s) { (*s)[kLzmaOnBaseHeaderSize] = 1; }, 0},
      {"result one byte longer", [](Bytes*) {}, 1},
      {"result one byte shorter", [](Bytes*) {}, -1},
      {"result empty", [](Bytes*) {}, -static_cast<std::int64_t>(Sample().result.size())},
  };
  for (const Damage& damage : damages) {
    Bytes stream = sample.stream;
    damage.apply(&stream);
    const auto size = static_cast<std::uint64_t>(static_cast<std::int64_t>(sample.result.size()) +
                                                 damage.size_change);
    EXPECT_EQ(ApplyTo(stream, sample.base, size), ApplyResult::kMalformed) << damage.name;
  }
}

// Any byte of the data changed: the applier stops cleanly, or (rarely, the
// data being no checksum) makes a result of the size asked for; the
// installer's digest of the result catches that.
TEST(LzmaOnBase, FlippedBytesNeverOverrun) {
  const Sample sample;
  int malformed = 0;
  for (std::size_t at = kLzmaOnBaseHeaderSize; at < sample.stream.size(); ++at) {
    Bytes stream = sample.stream;
    stream[at] ^= static_cast<std::uint8_t>(1 + at % 255);
    Bytes made;
    const ApplyResult applied = ApplyTo(stream, sample.base, sample.result.size(), &made);
    if (applied == ApplyResult::kMalformed) {
      ++malformed;
      EXPECT_LE(made.size(), sample.result.size()) << at;
    } else {
      EXPECT_EQ(applied, ApplyResult::kDone) << at;
      EXPECT_EQ(made.size(), sample.result.size()) << at;
    }
  }
  // Most damage shows: the data must end exactly with the result.
  EXPECT_GT(malformed * 10, static_cast<int>(sample.stream.size()) * 9);
}

TEST(LzmaOnBase, StopsWhenCancelledOrTheBaseOrOutputFails) {
  const Sample sample;
  std::atomic<bool> cancel{true};
  EXPECT_EQ(ApplyTo(sample.stream, sample.base, sample.result.size(), nullptr, &cancel),
            ApplyResult::kCancelled);

  const Bytes short_base(sample.base.begin(), sample.base.end() - 1);
  MemoryBase reader(short_base);  // claims the full size below, reads fail at the end
  CollectingOutput output;
  EXPECT_EQ(ApplyDelta(sample.stream.data(), sample.stream.size(), reader, sample.base.size(),
                       sample.result.size(), output),
            ApplyResult::kBaseFailed);

  class RefusingOutput : public DeltaOutput {
   public:
    bool Write(const std::uint8_t*, std::size_t) override { return false; }
  } refusing;
  MemoryBase full(sample.base);
  EXPECT_EQ(ApplyDelta(sample.stream.data(), sample.stream.size(), full, sample.base.size(),
                       sample.result.size(), refusing),
            ApplyResult::kOutputFailed);
}

}  // namespace
}  // namespace patcher::delta::testing
