// The time a whole-file delta takes against the plain work it replaces:
// reading the old file once and writing and flushing the new one. Writes an
// old file of SIZE MiB (default 512) into FOLDER, a new one that differs in
// a fiftieth in the middle, makes the delta with the encoder, then times
// (best of five, the old file in the page cache for both):
//   plain: the old file read through, the new one written and fsync'd;
//   delta: the install's application (base and result hashed on their own
//          threads, as the install does: by lane digests, or with "whole"
//          by the whole SHA-1s), written and fsync'd.
// usage: delta_apply_bench FOLDER [SIZE_MIB [whole]]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "delta/encoder/delta_encoder.h"
#include "install/delta_application.h"
#include "install/delta_bases.h"
#include "install/digest_pipe.h"
#include "payload/lane_digests.h"
#include "ui/console/posix_file_system.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kBlock = 1u << 20;

std::vector<std::uint8_t> Noise(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (std::uint8_t& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(seed >> 24);
  }
  return bytes;
}

void Digest(const std::vector<std::uint8_t>& bytes, std::uint8_t sha1[20]) {
  patcher::DigestPipe pipe;
  pipe.Feed(bytes.data(), bytes.size());
  std::uint32_t crc = 0;
  pipe.Finish(sha1, &crc);
}

bool WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return ::close(fd) == 0 && ok;
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: delta_apply_bench FOLDER [SIZE_MIB [whole]]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::size_t size = (argc > 2 ? std::stoul(argv[2]) : 512) << 20;
  const std::string old_path = folder + "/old.bin";
  const std::string new_path = folder + "/new.bin";

  std::vector<std::uint8_t> old_bytes = Noise(size, 1);
  std::vector<std::uint8_t> new_bytes = old_bytes;
  const std::vector<std::uint8_t> middle = Noise(size / 50, 2);
  std::copy(middle.begin(), middle.end(), new_bytes.begin() + static_cast<long>(size / 3));
  if (!WriteAll(old_path, old_bytes)) return 1;

  patcher::DeltaRecord record;
  std::vector<std::uint8_t> stream;
  {
    patcher::delta::MemoryInput base(old_bytes.data(), old_bytes.size());
    patcher::delta::MemoryInput result(new_bytes.data(), new_bytes.size());
    std::string error;
    if (!patcher::delta::MakeDelta(base, result, {}, &stream, &error)) return 1;
  }
  record.base_size = old_bytes.size();
  record.result_size = new_bytes.size();
  Digest(old_bytes, record.base_sha1);
  Digest(new_bytes, record.result_sha1);
  // Lane digests as the authoring tool writes for large records, unless
  // "whole" asks for the whole SHA-1s.
  const bool lanes = argc <= 3 || std::string(argv[3]) != "whole";
  std::vector<std::uint8_t> base_lanes(20 * patcher::kDefaultDeltaLanes);
  std::vector<std::uint8_t> result_lanes(base_lanes.size());
  if (lanes) {
    for (auto [bytes, out] : {std::pair{&old_bytes, &base_lanes}, {&new_bytes, &result_lanes}}) {
      patcher::LaneDigests digests(patcher::kDefaultDeltaLanes, patcher::kDefaultLaneBlockShift);
      digests.Update(bytes->data(), bytes->size());
      digests.Final(out->data());
    }
    record.lanes = patcher::kDefaultDeltaLanes;
    record.lane_block_shift = patcher::kDefaultLaneBlockShift;
    record.base_lane_sha1 = base_lanes.data();
    record.result_lane_sha1 = result_lanes.data();
  }
  record.delta = patcher::ByteView{stream.data(), static_cast<std::uint32_t>(stream.size())};
  old_bytes.clear();
  old_bytes.shrink_to_fit();
  new_bytes.clear();
  new_bytes.shrink_to_fit();

  patcher::PosixFileSystem files;
  double plain = 1e9, delta = 1e9;
  for (int round = 0; round < 5; ++round) {
    {
      const Clock::time_point start = Clock::now();
      std::unique_ptr<patcher::ReadableFile> old_file = files.OpenForReading(old_path);
      std::unique_ptr<patcher::WritableFile> out = files.CreateFile(new_path);
      std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[kBlock]);
      for (std::uint64_t at = 0; at < record.base_size; at += kBlock) {
        const std::size_t piece = std::min<std::uint64_t>(kBlock, record.base_size - at);
        if (!old_file->ReadAt(at, block.get(), piece)) return 1;
      }
      // The new file's bytes: the old ones again, as many as the result has.
      for (std::uint64_t at = 0; at < record.result_size; at += kBlock) {
        const std::size_t piece = std::min<std::uint64_t>(kBlock, record.result_size - at);
        if (!out->Write(block.get(), piece)) return 1;
      }
      if (!out->Close() || !files.SyncFile(new_path)) return 1;
      plain = std::min(plain, Seconds(start));
    }
    {
      const Clock::time_point start = Clock::now();
      std::unique_ptr<patcher::ReadableFile> old_file = files.OpenForReading(old_path);
      std::unique_ptr<patcher::WritableFile> out = files.CreateFile(new_path);
      patcher::FileRangeBase base(*old_file, 0, record.base_size);
      const patcher::DeltaOutcome outcome = patcher::ApplyDeltaRecord(
          record, base,
          [&out](const std::uint8_t* data, std::size_t n) { return out->Write(data, n); }, false,
          nullptr);
      if (outcome != patcher::DeltaOutcome::kDone) {
        std::fprintf(stderr, "the delta did not apply (%d)\n", static_cast<int>(outcome));
        return 1;
      }
      if (!out->Close() || !files.SyncFile(new_path)) return 1;
      delta = std::min(delta, Seconds(start));
    }
  }
  std::printf("size %zu MiB, delta stream %zu bytes\n", size >> 20, stream.size());
  std::printf("plain (read old, write and flush new): %.3f s\n", plain);
  std::printf("delta (apply, hash both, flush):       %.3f s (%.2fx)\n", delta, delta / plain);
  ::unlink(old_path.c_str());
  ::unlink(new_path.c_str());
  return 0;
}
