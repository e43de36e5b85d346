#pragma once

// A patch manifest as written, before its names are converted and its source
// files read. Texts are the manifest's UTF-8; every record keeps its line.

#include <cstdint>
#include <string>
#include <vector>

namespace patchpack {

struct ManifestFile {
  int line = 0;
  std::string target;        // path in the game folder
  std::string source;        // host file, relative to the manifest's folder
  std::string delta_source;  // "... delta OLD_SOURCE": the old bytes; empty when whole
};

struct ManifestEntry {
  int line = 0;
  std::string name;
  std::string source;
  std::string delta_source;  // the old entry's uncompressed bytes, as a host file
};

struct ManifestDrop {
  int line = 0;
  std::string name;
};

struct ManifestArchive {
  int line = 0;
  std::string target;
  std::vector<ManifestEntry> adds;
  std::vector<ManifestDrop> drops;
};

struct ManifestRemoval {
  int line = 0;
  std::string target;
};

struct Manifest {
  int version_line = 0;  // 0: no version line
  std::int32_t version = 0;
  std::vector<ManifestFile> files;
  std::vector<ManifestArchive> archives;
  std::vector<ManifestRemoval> removals;
};

}  // namespace patchpack
