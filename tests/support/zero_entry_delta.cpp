/*
 * Makes large zero-filled zip entries and matching delta records without holding the zeros in
 * memory. Digests, compression and lane input all go through the zeros in blocks, and a stored
 * entry's data is never written at all. The archive's headers are assembled by hand, and the
 * record combines digests of the base and of the result with a short instruction stream.
 */
#include "tests/support/zero_entry_delta.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "delta/delta_stream_writer.h"
#include "install/digest_pipe.h"
#include "payload/delta_record.h"
#include "tests/support/delta_container.h"
#include "tests/support/zip_fixtures.h"

namespace patcher::testing {

namespace {

// 1 MiB, the most zeros handed over in one step.
constexpr std::size_t kBlock = 1u << 20;

void PutLittleEndian(std::string* out, std::uint64_t value, int bytes) {
  // Lowest byte first: the value 0x0102 in 2 bytes gives 02 01.
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}

std::string DeflatedZeros(std::uint64_t size) {
  std::string data;
  z_stream stream{};
  // Negative window bits give a raw deflate stream, which zip entries need: no zlib header or
  // trailer.
  if (deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  const std::vector<std::uint8_t> zeros(kBlock, 0);
  std::vector<std::uint8_t> out(kBlock);
  int result = Z_OK;
  // A size of 2.5 MiB goes in as 1, 1 and 0.5 MiB, the last with Z_FINISH. A size of 0 still makes
  // one pass, which ends the stream properly.
  for (std::uint64_t left = size; result != Z_STREAM_END;) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlock));
    stream.next_in = const_cast<Bytef*>(zeros.data());
    stream.avail_in = static_cast<uInt>(piece);
    left -= piece;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    // A full output buffer means that deflate may hold more, so it is called again until it leaves
    // room.
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      result = deflate(&stream, flush);
      data.append(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
    } while (stream.avail_out == 0);
    if (flush == Z_FINISH && result != Z_STREAM_END) {
      deflateEnd(&stream);
      throw std::runtime_error("deflate did not end");
    }
  }
  deflateEnd(&stream);
  return data;
}

}  // namespace

ZeroEntryDigest DigestOfZeros(std::uint64_t size, const std::string& head) {
  DigestPipe pipe(true);
  pipe.Feed(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
  const std::vector<std::uint8_t> zeros(kBlock, 0);
  // `size` must be at least the length of `head`, as the unsigned difference would wrap otherwise.
  for (std::uint64_t left = size - head.size(); left != 0;) {
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlock));
    pipe.Feed(zeros.data(), piece);
    left -= piece;
  }
  std::uint8_t sha1[20];
  ZeroEntryDigest digest;
  pipe.Finish(sha1, &digest.crc);
  // The raw 20 bytes, not hexadecimal text, as the delta record stores them.
  digest.sha1.assign(reinterpret_cast<const char*>(sha1), 20);
  return digest;
}

void WriteZeroEntryArchive(const std::string& path, const std::string& name, std::uint64_t size,
                           bool deflated) {
  const std::uint32_t crc = DigestOfZeros(size).crc;
  const std::string data = deflated ? DeflatedZeros(size) : std::string();
  const std::uint64_t compressed = deflated ? data.size() : size;
  const std::uint16_t method = deflated ? 8 : 0;
  // The fixed part of a local header is 30 bytes, and the name follows it. Fields not set below,
  // such as flags, time and extra length, stay zero.
  std::string local(30, '\0');
  PutU32(local, 0, 0x04034b50);
  PutU16(local, 4, 20);
  PutU16(local, 8, method);
  PutU32(local, 14, crc);
  // The header holds 32-bit sizes, so both sizes and the directory's offset must stay below 4 GiB.
  PutU32(local, 18, static_cast<std::uint32_t>(compressed));
  PutU32(local, 22, static_cast<std::uint32_t>(size));
  PutU16(local, 26, static_cast<std::uint16_t>(name.size()));
  local += name;
  std::string central(46, '\0');
  // The central record repeats the CRC, sizes and method of the local header. Its local header
  // offset stays zero, as the entry starts the file.
  PutU32(central, 0, 0x02014b50);
  PutU16(central, 4, 20);
  PutU16(central, 6, 20);
  PutU16(central, 10, method);
  PutU32(central, 16, crc);
  PutU32(central, 20, static_cast<std::uint32_t>(compressed));
  PutU32(central, 24, static_cast<std::uint32_t>(size));
  PutU16(central, 28, static_cast<std::uint16_t>(name.size()));
  central += name;
  // With a 5-byte name and 1000 stored bytes this is 35 + 1000 = 1035.
  const std::uint64_t directory_start = local.size() + compressed;
  std::string end(22, '\0');
  PutU32(end, 0, 0x06054b50);
  // The entry count appears twice, for this disk and for the whole archive.
  PutU16(end, 8, 1);
  PutU16(end, 10, 1);
  PutU32(end, 12, static_cast<std::uint32_t>(central.size()));
  PutU32(end, 16, static_cast<std::uint32_t>(directory_start));
  const std::string head = local + data;
  const std::string tail = central + end;
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  // For a stored entry the tail lands beyond the end of the head, and the gap reads back as zeros.
  // A deflated entry leaves no gap, since its data is part of the head.
  const bool written =
      ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
      ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(directory_start)) ==
          static_cast<ssize_t>(tail.size());
  // The descriptor is closed first, whether or not the writes succeeded.
  if (::close(fd) != 0 || !written) throw std::runtime_error("cannot write " + path);
}

std::string ZeroEntryDeltaBody(std::uint64_t size, const std::string& head, unsigned lanes) {
  delta::DeltaStreamWriter writer;
  // With size 100 and a head of 4 bytes, the stream inserts 4 bytes, skips the 4 that they replace
  // and copies the other 96.
  writer.Insert(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
  writer.Seek(static_cast<std::int64_t>(head.size()));
  writer.Copy(size - head.size());
  const std::vector<std::uint8_t> stream = writer.Finish();
  const ZeroEntryDigest base = DigestOfZeros(size);
  const ZeroEntryDigest result = DigestOfZeros(size, head);
  std::string body;
  // Order matters here: mark, base size and SHA-1, result size, SHA-1 and CRC-32, stream length,
  // lane part, stream. The two sizes are equal because the head overwrites bytes instead of adding
  // them.
  PutLittleEndian(&body, kDeltaRecordMark, 4);
  PutLittleEndian(&body, size, 8);
  body += base.sha1;
  PutLittleEndian(&body, size, 8);
  body += result.sha1;
  PutLittleEndian(&body, result.crc, 4);
  PutLittleEndian(&body, stream.size(), 4);
  const auto zeros_after = [size](const std::string& start) {
    // Captures by value, because the inner function outlives the call that makes it.
    return [size, start](const FeedBytes& feed) {
      feed(reinterpret_cast<const std::uint8_t*>(start.data()), start.size());
      const std::vector<std::uint8_t> zeros(kBlock, 0);
      for (std::uint64_t left = size - start.size(); left != 0;) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBlock));
        feed(zeros.data(), piece);
        left -= piece;
      }
    };
  };
  // The base comes first, with nothing over its zeros, then the result with the head at its start.
  body += LanePart(lanes, kDefaultLaneBlockShift, zeros_after(""), zeros_after(head));
  body.append(stream.begin(), stream.end());
  return body;
}

}  // namespace patcher::testing
