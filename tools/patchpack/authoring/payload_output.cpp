/*
 * Takes finished patch contents to a payload file and an exit code. FinishPatchCommand prints the
 * diagnostics, stops if there are errors, and otherwise prints the summary before WritePayloadFile
 * runs. There the container is streamed through the encoder into a sink over a temporary file,
 * which takes the output's name only once it has been written and closed. Until that rename, an
 * older file under the output name stays as it was.
 */
#include "tools/patchpack/authoring/payload_output.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "tools/patchpack/authoring/host_files.h"
#include "tools/patchpack/authoring/patch_summary.h"
#include "tools/patchpack/authoring/progress_meter.h"
#include "tools/patchpack/host/host_file.h"
#include "tools/patchpack/writer/container_stream.h"
#include "tools/patchpack/writer/envelope_stream.h"

namespace patchpack {

namespace {

namespace fs = std::filesystem;

// Drops the result of fclose, which suits the failure paths only; the success path closes the file
// by hand to see it.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The payload file as the encoder writes it; keeps the first failure's reason.
class FileSink : public PayloadSink {
 public:
  // The file is borrowed: WritePayloadFile keeps ownership and must hold it open while the encoder
  // writes.
  explicit FileSink(std::FILE* file) : file_(file) {}
  bool Write(const std::uint8_t* data, std::size_t size) override {
    if (std::fwrite(data, 1, size, file_) == size) return true;
    error_ = std::strerror(errno);
    return false;
  }
  const std::string& error() const { return error_; }

 private:
  std::FILE* file_;
  std::string error_;
};

}  // namespace

std::string ParseLevel(const std::string& text, int* level) {
  // Exactly one digit passes, so "", "10" and "-1" are refused and *level is left alone.
  if (text.size() != 1 || text[0] < '0' || text[0] > '9') {
    return "--level takes a number from 0 (fastest) to 9 (smallest, the default), not '" + text +
           "'";
  }
  *level = text[0] - '0';
  return "";
}

bool WritePayloadFile(const PatchContents& contents, const PayloadSettings& settings,
                      const fs::path& output, std::FILE* out) {
  ContainerStream container(contents);
  EnvelopeOptions options;
  options.x86_filter = settings.x86_filter;
  options.level = settings.level;
  // Follows from the contents, not from a setting the author chooses.
  options.longest_matches = CarriesDeltas(contents);

  // A run that fails half-way must not leave a truncated payload behind.
  fs::path temporary = output;
  // Appends to the name itself, so patch.bin becomes patch.bin.partial in the same folder, and the
  // rename need not cross file systems.
  temporary += ".partial";
  std::unique_ptr<std::FILE, FileCloser> file(OpenHostFile(temporary, "wb"));
  // Failures name the output as the author gave it: the temporary name is ours.
  if (!file) {
    std::fprintf(stderr, "patchpack: cannot write %s: %s\n", HostName(output).c_str(),
                 std::strerror(errno));
    return false;
  }
  const auto fail = [&](const std::string& message) {
    std::fprintf(stderr, "patchpack: %s\n", message.c_str());
    // Closed before removal, since Windows does not normally delete an open file. After the
    // release() below this does nothing.
    file.reset();
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return false;
  };

  FileSink sink(file.get());
  PayloadInfo info;
  try {
    // Declared inside the try block so that a throw destroys the meter, ending its open terminal
    // line, before the catch block prints. The callback holds a reference to it and must not be
    // called after this block.
    ProgressMeter progress("compressing");
    options.progress = [&progress](std::uint64_t done, std::uint64_t total) {
      progress.Update(done, total);
    };
    info = StreamEnvelope(container, container.Size(), options, sink);
    progress.Finish(container.Size());
  } catch (const EnvelopeError& failure) {
    switch (failure.kind()) {
      case EnvelopeError::Kind::kReading:
        return fail(std::string("cannot read ") + failure.what());
      case EnvelopeError::Kind::kWriting:
        return fail("cannot write " + HostName(output) + ": " + sink.error());
      case EnvelopeError::Kind::kEncoding:
        return fail(std::string("cannot compress the container: ") + failure.what());
    }
  }
  // Buffered bytes may reach the disk only now, so a full disk can first show here. release()
  // keeps the deleter from closing the file a second time.
  if (std::fclose(file.release()) != 0) {
    const std::string reason = std::strerror(errno);
    return fail("cannot write " + HostName(output) + ": " + reason);
  }
  std::error_code rename_error;
  fs::rename(temporary, output, rename_error);
  if (rename_error) return fail("cannot write " + HostName(output) + ": " + rename_error.message());

  std::fprintf(out, "payload: %s (%llu bytes)\n", HostName(output).c_str(),
               static_cast<unsigned long long>(info.size));
  std::fprintf(out, "container: %llu bytes\n", static_cast<unsigned long long>(container.Size()));
  std::fprintf(out, "sha1: %s\n", HexOf(info.sha1).c_str());
  return true;
}

int FinishPatchCommand(const char* command, const PatchContents& contents,
                       const Diagnostics& diagnostics, const PayloadSettings& settings,
                       const std::filesystem::path& output,
                       const std::vector<std::string>& summary_notes) {
  PrintDiagnostics(diagnostics, stderr);
  if (diagnostics.HasErrors()) {
    std::fprintf(stderr, "patchpack %s: %d %s; no payload written\n", command,
                 diagnostics.ErrorCount(), diagnostics.ErrorCount() == 1 ? "error" : "errors");
    return 1;
  }
  PrintSummary(contents, stdout, summary_notes);
  return WritePayloadFile(contents, settings, output, stdout) ? 0 : 1;
}

}  // namespace patchpack
