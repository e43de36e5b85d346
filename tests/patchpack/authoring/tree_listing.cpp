/*
 * Walks a folder recursively and maps each regular file's relative path to its raw bytes, or to a
 * text listing when the archive reader accepts it.
 */
#include "tests/patchpack/authoring/tree_listing.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "tests/support/test_archive.h"
#include "ui/text_encoding.h"

namespace patchpack::testing {

namespace fs = std::filesystem;

TreeListing ListTree(const std::string& root) {
  TreeListing listing;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    const std::string relative = fs::relative(item.path(), root).generic_string();
    std::vector<patcher::testing::ArchiveEntry> entries;
    // A std::runtime_error from the reader is what marks a file as no archive.
    try {
      entries = patcher::testing::ReadArchive(item.path().string());
    } catch (const std::runtime_error&) {
      std::ifstream in(item.path(), std::ios::binary);
      std::ostringstream bytes;
      bytes << in.rdbuf();
      listing[relative] = bytes.str();
      continue;
    }
    // Lower-cased in place before the sort, since sorting goes by byte: 'Old.TXT' would come
    // before 'keep.txt', but 'old.txt' comes after it.
    for (auto& [name, bytes] : entries) patcher::LowerCaseCp1251(name.data());
    std::sort(entries.begin(), entries.end());
    std::string text = "zip archive:";
    for (const auto& [name, bytes] : entries) {
      text += "\n  " + name + " (" + std::to_string(bytes.size()) + "): " + bytes;
    }
    listing[relative] = text;
  }
  return listing;
}

}  // namespace patchpack::testing
