/*
 * Checks how a payload is attached to a Linux program and how the end of the stub is found again.
 * A program is laid out as stub, payload, eight length bytes and eight magic bytes; Trailer and
 * Join build that layout by hand, so expected files do not depend on the code under test.
 * Attaching to a program that already carries a payload has to cut at the stub's end first, which
 * is why the stub length cases matter for replacement too.
 */
#include "tools/patchpack/wrap/linux_trailer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace patchpack {
namespace {

// A literal passed here ends at its first zero byte, as it goes through a C string.
std::vector<std::uint8_t> Bytes(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::vector<std::uint8_t> Trailer(std::uint64_t length) {
  std::vector<std::uint8_t> trailer;
  // Lowest byte first: 7 becomes 07 followed by seven zero bytes.
  for (int i = 0; i < 8; ++i, length >>= 8) trailer.push_back(static_cast<std::uint8_t>(length));
  const std::string magic = "GFPATCH1";
  trailer.insert(trailer.end(), magic.begin(), magic.end());
  return trailer;
}

std::vector<std::uint8_t> Join(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::uint8_t> OtherMagic() {
  std::vector<std::uint8_t> program = Join(Bytes("stubPAY"), Trailer(3));
  // Only the last magic byte differs, so a comparison of just the first seven would wrongly accept
  // it.
  program.back() = '2';
  return program;
}

TEST(LinuxTrailer, AppendsPayloadLengthAndMagic) {
  // The literal is split after \x7F because E is a hex digit and would extend the escape.
  const std::vector<std::uint8_t> program = AttachLinuxPayload(Bytes("\x7F"
                                                                     "ELFstub"),
                                                               Bytes("PAYLOAD"));
  EXPECT_EQ(program, Join(Bytes("\x7F"
                                "ELFstubPAYLOAD"),
                          Trailer(7)));
}

TEST(LinuxTrailer, ReplacesThePayloadAStubAlreadyCarries) {
  const auto stub = Bytes(
      "\x7F"
      "ELFstub");
  const auto once = AttachLinuxPayload(stub, Bytes("first payload"));
  const auto twice = AttachLinuxPayload(once, Bytes("second"));
  EXPECT_EQ(twice, AttachLinuxPayload(stub, Bytes("second")));
  // An empty payload still leaves a trailer with length 0, not the bare stub.
  EXPECT_EQ(AttachLinuxPayload(twice, {}), Join(stub, Trailer(0)));
}

struct StubCase {
  const char* name;
  std::vector<std::uint8_t> program;
  std::size_t stub_length;
};

void PrintTo(const StubCase& c, std::ostream* out) { *out << c.name; }

class StubLength : public ::testing::TestWithParam<StubCase> {};

TEST_P(StubLength, FindsWhereTheStubEnds) {
  EXPECT_EQ(LinuxStubLength(GetParam().program), GetParam().stub_length);
}

// "Carried" has 4 + 3 + 16 = 23 bytes, and 23 - 16 - 3 leaves a stub of 4. "LengthTooLarge" claims
// 4 bytes where 3 precede the trailer, so all 19 count as stub. "HugeLength" guards against
// overflow: adding 16 to it would wrap to 15 and look small.
INSTANTIATE_TEST_SUITE_P(
    Programs, StubLength,
    ::testing::Values(StubCase{"NoTrailer", Bytes("an executable without any payload"), 33},
                      StubCase{"ShorterThanATrailer", Bytes("GFPATCH1"), 8},
                      StubCase{"Empty", {}, 0},
                      StubCase{"Carried", Join(Bytes("stubPAY"), Trailer(3)), 4},
                      StubCase{"EmptyPayload", Join(Bytes("stub"), Trailer(0)), 4},
                      StubCase{"WholeFileIsPayload", Join(Bytes("PAY"), Trailer(3)), 0},
                      // A length reaching past the start is no trailer of ours: nothing is cut.
                      StubCase{"LengthTooLarge", Join(Bytes("PAY"), Trailer(4)), 19},
                      StubCase{"HugeLength", Join(Bytes("PAY"), Trailer(~0ull)), 19},
                      StubCase{"OtherMagic", OtherMagic(), 23}),
    [](const ::testing::TestParamInfo<StubCase>& info) { return info.param.name; });

TEST(LinuxTrailer, TellsElfExecutables) {
  // Six bytes are enough, so the check needs no complete ELF header; three bytes are too few for
  // the magic.
  EXPECT_TRUE(
      IsElfExecutable(Bytes("\x7F"
                            "ELF\x02\x01")));
  EXPECT_FALSE(IsElfExecutable(Bytes("MZ\x90")));
  EXPECT_FALSE(
      IsElfExecutable(Bytes("\x7F"
                            "EL")));
}

}  // namespace
}  // namespace patchpack
