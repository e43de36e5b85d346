#include "tests/support/folder_snapshot.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "tests/support/temp_folder.h"

namespace patcher::testing {

namespace fs = std::filesystem;

namespace {

std::string ReadHostFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

FolderSnapshot SnapshotFolder(const std::string& root) {
  FolderSnapshot snapshot;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(entry.path(), root).generic_string();
    if (entry.is_directory()) {
      snapshot[relative + "/"] = "";
    } else {
      snapshot[relative] = ReadHostFile(entry.path());
    }
  }
  return snapshot;
}

void RestoreFolder(const FolderSnapshot& snapshot, const std::string& root) {
  for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
    fs::remove_all(entry.path());
  }
  for (const auto& [path, bytes] : snapshot) {
    const fs::path target = fs::path(root) / path;
    if (!path.empty() && path.back() == '/') {
      fs::create_directories(target);
    } else {
      WriteHostFile(target.string(), bytes);
    }
  }
}

FolderSnapshot EntriesEndingWith(const FolderSnapshot& snapshot, const std::string& suffix) {
  FolderSnapshot found;
  for (const auto& [path, bytes] : snapshot) {
    if (path.size() >= suffix.size() &&
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
      found[path] = bytes;
    }
  }
  return found;
}

}  // namespace patcher::testing
