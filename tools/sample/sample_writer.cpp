/*
 * Turns the sample values into files on disk. WriteSampleGame writes the plain files first, then
 * fills each archive through a ZipWriter that is opened, given its entries in order and closed.
 * WriteSamplePayload builds a container, wraps it in an envelope and uses the same file helper.
 * Failures surface as exceptions, and what was written before one stays on disk.
 */
#include "tools/sample/sample_writer.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <minizip/zip.h>
#include <zlib.h>

namespace sample {

namespace fs = std::filesystem;

namespace {

void WriteFileBytes(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open or write leaves the stream in a failed state that flush does not clear, so this
  // one test covers all three steps.
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// Closes the archive being written however the writing ends.
class ZipWriter {
 public:
  explicit ZipWriter(const fs::path& path) : zip_(zipOpen(path.c_str(), APPEND_STATUS_CREATE)) {
    if (zip_ == nullptr) throw std::runtime_error("cannot create " + path.string());
  }
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;
  ~ZipWriter() {
    if (zip_ != nullptr) zipClose(zip_, nullptr);
  }

  void Add(const SampleEntry& entry) {
    // A fixed time stamp keeps the archive the same on every run.
    zip_fileinfo info = {};
    info.tmz_date.tm_year = 2024;
    info.tmz_date.tm_mon = 2;  // March
    info.tmz_date.tm_mday = 1;
    info.tmz_date.tm_hour = 12;
    const int method = entry.deflated ? Z_DEFLATED : 0;
    const int level = entry.deflated ? 6 : 0;
    // The calls run in this order and stop at the first failure, so no data is written for an
    // entry that did not open.
    if (zipOpenNewFileInZip(zip_, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                            method, level) != ZIP_OK ||
        zipWriteInFileInZip(zip_, entry.bytes.data(), static_cast<unsigned>(entry.bytes.size())) !=
            ZIP_OK ||
        zipCloseFileInZip(zip_) != ZIP_OK) {
      throw std::runtime_error("cannot write entry " + entry.name);
    }
  }

  // Closing writes the zip's central directory, so a complete archive is known only from this
  // result; the destructor discards it and serves the paths where Add has thrown.
  void Close(const fs::path& path) {
    const int result = zipClose(zip_, nullptr);
    // Cleared before the result is tested, so that the destructor does not close the same handle
    // again when the throw below unwinds.
    zip_ = nullptr;
    if (result != ZIP_OK) throw std::runtime_error("cannot write " + path.string());
  }

 private:
  zipFile zip_;
};

}  // namespace

void WriteSampleGame(const SampleGame& game, const std::string& root) {
  const fs::path base(root);
  for (const auto& [path, bytes] : game.files) WriteFileBytes(base / path, bytes);
  for (const SampleArchive& archive : game.archives) {
    const fs::path path = base / archive.path;
    fs::create_directories(path.parent_path());
    ZipWriter zip(path);
    for (const SampleEntry& entry : archive.entries) zip.Add(entry);
    zip.Close(path);
  }
}

void WriteSamplePayload(const patchpack::PatchContents& patch, const std::string& path) {
  const std::vector<std::uint8_t> payload =
      patchpack::WriteEnvelope(patchpack::BuildContainer(patch));
  WriteFileBytes(fs::path(path),
                 std::string(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

}  // namespace sample
