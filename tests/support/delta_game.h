#pragma once

// A game folder whose gf.exe, and an entry of a stored and of a deflated
// archive, a patch makes from their old bytes by delta records; and that
// patch, as record bodies that tests may damage before the container is
// built.

#include <cstdint>
#include <string>

#include "tests/support/delta_container.h"
#include "tests/support/folder_snapshot.h"

namespace patcher::testing {

// Bytes that do not repeat, as an executable's do not.
std::string Noise(std::size_t size, std::uint32_t seed);
// `base` with a stretch in the middle made new, and a tail added.
std::string Changed(const std::string& base, std::uint32_t seed);

struct DeltaGame {
  // Files and entries of `scale` times some hundred thousand bytes (a
  // tenth of that for 0); with `lanes`, every record has lane digests of
  // that many lanes (of 64 KiB blocks, several a file).
  explicit DeltaGame(int scale, unsigned lanes = 0);

  std::string exe, texture, model;
  std::string new_exe, new_texture, new_model;
  std::string exe_body, texture_body, model_body;

  // Writes the old game into `root`.
  void Write(const std::string& root = ".") const;
  BodiesContainer Container() const;
  // DescribeFolder of the game after the patch.
  FolderSnapshot After() const;
};

}  // namespace patcher::testing
