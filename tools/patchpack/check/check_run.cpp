/*
 * Tries a payload on a game folder by running the patcher's own InstallWorker on a dry-run file
 * system with a recording dialog, then turns what those recorded into report lines and an exit
 * code. The payload is read before the process enters the game folder, so its path still resolves
 * against the caller's folder, while the install's relative paths need the game folder. The code
 * is 2 when an input cannot be used, 1 when the verdict is against the patch, and 0 when it would
 * install.
 */
#include "tools/patchpack/check/check_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "install/install_worker.h"
#include "payload/failure.h"
#include "payload/payload_envelope.h"
#include "resources/embedded_messages.h"
#include "tools/patchpack/check/check_report.h"
#include "tools/patchpack/check/container_records.h"
#include "tools/patchpack/check/dry_run_file_system.h"
#include "tools/patchpack/check/game_folder_host.h"
#include "tools/patchpack/check/record_lines.h"
#include "tools/patchpack/check/recording_dialog.h"
#include "tools/patchpack/host/host_file.h"
#include "tools/patchpack/wrap/carried_payload.h"
#include "tools/patchpack/wrap/payload_check.h"
#include "ui/message_table.h"
#include "ui/text_encoding.h"

namespace patchpack {

namespace {

int Unreadable(const std::string& what) {
  std::fprintf(stderr, "patchpack check: %s\n", what.c_str());
  return 2;
}

// The whole file, or false with errno telling why.
bool ReadInput(const std::string& path, std::vector<std::uint8_t>& bytes) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
      OpenHostFile(std::filesystem::u8path(path), "rb"), &std::fclose);
  if (!file) return false;
  std::uint8_t chunk[1 << 16];
  for (;;) {
    const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
    // Appended before the short-read test, so that the last, partly filled chunk is kept.
    bytes.insert(bytes.end(), chunk, chunk + got);
    if (got < sizeof chunk) break;
  }
  // A short read means either the end of the file or an error, and only ferror tells them apart.
  return std::ferror(file.get()) == 0;
}

// The bytes a file of `bytes` takes on a volume of `block`-byte units.
std::uint64_t Allocated(std::uint64_t bytes, std::uint64_t block) {
  // A block size of 0 stands for an unknown volume, where the plain byte count is used; it would
  // also divide by zero below.
  if (block == 0) return bytes;
  // Rounds up to whole blocks: 5000 bytes in 4096-byte blocks give 9095 / 4096 = 2 blocks, or 8192
  // bytes, and an empty file gives 0.
  return (bytes + block - 1) / block * block;
}

// The space the install's new files and folders take until the commit has
// put them in place: every temporary is there at once, and the old files
// stay until the end.
std::uint64_t SpaceNeeded(const DryRunFileSystem& files, std::uint64_t block) {
  std::uint64_t total = 0;
  for (const DryRunFile& file : files.created()) total += Allocated(file.bytes, block);
  // Each new folder is counted as one block, so folders add nothing when the block size is
  // unknown.
  return total + files.made_folders().size() * block;
}

// The space line; true when the volume is too small for the install.
bool ReportSpace(GameFolderHost& host, const DryRunFileSystem& files, bool complete,
                 CheckReport& report) {
  VolumeSpace space;
  const bool known = host.Space(&space);
  const std::uint64_t needed = SpaceNeeded(files, known ? space.block_size : 0);
  const std::string need = complete
                               ? "the temporaries need " + std::to_string(needed) + " bytes"
                               : "the install stops before it has written all its temporaries (" +
                                     std::to_string(needed) + " bytes until then)";
  // Unknown free space is reported but not held against the patch.
  if (!known) {
    report.Line("space", need + "; the free space of the game folder's volume cannot be told");
    return false;
  }
  report.Line("space", need + "; " + std::to_string(space.free_bytes) +
                           " bytes are free on the game folder's volume");
  // An unfinished run is not judged on space, since its total covers only part of the temporaries
  // and the verdict is already negative. An exact fit is enough.
  if (!complete || needed <= space.free_bytes) return false;
  report.Problem("the game folder's volume lacks " + std::to_string(needed - space.free_bytes) +
                 " bytes for the temporaries: the install would fill it and fail");
  return true;
}

// What the dry run could not get past the payload: why, in English.
std::string PayloadReason(const CarriedPayload& carried, const patcher::MessageTable& messages) {
  // Comes first because the install's payload callback in RunCheck also tests `missing` before it
  // hands out bytes. Otherwise the payload is checked a second time, here to get the reason in
  // words.
  if (!carried.missing.empty()) return carried.missing;
  const PayloadCheck check = CheckPayload(carried.payload, messages);
  if (check.problem) return check.problem->reason;
  return "the patcher refuses it for a reason this check cannot name";
}

// --strict changes only a positive verdict; a patch that fails gets the plain result line whatever
// its warnings.
int Verdict(bool installs, const CheckOptions& options, CheckReport& report) {
  if (installs && options.strict && report.warnings() > 0) {
    const int warnings = report.warnings();
    report.Line("result", "the patch would install, but --strict counts its " +
                              std::to_string(warnings) +
                              (warnings == 1 ? " warning" : " warnings") + " as problems");
    return 1;
  }
  report.Line("result", installs ? "the patch would install" : "the patch would not install");
  return installs ? 0 : 1;
}

}  // namespace

int RunCheck(const std::string& payload_path, const std::string& game_folder,
             const CheckOptions& options) {
  std::vector<std::uint8_t> file;
  // Cleared so that a failure which sets no errno is told as "read failed" and not by a stale
  // code.
  errno = 0;
  if (!ReadInput(payload_path, file)) {
    // Copied at once, because building the message may itself change errno.
    const int error = errno;
    return Unreadable("cannot read '" + payload_path +
                      "': " + (error != 0 ? std::strerror(error) : "read failed"));
  }
  CarriedPayload carried;
  try {
    carried = FindCarriedPayload(std::move(file));
  } catch (const std::runtime_error& error) {
    return Unreadable("cannot read the program '" + payload_path + "': " + error.what());
  }
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::u8path(game_folder);
  if (!std::filesystem::exists(folder, error)) return Unreadable(game_folder + ": does not exist");
  if (!std::filesystem::is_directory(folder, error)) {
    return Unreadable(game_folder + ": is not a folder");
  }
  // The install works relative to the game folder, as the patcher does.
  std::filesystem::current_path(folder, error);
  if (error) return Unreadable(game_folder + ": cannot be entered: " + error.message());

  const patcher::MessageTable messages = patcher::LoadMessageTable(
      patcher::embedded::message_table_bytes, patcher::embedded::message_table_bytes_size);
  std::unique_ptr<GameFolderHost> host = OpenGameFolderHost();
  DryRunFileSystem files(*host);
  RecordingDialog dialog;
  patcher::DialogFlags flags;
  patcher::InstallContext context{
      dialog,
      flags,
      files,
      messages,
      [&carried]() -> patcher::PayloadBytes {
        // Thrown only when the install asks for the payload, so a carrier without one fails inside
        // InstallWorker and goes through the same reporting as a refused payload.
        if (!carried.missing.empty()) throw patcher::UnknownFailure{};
        return patcher::PayloadBytes{carried.payload.data(), carried.payload.size()};
      },
      patcher::LowerCaseCp1251};
  patcher::InstallWorker(context);

  CheckReport report(stdout);
  const std::string carrier = payload_path + " (" + carried.carrier + ")";
  // The stamp is read once the payload and its container are sound.
  if (!files.stamp_read()) {
    report.Line("payload", carrier);
    report.Problem("the patcher refuses the payload: " + PayloadReason(carried, messages));
    if (dialog.error()) report.Line("error", *dialog.error());
    return Verdict(false, options, report);
  }
  ContainerRecords records;
  try {
    // Opens the same bytes a second time to collect the records the report describes.
    patcher::ContainerCursor cursor =
        patcher::OpenPayload(carried.payload.data(), carried.payload.size(), messages);
    records = ReadContainerRecords(cursor);
  } catch (...) {
    // The install has read the same container whole: this cannot happen.
    report.Line("payload", carrier);
    report.Problem("the container cannot be read again");
    return Verdict(false, options, report);
  }
  report.Line("payload", carrier + ", version " + std::to_string(records.version));

  ReportRecords(DryRunFacts{records, *host, files, dialog, patcher::LowerCaseCp1251, options},
                report);
  // Runs after an unsuccessful install too, so the space line is printed either way; the result is
  // true only for a finished run that does not fit.
  const bool short_of_space = ReportSpace(*host, files, dialog.succeeded(), report);

  const bool installs = dialog.succeeded() && !short_of_space;
  // Keeps a negative verdict from standing without at least one problem line to explain it.
  if (!installs && report.problems() == 0) {
    report.Problem("the install fails for a reason this check cannot name");
  }
  if (dialog.error()) {
    report.Line("error", *dialog.error());
  } else if (short_of_space) {
    // The dry run finished without an error in its dialog, so the write-error text is taken from
    // the message table as what the player would see on a full volume.
    report.Line("error", patcher::Utf16ToUtf8(messages.Text(patcher::MsgWriteError)));
  }
  return Verdict(installs, options, report);
}

}  // namespace patchpack
