#include "install/archive_entry_copy.h"

#include <algorithm>
#include <memory>
#include <new>

#include "payload/failure.h"

namespace patcher {

namespace {

// unzReadCurrentFile reports its count as an int; reading in pieces keeps
// every count representable.
constexpr std::uint64_t kReadPiece = 1u << 30;

// The zip format without 64-bit extensions holds sizes of up to 32 bits, and
// minizip's 32-bit calls take nothing wider.
constexpr std::uint64_t kLargestSize = 0xFFFFFFFFu;

// The fixed part of a local header, before the name.
constexpr std::uint64_t kLocalHeaderSize = 30;

bool ReadAll(unzFile archive, std::uint8_t* buffer, std::uint64_t size) {
  std::uint64_t done = 0;
  while (done < size) {
    const auto piece = static_cast<unsigned>(std::min(size - done, kReadPiece));
    const int got = unzReadCurrentFile(archive, buffer + done, piece);
    if (got <= 0) return false;
    done += static_cast<unsigned>(got);
  }
  return true;
}

}  // namespace

std::uint16_t FlagForLevel(int level) {
  if (level == 8 || level == 9) return 2;
  if (level == 2) return 4;
  if (level == 1) return 6;
  return 0;
}

RetainedEntryPlace OpenRetainedEntry(ArchivePair& archives, const OldEntry& entry,
                                     const ArchiveProbe& probe, EntryExtents& extents,
                                     const char16_t* write_error) {
  const std::uint64_t archive_size = probe.size;
  const unz_file_info64& info = entry.info;
  // minizip writes stored and deflated entries only; it would refuse this one
  // at zipOpenNewFileInZip2, so do not read it first.
  if (info.compression_method != 0 && info.compression_method != Z_DEFLATED) {
    archives.Raise(MessageFailure{write_error});
  }
  // The copy keeps only the level bits of the flag, so an encrypted entry
  // would come out unreadable: refuse the archive rather than damage it.
  if ((info.flag & 1) != 0) archives.Raise(UnknownFailure{});
  const std::uint64_t size = info.compressed_size;
  if (size > archive_size || size > kLargestSize || info.uncompressed_size > kLargestSize) {
    archives.Raise(UnknownFailure{});
  }

  const unzFile old_archive = archives.old_archive();
  RetainedEntryPlace place;
  if (unzOpenCurrentFile2(old_archive, nullptr, &place.level, 1) != UNZ_OK) {
    archives.Raise(UnknownFailure{});
  }
  // Now that the local header has been read, the entry's place is known:
  // from its local header (fixed part, the name, whose length minizip has
  // checked against the directory's, and the local extra field) to the end
  // of its data, which must lie before the central directory and share no
  // byte with an entry copied before.
  place.data_start = unzGetCurrentFileZStreamPos64(old_archive);
  const int local_extra = unzGetLocalExtrafield(old_archive, nullptr, 0);
  const std::uint64_t header_size =
      kLocalHeaderSize + info.size_filename + static_cast<std::uint64_t>(local_extra);
  if (local_extra < 0 || place.data_start < header_size ||
      place.data_start > probe.directory_start || size > probe.directory_start - place.data_start ||
      !extents.Claim(place.data_start - header_size, place.data_start + size)) {
    archives.Raise(UnknownFailure{});
  }
  return place;
}

void CopyRetainedEntry(ArchivePair& archives, const OldEntry& entry, const ArchiveProbe& probe,
                       EntryExtents& extents, const char16_t* write_error) {
  const unz_file_info64& info = entry.info;
  const RetainedEntryPlace place = OpenRetainedEntry(archives, entry, probe, extents, write_error);
  const unzFile old_archive = archives.old_archive();
  const std::uint64_t size = info.compressed_size;
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow)
                                             std::uint8_t[static_cast<std::size_t>(size)]);
  if (buffer == nullptr) archives.Raise(UnknownFailure{});
  if (!ReadAll(old_archive, buffer.get(), size)) archives.Raise(UnknownFailure{});
  if (unzCloseCurrentFile(old_archive) != UNZ_OK || archives.old_failed()) {
    archives.Raise(UnknownFailure{});
  }

  zip_fileinfo description{};
  description.dosDate = static_cast<uLong>(info.dosDate);
  const zipFile temp_archive = archives.temp_archive();
  // The call zipOpenNewFileInZip2 makes, with the flag bit and extra field
  // that a name kept as stored carries (neither for any other name).
  const std::string_view extra = entry.KeptNameExtra();
  const void* extra_bytes = extra.empty() ? nullptr : extra.data();
  const auto extra_size = static_cast<uInt>(extra.size());
  if (zipOpenNewFileInZip4(temp_archive, entry.name.data(), &description, extra_bytes, extra_size,
                           extra_bytes, extra_size, nullptr,
                           static_cast<int>(info.compression_method), place.level, 1, -MAX_WBITS,
                           DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0,
                           entry.KeptNameFlag()) != ZIP_OK ||
      zipWriteInFileInZip(temp_archive, buffer.get(), static_cast<unsigned>(size)) != ZIP_OK ||
      zipCloseFileInZipRaw(temp_archive, static_cast<uLong>(info.uncompressed_size),
                           static_cast<uLong>(info.crc)) != ZIP_OK ||
      archives.temp_failed()) {
    archives.Raise(MessageFailure{write_error});
  }
}

}  // namespace patcher
