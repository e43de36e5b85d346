#pragma once

// What the benchmark's data generators share: their "--name value" options,
// the files they write, the marker files of an old game folder, and running
// one generator with its errors reported.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tools/patchpack/writer/payload_writer.h"

namespace bench {

// Hands each "--name value" pair of the command line to `option`, which
// returns false for a name it does not know; throws std::runtime_error on
// such a name and on a name without a value.
void ParseOptionPairs(
    int argc, char** argv,
    const std::function<bool(const std::string& name, const char* value)>& option);

// A decimal count of a command line (0 where it is none).
std::uint64_t ParseCount(const char* value);

// Writes `bytes` to `path`, making its folders first; throws
// std::runtime_error when it cannot.
void WriteFile(const std::filesystem::path& path, const std::string& bytes);
void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// The settings file and the version stamp (11) of an old game folder.
void WriteGameSettingsAndStamp(const std::filesystem::path& game);

// The marker files of an old game folder: gf.exe holding `executable`, and
// WriteGameSettingsAndStamp's.
void WriteGameMarkers(const std::filesystem::path& game, const std::string& executable);

// Empties the folder `out` (making it when it is not there).
void FreshFolder(const std::filesystem::path& out);

// The patch a generator wrote: its container's and its payload's sizes.
struct WrittenPatch {
  std::size_t container_bytes = 0;
  std::size_t payload_bytes = 0;
};

// Builds the container of `contents`, compresses it into a payload with
// `envelope` and writes that to `out`/payload.bin. With a `tool` name it first
// prints "`tool`: compressing a N-byte container".
WrittenPatch WritePatch(const std::filesystem::path& out, const patchpack::PatchContents& contents,
                        const patchpack::EnvelopeOptions& envelope = {},
                        const char* tool = nullptr);

// A generated old game: the patch that turns it into the new one, and its
// old archives' bytes and entries.
struct GeneratedGame {
  patchpack::PatchContents contents;
  std::uint64_t old_archive_bytes = 0;
  std::uint64_t old_entries = 0;
};

// The new entries and excluded names over all of a patch's archives.
struct EditCounts {
  std::uint64_t new_entries = 0;
  std::uint64_t excluded_names = 0;
};
EditCounts CountEdits(const patchpack::PatchContents& contents);

// Runs `job` for each index below `count`, each on its own thread, and waits
// for them all; rethrows the first index's error, if any.
void RunOnThreads(std::size_t count, const std::function<void(std::size_t index)>& job);

// Runs a generator's `body`; returns 0, or 1 after printing "`tool`: what
// went wrong" when it throws.
int RunGenerator(const char* tool, const std::function<void()>& body);

}  // namespace bench
