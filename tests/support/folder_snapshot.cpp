/*
 * Turns a folder tree into a map of paths to bytes, rebuilds a tree from such a map, and describes
 * where two maps differ. Taking and restoring share one convention: a key that ends in '/' is a
 * folder, and other keys are files. A file that cannot be read or written ends the call with
 * std::runtime_error.
 */
#include "tests/support/folder_snapshot.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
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
      // The slash also keeps an empty folder "a" apart from an empty file "a", which both have no
      // bytes.
      snapshot[relative + "/"] = "";
    } else {
      snapshot[relative] = ReadHostFile(entry.path());
    }
  }
  return snapshot;
}

void RestoreFolder(const FolderSnapshot& snapshot, const std::string& root) {
  // Only the children of `root` are removed, so `root` itself stays usable as the current
  // directory.
  for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
    fs::remove_all(entry.path());
  }
  // The map is sorted, so "data/" comes before "data/x" and a folder exists before its contents
  // are written.
  for (const auto& [path, bytes] : snapshot) {
    const fs::path target = fs::path(root) / path;
    if (!path.empty() && path.back() == '/') {
      fs::create_directories(target);
    } else {
      WriteHostFile(target.string(), bytes);
    }
  }
}

namespace {

std::string Excerpt(const FolderSnapshot& snapshot, const std::string& path) {
  const auto it = snapshot.find(path);
  if (it == snapshot.end()) return "(absent)";
  std::string shown;
  for (char c : it->second.substr(0, 160)) {
    // Bytes from 0x80 up become "?" whether char is signed or not: they fail one of the two
    // bounds.
    shown += (c >= 0x20 && c < 0x7F) ? std::string(1, c) : (c == '\n' ? "\\n" : "?");
  }
  // The count is the full size: a file of 200 bytes shows 160 of them, then "... (200 bytes)".
  if (it->second.size() > 160) shown += "... (" + std::to_string(it->second.size()) + " bytes)";
  return "\"" + shown + "\"";
}

}  // namespace

std::string FolderDifference(const FolderSnapshot& actual, const FolderSnapshot& expected) {
  // The union of both key sets, so that a path found on one side only is reported too, once.
  std::set<std::string> paths;
  for (const auto& entry : actual) paths.insert(entry.first);
  for (const auto& entry : expected) paths.insert(entry.first);
  std::string difference;
  for (const std::string& path : paths) {
    const auto a = actual.find(path);
    const auto e = expected.find(path);
    if (a != actual.end() && e != expected.end() && a->second == e->second) continue;
    difference +=
        path + ": " + Excerpt(actual, path) + ", expected " + Excerpt(expected, path) + "\n";
  }
  return difference;
}

}  // namespace patcher::testing
