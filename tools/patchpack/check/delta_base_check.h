#pragma once

// Whether the old bytes a delta record is made from are the record's base,
// as the install finds out, told in words.

#include <string>

#include "delta/delta_apply.h"
#include "tools/patchpack/check/container_records.h"

namespace patchpack {

// Why `base` (of `size` bytes; null when there is none) is not the base of
// the delta record `record`, with `what` naming it ("its old file"); empty
// when it is, or when it is the record's result already.
std::string DeltaBaseProblem(patcher::delta::DeltaBase* base, std::uint64_t size,
                             const SizedName& record, const std::string& what);

}  // namespace patchpack
