#pragma once

// A small game folder and a patch for it that touch every kind of record:
// whole files (replacing, new in new nested folders, empty, a Cyrillic name),
// two archives (entries added, replaced, excluded; names lower-cased on
// copy; a stored archive), and removals (a file, a missing file, a folder).

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/folder_snapshot.h"
#include "tests/support/test_archive.h"
#include "tools/patchpack/writer/payload_writer.h"

namespace patcher::testing {

// A folder tree like SnapshotFolder's, except that each "*.zip" file appears
// as a listing of its entries (name and unpacked bytes, in order), so that
// archives compare by content. A .zip that is no readable archive shows as
// "unreadable archive".
FolderSnapshot DescribeFolder(const std::string& root = ".");
std::string ArchiveListing(const std::vector<ArchiveEntry>& entries);

// Writes the sample game into the current directory.
void WriteSampleGame();

inline constexpr std::int32_t kSamplePatchVersion = 12;
const patchpack::PatchContents& SamplePatch();

// A patch to the sample game's new version (kSamplePatchVersion) of just
// these records, for tests that patch the sample game their own way.
patchpack::PatchContents SampleVersionPatch(std::vector<patchpack::WholeFile> files,
                                            std::vector<patchpack::ArchiveEdit> archives = {},
                                            std::vector<std::string> removals = {});
const std::vector<std::uint8_t>& SamplePayload();

// DescribeFolder of the sample game before and after the patch.
FolderSnapshot SampleGameBefore();
FolderSnapshot SampleGameAfter();

}  // namespace patcher::testing
