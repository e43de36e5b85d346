#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "install/file_system.h"
#include "install/install_worker.h"
#include "payload/container_cursor.h"

namespace patcher {

// What one temporary of the install takes at the least.
struct TemporaryNeed {
  std::string target;       // its target, as the container names it
  std::uint64_t bytes = 0;  // the bytes written into it, at the least
};

// deflate makes no more than this many bytes into one (its longest match in
// its shortest codes): the least a new entry's bytes can come to.
inline constexpr std::uint64_t kDeflateGreatestRatio = 1032;

// The temporaries of the container `contents` (walked already, so well
// formed), in commit order, and then the stamp's, of `stamp_bytes`. Each is
// worked out from what is certain, so that the sum never exceeds what the
// install writes:
//   - a whole file: its byte count, or a delta record's result size;
//   - an archive: every old entry the rebuild keeps, as its old central
//     directory tells it (the compressed bytes, all of them together at most
//     the old archive's bytes before its directory, and the headers the
//     rebuild writes for it); every new entry's headers and the least
//     deflate can make of its bytes (a delta's result's); the end record. An archive that cannot
//     be read counts its new entries only: its rebuild fails later, as ever.
// A target that is no confined path (install/path_rules.h) is left out: the
// install ends at its record, and its name is never touched. The file
// system's own rounding and bookkeeping are not counted.
std::vector<TemporaryNeed> EstimateTemporaries(ByteView contents, FileSystem& files,
                                               LowerCaseName lower_case_name,
                                               std::uint64_t stamp_bytes);

}  // namespace patcher
