// A new entry written by WriteNewEntry, against the same entry compressed
// beforehand by zlib and written raw: the two archives must be identical byte
// for byte, which is what lets new entries be compressed ahead of time.
#include "install/new_entry_writer.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <zlib.h>

#include "tests/support/temp_folder.h"
#include "tests/support/zip_fixtures.h"

namespace patcher::testing {
namespace {

// One entry through WriteNewEntry, reading its bytes from a container cursor.
std::string ThroughWriteNewEntry(const std::string& name, const std::string& bytes) {
  std::vector<std::uint8_t> record(4 + bytes.size());
  const auto size = static_cast<std::uint32_t>(bytes.size());
  for (int i = 0; i < 4; ++i) record[i] = static_cast<std::uint8_t>(size >> (8 * i));
  std::memcpy(record.data() + 4, bytes.data(), bytes.size());
  auto block = std::make_unique<std::uint8_t[]>(record.size());
  std::memcpy(block.get(), record.data(), record.size());
  ContainerCursor cursor(std::move(block), static_cast<std::uint32_t>(record.size()),
                         static_cast<std::uint32_t>(record.size()));
  zipFile zip = zipOpen("minizip.zip", APPEND_STATUS_CREATE);
  EXPECT_EQ(WriteNewEntry(zip, name, cursor), ZIP_OK);
  EXPECT_EQ(cursor.Position(), cursor.Length());
  EXPECT_EQ(zipClose(zip, nullptr), ZIP_OK);
  return ReadHostBytes("minizip.zip");
}

// The same entry compressed beforehand and written raw.
std::string Precompressed(const std::string& name, const std::string& bytes) {
  // As minizip deflates it at level 9.
  const MarkedDeflate deflated = RawDeflateWithTextMark(bytes, 9);
  zip_fileinfo description{};
  description.tmz_date.tm_mon = -1;  // with every other field 0: the date field 0
  description.internal_fa = deflated.text ? 1 : 0;
  zipFile zip = zipOpen("raw.zip", APPEND_STATUS_CREATE);
  EXPECT_EQ(zipOpenNewFileInZip2(zip, name.c_str(), &description, nullptr, 0, nullptr, 0, nullptr,
                                 Z_DEFLATED, 9, 1),
            ZIP_OK);
  EXPECT_EQ(
      zipWriteInFileInZip(zip, deflated.bytes.data(), static_cast<unsigned>(deflated.bytes.size())),
      ZIP_OK);
  const uLong crc =
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
  EXPECT_EQ(zipCloseFileInZipRaw(zip, static_cast<uLong>(bytes.size()), crc), ZIP_OK);
  EXPECT_EQ(zipClose(zip, nullptr), ZIP_OK);
  return ReadHostBytes("raw.zip");
}

TEST(NewEntryWriterTest, PrecompressedRawEntryIsByteForByteTheSame) {
  TempFolder folder;
  std::string text, binary;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i % 113) + "\n";
  for (int i = 0; i < 70000; ++i) binary += static_cast<char>((i * 2654435761u) >> 24);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty", ""}, {"text.txt", text}, {"noise.bin", binary}, {"one", "x"}};
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    const std::string ours = ThroughWriteNewEntry(name, bytes);
    EXPECT_EQ(Precompressed(name, bytes), ours);
    const ZipRecord entry = ParseZip(ours).entries.at(0);
    EXPECT_EQ(entry.dos_date, 0u);
    EXPECT_EQ(Unpack(entry), bytes);
  }
}

}  // namespace
}  // namespace patcher::testing
