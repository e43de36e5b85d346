#include "tools/patchpack/writer/sha1_digest.h"

#include "Sha1.h"
#include "payload/lane_digests.h"

namespace patchpack {

struct Sha1Digest::State {
  CSha1 sha;
};

Sha1Digest::Sha1Digest() : state_(new State) {
  // Picks the CPU's SHA instructions where it has them, once for every
  // digest of the process (payload/lane_digests.h).
  patcher::PrepareSha1();
  Sha1_Init(&state_->sha);
}

Sha1Digest::~Sha1Digest() = default;

void Sha1Digest::Update(const std::uint8_t* data, std::size_t size) {
  Sha1_Update(&state_->sha, data, size);
}

Sha1Bytes Sha1Digest::Final() {
  Sha1Bytes digest;
  Sha1_Final(&state_->sha, digest.data());
  return digest;
}

Sha1Bytes Sha1Of(const std::uint8_t* data, std::size_t size) {
  Sha1Digest digest;
  digest.Update(data, size);
  return digest.Final();
}

std::string HexOf(const Sha1Bytes& digest) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : digest) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 15]);
  }
  return text;
}

}  // namespace patchpack
