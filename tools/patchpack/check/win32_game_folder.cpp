// The game folder on Windows: the Windows patcher's own file system for
// reading and for its names, its test of what the commit may change (the
// read-only attribute left as it is), and the volume's free space.
#include <string>

#include "tools/patchpack/check/game_folder_host.h"
#include "ui/win32/win32_file_system.h"
#include "ui/win32/win32_zip_files.h"
#include "ui/win32/windows_api.h"

namespace patchpack {

namespace {

using patcher::win32::WidePath;

zlib_filefunc_def Win32ZipTable() {
  zlib_filefunc_def table{};
  patcher::win32::FillWin32ZipFunctions(&table);
  return table;
}

class Win32GameFolder : public GameFolderHost {
 public:
  patcher::FileSystem& files() override { return files_; }

  NameKind KindAt(const std::string& path) override {
    const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return NameKind::kNothing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? NameKind::kFolder : NameKind::kFile;
  }

  bool IsFolder(const std::string& path) override { return KindAt(path) == NameKind::kFolder; }

  // The new file is renamed onto its name, which fails on a read-only file.
  std::string WhyCannotCreate(const std::string& path) override {
    const DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return "a read-only file stands at that name, which the new file cannot replace";
    }
    return "";
  }

  // PrepareToChange's test as the patcher makes it, but the read-only
  // attribute is only reported: the patcher clears it and goes on.
  ChangeFinding ProbeChange(const std::string& path, bool replace) override {
    ChangeFinding finding;
    const std::wstring wide = WidePath(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return finding;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (replace) {
        finding.ready = false;
        finding.problem = "a folder stands there, which the commit cannot replace with a file";
      }
      return finding;
    }
    finding.read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
                        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    if (!patcher::win32::CanOpenForChange(wide, replace)) {
      finding.ready = false;
      finding.problem = replace ? "held open by another program (the game?): the commit cannot "
                                  "replace it while it is"
                                : "held open by another program without letting it be deleted: "
                                  "the commit cannot delete it while it is";
    }
    return finding;
  }

  bool Space(VolumeSpace* space) override {
    // The game folder is the current directory.
    std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
    if (folder.empty() ||
        GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()) == 0) {
      return false;
    }
    folder.resize(folder.size() - 1);
    ULARGE_INTEGER free_to_caller{};
    if (!GetDiskFreeSpaceExW(folder.c_str(), &free_to_caller, nullptr, nullptr)) return false;
    space->free_bytes = free_to_caller.QuadPart;
    std::wstring root(folder.size() + 2, L'\0');
    DWORD sectors_per_cluster = 0, bytes_per_sector = 0, free_clusters = 0, clusters = 0;
    space->block_size = 4096;
    if (GetVolumePathNameW(folder.c_str(), root.data(), static_cast<DWORD>(root.size())) &&
        GetDiskFreeSpaceW(root.c_str(), &sectors_per_cluster, &bytes_per_sector, &free_clusters,
                          &clusters)) {
      space->block_size = static_cast<std::uint64_t>(sectors_per_cluster) * bytes_per_sector;
    }
    return true;
  }

 private:
  zlib_filefunc_def zip_functions_ = Win32ZipTable();
  patcher::win32::Win32FileSystem files_{zip_functions_};
};

}  // namespace

std::unique_ptr<GameFolderHost> OpenGameFolderHost() { return std::make_unique<Win32GameFolder>(); }

}  // namespace patchpack
