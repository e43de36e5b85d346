#pragma once

// Writes patch containers and the payload envelopes around them, exactly as
// the patcher reads them. Used by patchpack and by the tests.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace patchpack {

struct WholeFile {
  std::string path;  // stored bytes: backslash separators, Windows-1251
  std::string bytes;
};

struct NewEntry {
  std::string name;
  std::string bytes;
};

struct ArchiveEdit {
  std::string path;
  std::vector<NewEntry> new_entries;
  std::vector<std::string> excluded_names;
};

struct PatchContents {
  std::int32_t version = 0;
  std::vector<WholeFile> files;
  std::vector<ArchiveEdit> archives;
  std::vector<std::string> removals;
};

// The container's bytes: version, whole files, archives, removals, each list
// ended by an empty string. Names are written as they stand; the caller keeps
// them free of zero bytes and non-empty.
std::vector<std::uint8_t> BuildContainer(const PatchContents& contents);

struct EnvelopeOptions {
  bool x86_filter = false;         // filter flag 1: the container passes the x86 BCJ encoder first
  std::uint8_t properties = 0x5D;  // (pb * 5 + lp) * 9 + lc, 0..224
  std::uint32_t dictionary_size = 32u << 20;
  bool end_marker = false;
  int level = 9;  // encoder effort, 0..9
  // Called now and then while compressing with the bytes read so far and the total.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;
};

// The payload: 14-byte header, raw LZMA stream, SHA-1 of everything before the
// trailer. Throws std::runtime_error when the encoder fails.
std::vector<std::uint8_t> WriteEnvelope(const std::vector<std::uint8_t>& container,
                                        const EnvelopeOptions& options = {});

// Appends a SHA-1 trailer of `bytes` to `bytes`.
void AppendSha1Trailer(std::vector<std::uint8_t>& bytes);

// Lower-case hexadecimal SHA-1 of the given bytes.
std::string Sha1Hex(const std::uint8_t* data, std::size_t size);

}  // namespace patchpack
