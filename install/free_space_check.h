#pragma once

#include <vector>

#include "install/file_system.h"
#include "install/temporary_sizes.h"

namespace patcher {

// Refuses an install whose temporaries cannot fit, before anything is
// written. Each temporary lies beside its target, on the volume of the
// nearest folder of its target that exists (a folder the install makes is
// on the volume of the one holding it); the needs of one volume add up, and
// when they exceed what the volume has free this raises MessageFailure with
// `write_error`, the text a full disk shows later. What a killed run left
// at the temporaries' names is removed first, so that its space counts as
// free: the install would replace it anyway. A volume whose free space
// cannot be told is not checked.
//
// The needs are the least the install writes (EstimateTemporaries), so that
// an install that fits is never refused; the ones this lets through that do
// not fit still end in the write error when the disk fills.
void CheckFreeSpace(FileSystem& files, const std::vector<TemporaryNeed>& needs,
                    const char16_t* write_error);

}  // namespace patcher
