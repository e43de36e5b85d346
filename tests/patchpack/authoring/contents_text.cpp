/*
 * Turns a patch into text that tests can compare, and reads a finished payload back into the same
 * PatchContents structure. ReadPayload lets the patcher's own OpenPayload and ContainerCursor do
 * the decoding and then walks the container in its fixed order: version, files, archives,
 * removals. ReadBody tells whole bytes from a delta record for files and archive entries alike.
 * DescribeContents prints the sections in that same order, so a patch built in memory and one read
 * back from a payload can be compared as text.
 */
#include "tests/patchpack/authoring/contents_text.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include <gtest/gtest.h>

#include "payload/container_cursor.h"
#include "payload/delta_record.h"
#include "payload/payload_envelope.h"
#include "tests/support/test_messages.h"
#include "tools/patchpack/writer/container_stream.h"

namespace patchpack::testing {

namespace {

// Keeps the text unambiguous: a backslash is doubled, and a quote or a byte outside printable
// ASCII becomes \x and two hex digits. The name a\b prints as a\\b and byte 0xE4 as \xE4, so an
// escape cannot be mistaken for literal characters.
std::string Escaped(const std::string& bytes) {
  std::string text;
  for (char c : bytes) {
    // char may be signed, in which case 0xE4 would be negative, and %02X would print it as
    // FFFFFFE4.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '\\' && c != '"') {
      text.push_back(c);
    } else if (c == '\\') {
      text += "\\\\";
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      text += hex;
    }
  }
  return text;
}

// The record's bytes, read from its source when it has one.
template <typename Record>
std::string Bytes(const Record& record) {
  // Works on a copy, so describing a record does not load its source into it. A source that cannot
  // be read becomes part of the text and shows up as a difference in the comparison.
  std::string bytes = record.bytes;
  std::string error;
  if (record.source && !ReadSourceBytes(*record.source, &bytes, &error))
    return "unreadable: " + error;
  // Up to and including 64 bytes the contents are shown in full; from 65 on, the size and digest
  // stand in for them.
  if (bytes.size() <= 64) return "\"" + Escaped(bytes) + "\"";
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  return std::to_string(bytes.size()) + " bytes, sha1 " + Sha1Hex(data, bytes.size());
}

std::string Hex(const std::uint8_t* data, std::size_t size) {
  std::string text;
  char hex[4];
  for (std::size_t i = 0; i < size; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", data[i]);
    text += hex;
  }
  return text;
}

// The lane digests, when the record has them: their layout and the
// SHA-1 of all of them, base's then result's.
std::string LaneText(const DeltaPart& delta) {
  // A record without lanes adds nothing to the line. Otherwise the text starts with a space, so
  // DeltaText can insert it directly after the CRC.
  if (delta.lanes == 0) return "";
  std::vector<std::uint8_t> all;
  for (const auto* side : {&delta.base_lane_sha1, &delta.result_lane_sha1}) {
    for (const auto& sha1 : *side) all.insert(all.end(), sha1.begin(), sha1.end());
  }
  return " lanes " + std::to_string(delta.lanes) + " of 2^" +
         std::to_string(delta.lane_block_shift) + " sha1 " + Sha1Hex(all.data(), all.size());
}

// "delta base N HEX result M HEX crc C stream K bytes, sha1 HEX".
std::string DeltaText(const DeltaPart& delta) {
  // The stream may be held in memory or behind a source. Both end up here as bytes, so a delta
  // built from a source and the same delta read from a payload print alike.
  std::vector<std::uint8_t> stream = delta.stream;
  if (delta.stream_source) {
    std::string bytes, error;
    if (!ReadSourceBytes(*delta.stream_source, &bytes, &error)) return "unreadable: " + error;
    stream.assign(bytes.begin(), bytes.end());
  }
  char crc[12];
  // Padding to eight digits keeps leading zeros, so a CRC of 0x1A prints as 0000001a.
  std::snprintf(crc, sizeof crc, "%08x", delta.result_crc);
  return "delta base " + std::to_string(delta.base_size) + " " + Hex(delta.base_sha1.data(), 20) +
         " result " + std::to_string(delta.result_size) + " " + Hex(delta.result_sha1.data(), 20) +
         " crc " + crc + LaneText(delta) + " stream " + std::to_string(stream.size()) +
         " bytes, sha1 " + Sha1Hex(stream.data(), stream.size());
}

template <typename Record>
std::string Body(const Record& record) {
  // The delta takes precedence: when a record has one, its plain bytes are not shown.
  return record.delta ? DeltaText(*record.delta) : Bytes(record);
}

// What follows a name: a count and that many bytes, or a delta record.
template <typename Record>
void ReadBody(patcher::ContainerCursor& cursor, Record* record) {
  // The first number does two jobs: kDeltaRecordMark announces a delta record, and any other value
  // is the count of bytes that follow.
  const std::uint32_t size = cursor.ReadUInt32();
  if (size != patcher::kDeltaRecordMark) {
    const patcher::ByteView bytes = cursor.TakeBytes(size);
    // Copies the bytes out of the cursor's view, so the record stays valid after the cursor is
    // gone.
    record->bytes.assign(reinterpret_cast<const char*>(bytes.data), bytes.size);
    return;
  }
  const patcher::DeltaRecord read = patcher::ReadDeltaRecord(cursor);
  auto delta = std::make_shared<DeltaPart>();
  delta->base_size = read.base_size;
  std::copy(read.base_sha1, read.base_sha1 + 20, delta->base_sha1.begin());
  delta->result_size = read.result_size;
  std::copy(read.result_sha1, read.result_sha1 + 20, delta->result_sha1.begin());
  delta->result_crc = read.result_crc;
  delta->lanes = read.lanes;
  delta->lane_block_shift = read.lane_block_shift;
  // Lane digests lie back to back, 20 bytes each, so lane 2 takes bytes 40 to 59 on both the base
  // and the result side.
  for (unsigned i = 0; i < read.lanes; ++i) {
    std::array<std::uint8_t, 20> base{}, result{};
    std::copy(read.base_lane_sha1 + 20 * i, read.base_lane_sha1 + 20 * (i + 1), base.begin());
    std::copy(read.result_lane_sha1 + 20 * i, read.result_lane_sha1 + 20 * (i + 1), result.begin());
    delta->base_lane_sha1.push_back(base);
    delta->result_lane_sha1.push_back(result);
  }
  delta->stream.assign(read.delta.data, read.delta.data + read.delta.size);
  record->delta = std::move(delta);
}

}  // namespace

// Records appear in the order the vectors hold them, without sorting, so two patches with the same
// records in a different order give different text.
std::string DescribeContents(const PatchContents& contents) {
  std::string text = "version " + std::to_string(contents.version) + "\n";
  for (const WholeFile& file : contents.files) {
    text += "file " + Escaped(file.path) + " " + Body(file) + "\n";
  }
  for (const ArchiveEdit& archive : contents.archives) {
    text += "archive " + Escaped(archive.path) + "\n";
    for (const NewEntry& entry : archive.new_entries) {
      text += "  add " + Escaped(entry.name) + " " + Body(entry) + "\n";
    }
    for (const std::string& name : archive.excluded_names) text += "  drop " + Escaped(name) + "\n";
  }
  for (const std::string& path : contents.removals) text += "remove " + Escaped(path) + "\n";
  return text;
}

PatchContents ReadPayload(const std::vector<std::uint8_t>& payload) {
  patcher::ContainerCursor cursor =
      patcher::OpenPayload(payload.data(), payload.size(), patcher::testing::TestMessages());
  PatchContents contents;
  // The version is read as unsigned and cast back to signed: 0xFFFFFFFD becomes -3.
  contents.version = static_cast<std::int32_t>(cursor.ReadUInt32());
  // An empty string ends each list, so an empty path cannot be a record. The loops have to follow
  // the container's order exactly, because nothing but position tells one list from the next.
  for (std::string path = cursor.ReadString(); !path.empty(); path = cursor.ReadString()) {
    WholeFile file;
    file.path = path;
    ReadBody(cursor, &file);
    contents.files.push_back(std::move(file));
  }
  for (std::string path = cursor.ReadString(); !path.empty(); path = cursor.ReadString()) {
    ArchiveEdit archive{path, {}, {}};
    // Each archive carries two lists of its own, added entries and then dropped names. Each ends
    // with its own empty string, even when the list has no items.
    for (std::string name = cursor.ReadString(); !name.empty(); name = cursor.ReadString()) {
      NewEntry entry;
      entry.name = name;
      ReadBody(cursor, &entry);
      archive.new_entries.push_back(std::move(entry));
    }
    for (std::string name = cursor.ReadString(); !name.empty(); name = cursor.ReadString()) {
      archive.excluded_names.push_back(name);
    }
    contents.archives.push_back(std::move(archive));
  }
  for (std::string path = cursor.ReadString(); !path.empty(); path = cursor.ReadString()) {
    contents.removals.push_back(path);
  }
  EXPECT_EQ(cursor.Position(), cursor.Length()) << "bytes left after the removal section";
  return contents;
}

}  // namespace patchpack::testing
