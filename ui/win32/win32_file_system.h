#pragma once

#include <optional>
#include <string>
#include <vector>

#include "install/buffered_zip_reads.h"
#include "install/file_system.h"
#include "ui/win32/final_path.h"
#include "ui/win32/folder_removal.h"
#include "ui/win32/scoped_handles.h"
#include "ui/win32/windows_api.h"

namespace patcher::win32 {

// The UTF-16 name of a stored path: its Windows-1251 bytes read as such, not
// in the system's ANSI code page, so that a Russian name stays itself on a
// Windows of any language.
std::wstring WidePath(const std::string& stored);

// Creates `path` anew with `access`: a new file is created exclusively
// (CREATE_NEW, a link at its name not followed) under a name of its own
// beside `path` (`path` + ".0", else ".1" and on while something that is not
// ours stands there), then renamed to `path` in one step that replaces
// whatever stood there, a stale temporary or a link someone placed there,
// the link itself and never what it points to (a rename replaces the name; a
// delete through a link would reach its target under Wine). The handle stays
// open across the rename. A file of ours left at such a name by a kill
// between the two steps is removed by the next creation. Links on the way to
// the name are followed as ever.
// INVALID_HANDLE_VALUE when that fails, for example because a folder or a
// read-only file stands at `path`.
HANDLE CreateFreshFile(const std::wstring& path, DWORD access);

// Whether the existing file at `path` can be opened as the replace
// (`replace`) or the delete of the commit opens it: false while another
// program holds it open against that. The test of PrepareToChange, after the
// read-only attribute is cleared; it changes nothing.
bool CanOpenForChange(const std::wstring& path, bool replace);

// The install's file system on Windows: the wide Win32 file calls on the
// stored names, MoveFileExW for the commit, and the program's one minizip
// file-function table behind a read buffer (the Win32 table has none, and
// minizip reads headers a few bytes at a time).
class Win32FileSystem : public FileSystem {
 public:
  // Archives are opened through `zip_functions` (the program's one table,
  // filled by FillWin32ZipFunctions) behind the read buffer.
  explicit Win32FileSystem(const zlib_filefunc_def& zip_functions) : zip_reads_(zip_functions) {}

  // CreateFreshFile for writing.
  std::unique_ptr<WritableFile> CreateFile(const std::string& path) override;
  // CreateFileW for reading, shared with readers only, as minizip's Win32
  // functions open archives; ReadFile at explicit offsets.
  std::unique_ptr<ReadableFile> OpenForReading(const std::string& path) override;
  bool ReadFile(const std::string& path, std::size_t max_size, std::string* contents) override;
  // Through a handle on the folder that holds it (MakeFolderIn), never in
  // the Windows folder: the folder it makes is held open afterwards, so that
  // a chain of new folders is made one in the other by handle, each folder's
  // place known from the one before it, and files are created in it without
  // asking where it lies again. The folder holding the first of a chain is
  // opened by its path and asked where it lies. A folder whose full path is
  // longer than 1,024 characters is made by CreateDirectoryW on its path
  // instead, and not held: made through a handle, it could lie where no path
  // reaches it (under Wine, past the host's longest path), beyond the
  // rollback's reach; only the first of a chain is asked where it lies.
  bool MakeFolder(const std::string& path) override;
  bool IsFolder(const std::string& path) override;
  // Through a handle on the name itself, as RemoveTemporary removes a file:
  // only a folder (not a junction or a link) whose handle reached the name's
  // own place, and only when empty, since the system refuses to delete a
  // folder that holds anything. Never in the Windows folder. The folder
  // holding it stays open for the next call (FolderRemover).
  void RemoveFolder(const std::string& path) override;
  // GetDiskFreeSpaceExW: the bytes free to this user (quotas counted), on
  // the volume the folder's handle reached (its serial number). Unknown in
  // a compressed folder, whose files may take less than their bytes.
  bool FreeSpace(const std::string& folder, VolumeSpace* space) override;
  // Deletes the file through a handle when the handle reaches the name's own
  // file (a link that Windows opens as itself goes itself); a link that is
  // followed instead (a Unix symbolic link under Wine) goes by a fresh file
  // renamed onto its name and deleted. What a link points to is never
  // touched. A folder stays.
  void RemoveFile(const std::string& path) override;
  // Deletes the file through a handle, and only when the handle's final
  // path is the name's own, in its folder: a link that Windows opens as
  // itself is deleted itself, while one that is followed (a Unix symbolic
  // link under Wine, where a delete would reach its target) stays.
  void RemoveTemporary(const std::string& path) override;
  // FlushFileBuffers on the closed file, reopened for writing.
  bool SyncFile(const std::string& path) override;
  // MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH: one
  // step that never leaves the target missing, flushed before it returns.
  bool ReplaceFile(const std::string& source, const std::string& target) override;
  // MoveFileExW of the target to the aside name, replacing whatever stood
  // there (the name itself, never what a link points to): the target is
  // missing until its replace. A rename, not a second link, since a file
  // that another program has mapped can be renamed but not replaced, even
  // under a second name.
  AsideResult SetAside(const std::string& target, const std::string& aside) override;
  // A kept file goes back by MoveFileExW without replacing; a kept file
  // beside a target that is there is deleted as RemoveTemporary deletes.
  void RecoverAside(const std::string& target, const std::string& aside) override;
  // Nothing to do: every replace was written through already.
  void SyncFolders() override {}
  // Windows compares names without regard to case, and one file may have a
  // short (8.3) name beside its long one: the name with the short names of
  // whatever exists of it made long (GetLongPathNameW), in upper case as the
  // file system folds names, as UTF-8.
  std::string NameKey(const std::string& path) override;
  // Clears the read-only attribute of each existing file, then opens it for
  // deletion sharing everything: that fails when another program holds it
  // open without letting it be deleted, as the replace or delete would.
  bool PrepareToChange(const std::vector<std::string>& replaced,
                       const std::vector<std::string>& removed) override;
  zlib_filefunc_def* ZipFileFunctions() override;

 private:
  // Whether the folder holding `path` is the Windows folder or lies in it
  // (links and junctions resolved); true when that cannot be told. Nothing
  // is created, replaced or removed there, whatever path leads there.
  bool InWindowsFolder(const std::wstring& path);
  // Where the system reaches the Windows folder; null when it cannot say.
  const ReachedName* WindowsFolder();

  std::optional<ReachedName> windows_;  // found at the first use
  // The folder MakeFolder made last, and its path (empty: none), held open
  // (OpenFolderToMakeIn) when it was made through a handle.
  ScopedHandle made_{INVALID_HANDLE_VALUE};
  std::wstring made_path_;
  FolderRemover remover_;
  BufferedZipReads zip_reads_;
};

}  // namespace patcher::win32
