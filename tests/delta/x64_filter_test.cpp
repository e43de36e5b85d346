// The x86-64 displacement converter, on its own and as the applier undoes it
// across its blocks.
#include "delta/x64_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Bra.h"
#include "delta/delta_apply.h"
#include "delta/delta_format.h"
#include "delta/delta_stream.h"
#include "delta/delta_stream_writer.h"
#include "tests/delta/delta_test_inputs.h"

namespace patcher::delta::testing {
namespace {

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void PutLe32(std::uint8_t* p, std::uint32_t value) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(value >> (8 * k));
}

// Every instruction form the filter converts, up to its displacement: REX,
// LEA or MOV, a RIP-relative ModRM byte (any register); CMP with imm8.
std::vector<Bytes> ConvertedForms() {
  std::vector<Bytes> forms;
  for (int rex = 0x40; rex <= 0x4F; ++rex) {
    for (const int op : {0x8D, 0x8B, 0x89}) {
      for (int reg = 0; reg < 8; ++reg) {
        forms.push_back({static_cast<std::uint8_t>(rex), static_cast<std::uint8_t>(op),
                         static_cast<std::uint8_t>(0x05 | reg << 3)});
      }
    }
  }
  forms.push_back({0x83, 0x3D});
  return forms;
}

// Code-like bytes: filler that matches nothing (0x90) with the forms above,
// each followed by a displacement, every few bytes.
Bytes DenseCode(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  const std::vector<Bytes> forms = ConvertedForms();
  Bytes bytes;
  while (bytes.size() < size) {
    bytes.insert(bytes.end(), random() % 6, 0x90);
    const Bytes& form = forms[random() % forms.size()];
    bytes.insert(bytes.end(), form.begin(), form.end());
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<std::uint8_t>(random()));
  }
  bytes.resize(size);
  return bytes;
}

// Each form at each of a few offsets: the displacement becomes itself plus
// the offset after it, the bytes around stay, and decoding gives it back.
TEST(X64Filter, ConvertsEveryFormAtEveryOffset) {
  for (const Bytes& form : ConvertedForms()) {
    for (std::size_t at = 0; at < 9; ++at) {
      const std::size_t d = at + form.size();  // where the displacement is
      Bytes bytes(d + 4 + 5, 0x90);
      std::copy(form.begin(), form.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
      PutLe32(bytes.data() + d, 0xFFFFFF00u + static_cast<std::uint32_t>(at));
      Bytes converted = bytes;
      ConvertX64(converted.data(), converted.size(), 1000, true);
      const std::uint32_t next = 1000 + static_cast<std::uint32_t>(d + 4);
      EXPECT_EQ(Le32(converted.data() + d), Le32(bytes.data() + d) + next);
      Bytes rest = converted;
      PutLe32(rest.data() + d, Le32(bytes.data() + d));
      EXPECT_EQ(rest, bytes) << "only the displacement changes";
      ConvertX64(converted.data(), converted.size(), 1000, false);
      EXPECT_EQ(converted, bytes);
    }
  }
}

// Forms close to the converted ones that are something else stay as they are.
TEST(X64Filter, LeavesOtherFormsAlone) {
  const Bytes others[] = {
      {0x8D, 0x05, 1, 2, 3, 4, 0x90},     // no REX
      {0x48, 0x8D, 0x45, 1, 2, 3, 4},     // [rbp+disp8]
      {0x48, 0x8D, 0x04, 0x25, 1, 2, 3},  // SIB, no base
      {0x48, 0x8C, 0x05, 1, 2, 3, 4},     // other opcode
      {0x50, 0x8B, 0x05, 1, 2, 3, 4},     // not a REX prefix
      {0x48, 0x8B, 0x05, 1, 2, 3},        // cut short at the end
  };
  for (const Bytes& bytes : others) {
    Bytes converted = bytes;
    ConvertX64(converted.data(), converted.size(), 77, true);
    EXPECT_EQ(converted, bytes);
  }
}

// Random and code-dense bytes come back exactly, converted in one call or
// in pieces of any size, each piece starting where the last stopped.
TEST(X64Filter, PiecesConvertLikeOneCallAndBack) {
  const Bytes inputs[] = {RandomBytes(70000, 3), DenseCode(70000, 4), DenseCode(9, 5)};
  for (const Bytes& input : inputs) {
    Bytes whole = input;
    ConvertX64(whole.data(), whole.size(), 0, true);
    for (const std::size_t piece : {1u, 7u, 8u, 13u, 4096u}) {
      // As a stream arrives: each call sees the bytes so far from where the
      // last one stopped.
      Bytes pieces = input;
      Bytes back = whole;
      std::size_t done = 0;
      std::size_t undone = 0;
      for (std::size_t arrived = 0; arrived < input.size();) {
        arrived = std::min(input.size(), arrived + piece);
        done += ConvertX64(pieces.data() + done, arrived - done, static_cast<std::uint32_t>(done),
                           true);
        undone += ConvertX64(back.data() + undone, arrived - undone,
                             static_cast<std::uint32_t>(undone), false);
      }
      EXPECT_EQ(pieces, whole) << "pieces of " << piece;
      EXPECT_EQ(back, input) << "pieces of " << piece;
    }
  }
  Bytes dense = inputs[1];
  ConvertX64(dense.data(), dense.size(), 0, true);
  EXPECT_NE(dense, inputs[1]);
}

Bytes ConvertedBoth(Bytes bytes) {
  ConvertX64(bytes.data(), bytes.size(), 0, true);
  std::uint32_t state = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
  z7_BranchConvSt_X86_Enc(bytes.data(), bytes.size(), 0, &state);
  return bytes;
}

// A kFilterX64 stream: the operations make the converted result from the
// converted base, and the applier undoes both conversions across its
// blocks, with converted forms (and calls) across every block boundary and
// at the very end.
TEST(X64Filter, ApplierConvertsBothSidesAcrossBlocks) {
  Bytes old_bytes = DenseCode(3 * kApplyBlockSize + 20, 8);
  const Bytes lea = {0x48, 0x8D, 0x05};
  for (std::size_t block = 1; block <= 3; ++block) {
    for (std::size_t back = 1; back <= 10; ++back) {
      const std::size_t at = block * kApplyBlockSize - back - (back % 2 == 0 ? 20 : 0);
      std::copy(lea.begin(), lea.end(), old_bytes.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
  old_bytes[old_bytes.size() - 30] = 0xE8;
  std::copy(lea.begin(), lea.end(), old_bytes.end() - 7);
  // The result: three bytes inserted early, so every later displacement
  // differs while its target does not.
  Bytes new_bytes = old_bytes;
  new_bytes.insert(new_bytes.begin() + 1000, {0x90, 0x90, 0x90});
  const Bytes old_converted = ConvertedBoth(old_bytes);
  const Bytes new_converted = ConvertedBoth(new_bytes);

  DeltaStreamWriter writer(kFilterX64);
  Bytes diff(1000);
  for (std::size_t i = 0; i < 1000; ++i) {
    diff[i] = static_cast<std::uint8_t>(new_converted[i] - old_converted[i]);
  }
  writer.Add(diff.data(), diff.size());
  writer.Insert(new_converted.data() + 1000, 3);
  diff.resize(old_converted.size() - 1000);
  for (std::size_t i = 0; i < diff.size(); ++i) {
    diff[i] = static_cast<std::uint8_t>(new_converted[1003 + i] - old_converted[1000 + i]);
  }
  writer.Add(diff.data(), diff.size());
  const Bytes stream = writer.Finish();

  Bytes applied;
  ASSERT_TRUE(Apply(stream, old_bytes, new_bytes.size(), &applied));
  EXPECT_TRUE(applied == new_bytes);
}

TEST(X64Filter, BaseAboveTheLimitIsRefused) {
  DeltaStreamWriter writer(kFilterX64);
  writer.Seek(static_cast<std::int64_t>(kFilteredBaseLimit));
  const Bytes stream = writer.Finish();
  EXPECT_FALSE(DeltaIsWellFormed(stream.data(), stream.size(), kFilteredBaseLimit + 1, 0));
  EXPECT_TRUE(DeltaIsWellFormed(stream.data(), stream.size(), kFilteredBaseLimit, 0));
}

}  // namespace
}  // namespace patcher::delta::testing
