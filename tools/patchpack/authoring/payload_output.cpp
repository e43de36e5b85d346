#include "tools/patchpack/authoring/payload_output.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define PATCHPACK_ISATTY(fd) _isatty(fd)
#define PATCHPACK_FILENO(file) _fileno(file)
#else
#include <unistd.h>
#define PATCHPACK_ISATTY(fd) isatty(fd)
#define PATCHPACK_FILENO(file) fileno(file)
#endif

#include "tools/patchpack/authoring/host_files.h"
#include "tools/patchpack/authoring/patch_summary.h"
#include "tools/patchpack/host/host_file.h"

namespace patchpack {

namespace {

namespace fs = std::filesystem;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// "\rcompressing  42%" on stderr, rewritten only when the percentage moves.
class TerminalProgress {
 public:
  TerminalProgress() : enabled_(PATCHPACK_ISATTY(PATCHPACK_FILENO(stderr)) != 0) {}
  // A failed run ends the line it started.
  ~TerminalProgress() {
    if (shown_ >= 0) std::fprintf(stderr, "\n");
  }

  // A small container may be done before the encoder first reports.
  void Finish() {
    if (!enabled_) return;
    if (shown_ != 100) std::fprintf(stderr, "\rcompressing 100%%");
    std::fprintf(stderr, "\n");
    shown_ = -1;
  }

  void Attach(EnvelopeOptions& options) {
    if (!enabled_) return;
    options.progress = [this](std::uint64_t done, std::uint64_t total) {
      const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
      if (percent == shown_) return;
      shown_ = percent;
      std::fprintf(stderr, "\rcompressing %3d%%", percent);
      std::fflush(stderr);
    };
  }

 private:
  bool enabled_;
  int shown_ = -1;
};

bool WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes, std::string* error) {
  std::unique_ptr<std::FILE, FileCloser> file(OpenHostFile(path, "wb"));
  if (!file) {
    *error = std::strerror(errno);
    return false;
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    *error = std::strerror(errno);
    return false;
  }
  if (std::fclose(file.release()) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

bool WritePayloadFile(const PatchContents& contents, bool x86_filter, const fs::path& output,
                      std::FILE* out) {
  const std::vector<std::uint8_t> container = BuildContainer(contents);
  EnvelopeOptions options;
  options.x86_filter = x86_filter;
  std::vector<std::uint8_t> payload;
  try {
    TerminalProgress progress;
    progress.Attach(options);
    payload = WriteEnvelope(container, options);
    progress.Finish();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "patchpack: cannot compress the container: %s\n", failure.what());
    return false;
  }

  // A run that fails half-way must not leave a truncated payload behind.
  fs::path temporary = output;
  temporary += ".partial";
  std::string error;
  if (!WriteFile(temporary, payload, &error)) {
    // Named as the author gave it: the temporary name is ours.
    std::fprintf(stderr, "patchpack: cannot write %s: %s\n", HostName(output).c_str(),
                 error.c_str());
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return false;
  }
  std::error_code rename_error;
  fs::rename(temporary, output, rename_error);
  if (rename_error) {
    std::fprintf(stderr, "patchpack: cannot write %s: %s\n", HostName(output).c_str(),
                 rename_error.message().c_str());
    fs::remove(temporary, rename_error);
    return false;
  }

  std::fprintf(out, "payload: %s (%zu bytes)\n", HostName(output).c_str(), payload.size());
  std::fprintf(out, "container: %zu bytes\n", container.size());
  std::fprintf(out, "sha1: %s\n", Sha1Hex(payload.data(), payload.size()).c_str());
  return true;
}

int FinishPatchCommand(const char* command, const PatchContents& contents,
                       const Diagnostics& diagnostics, bool x86_filter,
                       const std::filesystem::path& output,
                       const std::vector<std::string>& summary_notes) {
  PrintDiagnostics(diagnostics, stderr);
  if (diagnostics.HasErrors()) {
    std::fprintf(stderr, "patchpack %s: %d %s; no payload written\n", command,
                 diagnostics.ErrorCount(), diagnostics.ErrorCount() == 1 ? "error" : "errors");
    return 1;
  }
  PrintSummary(contents, stdout, summary_notes);
  return WritePayloadFile(contents, x86_filter, output, stdout) ? 0 : 1;
}

}  // namespace patchpack
