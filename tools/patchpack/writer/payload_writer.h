#pragma once

// Writes patch containers and the payload envelopes around them, exactly as
// the patcher reads them. Used by patchpack and by the tests.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/patchpack/writer/byte_source.h"

namespace patchpack {

// A delta record's fields (payload/delta_record.h): the result is made from
// the base on the player's disk by the delta stream, held in memory or, when
// `stream_source` is set, read from it (a temporary file) while the
// container is written.
struct DeltaPart {
  std::uint64_t base_size = 0;
  std::array<std::uint8_t, 20> base_sha1 = {};
  std::uint64_t result_size = 0;
  std::array<std::uint8_t, 20> result_sha1 = {};
  std::uint32_t result_crc = 0;
  // Lane digests (payload/lane_digests.h): none when `lanes` is 0, else
  // `lanes` SHA-1s each of the base and of the result.
  unsigned lanes = 0;
  unsigned lane_block_shift = 0;
  std::vector<std::array<std::uint8_t, 20>> base_lane_sha1;
  std::vector<std::array<std::uint8_t, 20>> result_lane_sha1;
  std::vector<std::uint8_t> stream;
  std::shared_ptr<const ByteSource> stream_source;
  std::uint64_t StreamSize() const { return stream_source ? stream_source->Size() : stream.size(); }
  // The bytes the record takes after its name: the mark, the fixed fields,
  // the lanes and the stream.
  std::uint64_t RecordSize() const {
    return 4 + 65 + (lanes == 0 ? 0 : 1 + 40 * std::uint64_t{lanes}) + StreamSize();
  }
};

// A record's bytes are `bytes`, or, when `source` is set, read from it while
// the container is written; when `delta` is set, the record is a delta
// record instead and neither is read. `base` is what `diff` and `build` may
// make a delta from (the old file, or the old entry of the same name); the
// writer never reads it.
struct WholeFile {
  std::string path;  // stored bytes: backslash separators, Windows-1251
  std::string bytes;
  std::shared_ptr<const ByteSource> source;
  std::shared_ptr<const DeltaPart> delta;
  std::shared_ptr<const ByteSource> base;
  // The bytes the file holds once written.
  std::uint64_t Size() const {
    return delta ? delta->result_size : source ? source->Size() : bytes.size();
  }
  // The bytes the record takes after its name.
  std::uint64_t RecordSize() const { return delta ? delta->RecordSize() : 4 + Size(); }
};

struct NewEntry {
  std::string name;
  std::string bytes;
  std::shared_ptr<const ByteSource> source;
  std::shared_ptr<const DeltaPart> delta;
  std::shared_ptr<const ByteSource> base;
  std::uint64_t Size() const {
    return delta ? delta->result_size : source ? source->Size() : bytes.size();
  }
  std::uint64_t RecordSize() const { return delta ? delta->RecordSize() : 4 + Size(); }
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

// Whether any record of `contents` is a delta record.
bool CarriesDeltas(const PatchContents& contents);

// The container's bytes: version, whole files, archives, removals, each list
// ended by an empty string; a record with a delta is written as a delta
// record. Names are written as they stand; the caller keeps
// them free of zero bytes and non-empty. Sources are read whole; throws
// std::runtime_error when one cannot be (ContainerStream reads the same
// bytes in blocks).
std::vector<std::uint8_t> BuildContainer(const PatchContents& contents);

struct EnvelopeOptions {
  bool x86_filter = false;         // filter flag 1: the container passes the x86 BCJ encoder first
  std::uint8_t properties = 0x5D;  // (pb * 5 + lp) * 9 + lc, 0..224
  std::uint32_t dictionary_size = 32u << 20;
  bool end_marker = false;
  // Encoder effort, 0..9, the LZMA SDK's levels: 0-4 search hash chains
  // (fast), 5-9 binary trees (keyed on five bytes where the SDK's own levels
  // use four: as small a payload, sooner). Levels under 5 also use the SDK's
  // smaller dictionary for the level; the header states `dictionary_size`
  // whatever the level, which decoders may use as an upper bound.
  int level = kDefaultLevel;
  // Match-finder threads (1 or 2); two only make a difference at levels 5-9,
  // where the two write different (equally valid) bytes: patchpack uses two.
  int threads = 2;
  // At level 9, search on to the longest match LZMA codes (273 bytes)
  // rather than the SDK's 64: a delta's byte differences are long runs of
  // zeros between sparse changes that recur far back, which the shorter
  // search misses (esbuild.exe's delta 12% larger). Set for containers that
  // carry delta records only, so that a payload without them keeps the bytes
  // earlier writers made of it.
  bool longest_matches = false;
  // Called now and then while compressing with the container bytes taken in
  // so far and the container's size. Runs on the calling thread.
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;

  static constexpr int kDefaultLevel = 9;
  static constexpr int kFastestLevel = 0;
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
