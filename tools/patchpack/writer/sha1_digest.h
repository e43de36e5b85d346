#pragma once

// SHA-1 over bytes that arrive in pieces (the LZMA SDK's implementation).

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace patchpack {

using Sha1Bytes = std::array<std::uint8_t, 20>;

class Sha1Digest {
 public:
  Sha1Digest();
  ~Sha1Digest();
  Sha1Digest(const Sha1Digest&) = delete;
  Sha1Digest& operator=(const Sha1Digest&) = delete;

  void Update(const std::uint8_t* data, std::size_t size);
  // The digest of everything given so far; the object is not used after it.
  Sha1Bytes Final();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Sha1Bytes Sha1Of(const std::uint8_t* data, std::size_t size);

// Lower-case hexadecimal.
std::string HexOf(const Sha1Bytes& digest);

}  // namespace patchpack
