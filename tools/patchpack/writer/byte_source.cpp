/*
 * Serves a block of memory as a ByteReader by advancing a pointer and shrinking the count left.
 */
#include "tools/patchpack/writer/byte_source.h"

#include <algorithm>
#include <cstring>

namespace patchpack {

bool MemoryReader::Read(std::uint8_t* buffer, std::size_t capacity, std::size_t* got,
                        std::string*) {
  *got = std::min(capacity, left_);
  // An empty block may have a null pointer, which memcpy must not get.
  if (*got > 0) std::memcpy(buffer, data_, *got);
  data_ += *got;
  left_ -= *got;
  return true;
}

}  // namespace patchpack
