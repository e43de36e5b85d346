#pragma once

// Whole files in and out for the wrap and inspect commands. Paths are UTF-8.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace patchpack {

// The bytes of the file at `path`; throws std::runtime_error with the reason.
std::vector<std::uint8_t> ReadBinaryFile(const std::string& path);

// A program written in pieces to a temporary in the folder of `path`, then
// renamed into place by Commit, so that a failure never leaves a half-written
// program and OUT may be the stub itself. `executable` gives it mode 0755.
// A writer destroyed before Commit removes its temporary. Every call throws
// std::runtime_error with the reason.
class ProgramFileWriter {
 public:
  ProgramFileWriter(std::string path, bool executable);
  ~ProgramFileWriter();
  ProgramFileWriter(const ProgramFileWriter&) = delete;
  ProgramFileWriter& operator=(const ProgramFileWriter&) = delete;

  void Append(const std::uint8_t* data, std::size_t size);
  // Rewrites bytes already appended (a header field known only at the end).
  void Overwrite(std::uint64_t offset, const std::uint8_t* data, std::size_t size);
  std::uint64_t size() const { return size_; }
  void Commit();

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::uint64_t size_ = 0;
};

// Writes `bytes` to `path` through a ProgramFileWriter.
void WriteProgramFile(const std::string& path, const std::vector<std::uint8_t>& bytes,
                      bool executable);

// The folder of the running program ("/proc/self/exe"; on Windows the module's
// file name), in UTF-8 without a trailing slash; empty when unknown.
std::string RunningProgramFolder();

}  // namespace patchpack
