/*
 * Makes zip archives either entry by entry through minizip or by running the zip program on a
 * folder. Failure is thrown as std::runtime_error. The second way switches the process-wide
 * working directory while the program runs, so relative paths used elsewhere meanwhile would
 * shift.
 */
#include "tests/patchpack/authoring/zip_fixture.h"

#include <filesystem>
#include <stdexcept>

#include <minizip/zip.h>

#include "tests/patchpack/authoring/program_run.h"

namespace patchpack::testing {

void WriteZip(const std::string& path, const std::vector<ZipFixtureEntry>& entries) {
  const std::filesystem::path file(path);
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (zip == nullptr) throw std::runtime_error("cannot create " + path);
  bool ok = true;
  for (const ZipFixtureEntry& entry : entries) {
    zip_fileinfo info{};
    info.dosDate = 0x5A210000;  // some day in 2025, so that dates are not all zero
    const char* extra = entry.extra.empty() ? nullptr : entry.extra.data();
    const auto extra_size = static_cast<uInt>(entry.extra.size());
    // After a failed step the && chain skips every later one, and the loop runs out to zipClose.
    ok = ok &&
         zipOpenNewFileInZip4(zip, entry.name.c_str(), &info, extra, extra_size, extra, extra_size,
                              entry.comment.empty() ? nullptr : entry.comment.c_str(), entry.method,
                              entry.method == 0 ? 0 : 6, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                              Z_DEFAULT_STRATEGY, nullptr, 0, 20, entry.flags) == ZIP_OK &&
         zipWriteInFileInZip(zip, entry.bytes.data(), static_cast<unsigned>(entry.bytes.size())) ==
             ZIP_OK &&
         zipCloseFileInZip(zip) == ZIP_OK;
  }
  // On the left of && so that the handle is closed even after a failed entry.
  ok = zipClose(zip, nullptr) == ZIP_OK && ok;
  if (!ok) throw std::runtime_error("cannot write " + path);
}

void ZipFolderWithInfoZip(const std::string& folder, const std::string& archive) {
  namespace fs = std::filesystem;
  // Both paths are made absolute before the directory changes, or relative ones would resolve
  // against the wrong folder.
  const fs::path target = fs::absolute(archive);
  fs::create_directories(target.parent_path());
  // zip -r adds to an archive that exists, so old entries would survive.
  fs::remove(target);
  const fs::path source = fs::absolute(folder);
  const fs::path previous = fs::current_path();
  fs::current_path(source.parent_path());
  // -X leaves out the extra fields that carry owners and times.
  const ProgramResult zip = RunProgram(
      "/usr/bin/env", {"zip", "-q", "-r", "-X", target.string(), source.filename().string()});
  // Restored before the status check, which may throw.
  fs::current_path(previous);
  if (zip.exit_status != 0) {
    throw std::runtime_error("zip -r " + folder + " failed (" + std::to_string(zip.exit_status) +
                             "): " + zip.err);
  }
}

}  // namespace patchpack::testing
