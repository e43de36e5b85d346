#pragma once

// Helpers shared by the payload envelope tests: the real message table, an
// outcome of OpenPayload that a table of cases can name, and hand-made
// envelopes with a correct SHA-1 trailer.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "payload/failure.h"
#include "payload/payload_envelope.h"
#include "resources/embedded_messages.h"
#include "tools/patchpack/writer/payload_writer.h"
#include "ui/message_table.h"

namespace patcher::envelope_test {

// The table as delivered, loaded once; its texts' addresses stay put, so a
// failure's text pointer can be compared with them.
inline const MessageTable& RealMessages() {
  static const MessageTable table =
      LoadMessageTable(embedded::message_table_bytes, embedded::message_table_bytes_size);
  return table;
}

enum class Outcome { kOpened, kUnknown, kDamaged, kDecompress, kOtherMessage };

inline std::ostream& operator<<(std::ostream& out, Outcome outcome) {
  switch (outcome) {
    case Outcome::kOpened:
      return out << "opened";
    case Outcome::kUnknown:
      return out << "unknown failure";
    case Outcome::kDamaged:
      return out << "damaged";
    case Outcome::kDecompress:
      return out << "LZMA Decompress Error";
    case Outcome::kOtherMessage:
      return out << "other message";
  }
  return out;
}

struct Opened {
  Outcome outcome = Outcome::kOtherMessage;
  std::vector<std::uint8_t> container;  // the decoded bytes when opened
};

// Runs OpenPayload and names what it did. Damage is recognised by the very
// pointer the message table holds, the decoder text by its fixed constant.
inline Opened Open(const std::vector<std::uint8_t>& payload) {
  Opened result;
  try {
    ContainerCursor cursor = OpenPayload(payload.data(), payload.size(), RealMessages());
    const ByteView all = cursor.TakeBytes(cursor.Length());
    result.container.assign(all.data, all.data + all.size);
    result.outcome = Outcome::kOpened;
  } catch (const MessageFailure& failure) {
    if (failure.text == RealMessages().Text(MsgDamaged)) {
      result.outcome = Outcome::kDamaged;
    } else if (failure.text == kLzmaDecompressError) {
      result.outcome = Outcome::kDecompress;
    }
  } catch (const UnknownFailure&) {
    result.outcome = Outcome::kUnknown;
  }
  return result;
}

inline Outcome OutcomeOf(const std::vector<std::uint8_t>& payload) { return Open(payload).outcome; }

// Replaces the last 20 bytes with the SHA-1 of everything before them.
inline void Resign(std::vector<std::uint8_t>& payload) {
  payload.resize(payload.size() - 20);
  patchpack::AppendSha1Trailer(payload);
}

struct Header {
  std::uint8_t filter = 0;
  std::uint8_t properties = 0x5D;
  std::uint32_t dictionary = 1u << 16;
  std::uint32_t unpacked = 0;
  std::uint32_t upper = 0;
};

inline void PutLittleEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Header, stream and a correct trailer.
inline std::vector<std::uint8_t> MakeEnvelope(const Header& header,
                                              const std::vector<std::uint8_t>& stream) {
  std::vector<std::uint8_t> out{header.filter, header.properties};
  PutLittleEndian(out, header.dictionary);
  PutLittleEndian(out, header.unpacked);
  PutLittleEndian(out, header.upper);
  out.insert(out.end(), stream.begin(), stream.end());
  patchpack::AppendSha1Trailer(out);
  return out;
}

// Offsets of the header fields.
inline constexpr std::size_t kFilterOffset = 0;
inline constexpr std::size_t kPropertiesOffset = 1;
inline constexpr std::size_t kDictionaryOffset = 2;
inline constexpr std::size_t kUnpackedOffset = 6;
inline constexpr std::size_t kUpperOffset = 10;
inline constexpr std::size_t kStreamOffset = 14;

inline void SetLittleEndian(std::vector<std::uint8_t>& bytes, std::size_t offset,
                            std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::vector<std::uint8_t> Bytes(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The 46-byte example container.
inline std::vector<std::uint8_t> ExampleContainer() {
  patchpack::PatchContents contents;
  contents.version = 12;
  contents.files = {{"a.txt", "abc"}};
  contents.archives = {{"d\\z.zip", {{"n", "hi"}}, {"o"}}};
  contents.removals = {"b.txt"};
  return patchpack::BuildContainer(contents);
}

// Deterministic filler: text-like runs with repeats, so that the encoder
// emits literals, short matches and repeated matches.
inline std::vector<std::uint8_t> MixedBytes(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> out;
  out.reserve(size);
  std::uint32_t state = seed * 2654435761u + 1;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  while (out.size() < size) {
    const std::uint32_t choice = next() % 4;
    if (choice == 0 && out.size() > 16) {
      const std::size_t distance = 1 + next() % (out.size() < 4096 ? out.size() : 4096);
      const std::size_t length = 3 + next() % 40;
      for (std::size_t i = 0; i < length && out.size() < size; ++i) {
        out.push_back(out[out.size() - distance]);
      }
    } else {
      const std::size_t length = 1 + next() % 12;
      for (std::size_t i = 0; i < length && out.size() < size; ++i) {
        out.push_back(static_cast<std::uint8_t>(choice == 1 ? next() : 'a' + next() % 26));
      }
    }
  }
  return out;
}

inline patchpack::EnvelopeOptions Quick(std::uint8_t properties = 0x5D) {
  patchpack::EnvelopeOptions options;
  options.properties = properties;
  options.level = 1;
  options.dictionary_size = 1u << 16;
  return options;
}

}  // namespace patcher::envelope_test
