#pragma once

// The built-in sample: a small game folder at version 11 and the patch that
// brings it to version 12. Both are the same on every run and machine.

#include <string>
#include <utility>
#include <vector>

#include "tools/patchpack/writer/payload_writer.h"

namespace sample {

// One entry of a sample archive: name as stored, bytes, and whether it is
// deflated (else stored).
struct SampleEntry {
  std::string name;
  std::string bytes;
  bool deflated;
};

struct SampleArchive {
  std::string path;  // host path under the game folder, '/' separated, UTF-8
  std::vector<SampleEntry> entries;
};

struct SampleGame {
  // Host path under the game folder ('/' separated, UTF-8) -> bytes.
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<SampleArchive> archives;
};

// The game folder as installed at version 11 (Russian "online" edition).
SampleGame SampleGameBefore();

// The patch to version 12: whole files (one in folders the game lacks),
// edits of both archives with new, replaced and excluded entries, and
// removals. Paths are stored in Windows-1251 with backslashes.
patchpack::PatchContents SamplePatch();

// `length` bytes that look like game data: text-like runs mixed with noise,
// from a fixed seed, so that they compress somewhat but not entirely.
std::string GameBytes(unsigned seed, std::size_t length);

}  // namespace sample
