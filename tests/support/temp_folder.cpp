/*
 * Gives a test its own current directory for as long as an object lives, and writes files with
 * their parent folders.
 */
#include "tests/support/temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include <unistd.h>

namespace patcher::testing {

namespace fs = std::filesystem;

TempFolder::TempFolder() : previous_(fs::current_path().string()) {
  std::string pattern = (fs::temp_directory_path() / "patcher-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable buffer that ends in a null.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = name.data();
  fs::current_path(path_);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // The folder is left before it is removed. Errors go into `ignored` because a destructor must
  // not throw.
  fs::current_path(previous_, ignored);
  // A test may have made parts read-only; give the owner rights back first.
  for (auto it = fs::recursive_directory_iterator(path_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
}

void WriteHostFile(const std::string& path, const std::string& bytes) {
  const fs::path file(path);
  // A bare file name has no parent, so there is no folder to create.
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing brings out errors of buffered writes; a failed open is caught here too, as the stream
  // is already in a failed state.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace patcher::testing
