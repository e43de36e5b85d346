#include "tests/patchpack/authoring/contents_text.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "payload/container_cursor.h"
#include "payload/payload_envelope.h"
#include "tests/support/test_messages.h"
#include "tools/patchpack/writer/container_stream.h"

namespace patchpack::testing {

namespace {

std::string Escaped(const std::string& bytes) {
  std::string text;
  for (char c : bytes) {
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
  std::string bytes = record.bytes;
  std::string error;
  if (record.source && !ReadSourceBytes(*record.source, &bytes, &error))
    return "unreadable: " + error;
  if (bytes.size() <= 64) return "\"" + Escaped(bytes) + "\"";
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  return std::to_string(bytes.size()) + " bytes, sha1 " + Sha1Hex(data, bytes.size());
}

std::string Text(const patcher::ByteView& view) {
  return std::string(reinterpret_cast<const char*>(view.data), view.size);
}

}  // namespace

std::string DescribeContents(const PatchContents& contents) {
  std::string text = "version " + std::to_string(contents.version) + "\n";
  for (const WholeFile& file : contents.files) {
    text += "file " + Escaped(file.path) + " " + Bytes(file) + "\n";
  }
  for (const ArchiveEdit& archive : contents.archives) {
    text += "archive " + Escaped(archive.path) + "\n";
    for (const NewEntry& entry : archive.new_entries) {
      text += "  add " + Escaped(entry.name) + " " + Bytes(entry) + "\n";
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
  contents.version = static_cast<std::int32_t>(cursor.ReadUInt32());
  for (std::string path = cursor.ReadString(); !path.empty(); path = cursor.ReadString()) {
    const std::uint32_t size = cursor.ReadUInt32();
    contents.files.push_back({path, Text(cursor.TakeBytes(size))});
  }
  for (std::string path = cursor.ReadString(); !path.empty(); path = cursor.ReadString()) {
    ArchiveEdit archive{path, {}, {}};
    for (std::string name = cursor.ReadString(); !name.empty(); name = cursor.ReadString()) {
      const std::uint32_t size = cursor.ReadUInt32();
      archive.new_entries.push_back({name, Text(cursor.TakeBytes(size))});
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
