// The SDK's SHA-1 along each path the CPU may pick: the software one always,
// the SHA-instruction one where this CPU has the extensions (a skip says
// when it has not), checked against the FIPS 180 examples and against each
// other on data fed in uneven pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Sha1.h"
#include "tests/support/hex_digest.h"

namespace patcher {
namespace {

std::string Hex(const std::uint8_t* digest) {
  return patcher::testing::HexDigest(digest, SHA1_DIGEST_SIZE);
}

// The digest of `bytes` along `algorithm`, fed in pieces of 1, 4, 13... bytes;
// empty when the path cannot be chosen on this CPU.
std::string Digest(unsigned algorithm, const std::string& bytes) {
  Sha1Prepare();
  CSha1 sha;
  Sha1_Init(&sha);
  if (!Sha1_SetFunction(&sha, algorithm)) return {};
  std::size_t done = 0, piece = 1;
  while (done < bytes.size()) {
    const std::size_t size = std::min(piece, bytes.size() - done);
    Sha1_Update(&sha, reinterpret_cast<const Byte*>(bytes.data()) + done, size);
    done += size;
    piece = piece * 3 + 1;
  }
  std::uint8_t digest[SHA1_DIGEST_SIZE];
  Sha1_Final(&sha, digest);
  return Hex(digest);
}

class Sha1Path : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override {
    if (Digest(GetParam(), "").empty()) GTEST_SKIP() << "this CPU has no SHA extensions";
  }
};

TEST_P(Sha1Path, MatchesTheFipsExamples) {
  EXPECT_EQ(Digest(GetParam(), ""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(Digest(GetParam(), "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Digest(GetParam(), "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(Digest(GetParam(), std::string(1000000, 'a')),
            "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST_P(Sha1Path, AgreesWithTheSoftwarePathOnEveryLength) {
  std::mt19937 random(7);
  std::string bytes;
  for (int size = 0; size < 300; ++size) {
    EXPECT_EQ(Digest(GetParam(), bytes), Digest(SHA1_ALGO_SW, bytes)) << size << " bytes";
    bytes.push_back(static_cast<char>(random()));
  }
}

INSTANTIATE_TEST_SUITE_P(EachPath, Sha1Path, ::testing::Values(SHA1_ALGO_SW, SHA1_ALGO_HW),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                           return info.param == SHA1_ALGO_SW ? "Software" : "Hardware";
                         });

}  // namespace
}  // namespace patcher
