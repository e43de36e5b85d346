/*
 * Judges old bytes against a delta record by size and SHA-1, and puts a mismatch into words.
 */
#include "tools/patchpack/check/delta_base_check.h"

#include <cstring>

#include "install/delta_bases.h"

namespace patchpack {

std::string DeltaBaseProblem(patcher::delta::DeltaBase* base, std::uint64_t size,
                             const SizedName& record, const std::string& what) {
  if (base == nullptr) return what + " a delta is made from is missing";
  std::uint8_t sha1[20];
  // Already the result, as a killed run's commit leaves it: the install
  // takes it as it is.
  if (size == record.size && patcher::HashWholeBase(*base, size, sha1) &&
      std::memcmp(sha1, record.result_sha1, sizeof sha1) == 0) {
    return "";
  }
  if (size != record.base_size) {
    return what + " is " + std::to_string(size) + " bytes, where the delta was made from " +
           std::to_string(record.base_size) + ": a modded, damaged or other version";
  }
  // The hash is needed here because the result test stops at its size comparison when the sizes
  // differ, leaving `sha1` unset: a base of 500 bytes with a result of 620 gets its first hash on
  // this line.
  if (!patcher::HashWholeBase(*base, size, sha1)) return what + " cannot be read";
  if (std::memcmp(sha1, record.base_sha1, sizeof sha1) != 0) {
    return what + " is not the one the delta was made from (its SHA-1 differs): a modded, " +
           "damaged or other version";
  }
  return "";
}

}  // namespace patchpack
