#pragma once

#include <string>

#include "tools/sample/sample_data.h"

namespace sample {

// Writes `game` under the host folder `root`, creating folders as needed.
// Throws std::runtime_error with the reason.
void WriteSampleGame(const SampleGame& game, const std::string& root);

// Writes the payload of `patch`, as the real patch is written (default
// envelope options), to `path`. Throws std::runtime_error with the reason.
void WriteSamplePayload(const patchpack::PatchContents& patch, const std::string& path);

}  // namespace sample
