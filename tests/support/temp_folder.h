#pragma once

#include <string>

namespace patcher::testing {

// A fresh folder under the system's temporary folder that is the current
// directory while this lives; afterwards the previous current directory is
// restored and the folder removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::string& path() const { return path_; }

 private:
  std::string previous_;
  std::string path_;
};

// Writes `bytes` to `path` (a host path, '/' separated), creating its folders.
void WriteHostFile(const std::string& path, const std::string& bytes);

}  // namespace patcher::testing
