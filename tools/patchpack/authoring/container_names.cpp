/*
 * Checks UTF-8 names and turns them into Windows-1251 bytes. ToCp1251Name does the conversion for
 * the other two: ToContainerPath checks the UTF-8 text and converts last, while ToEntryName
 * converts first, since its own checks work on the stored bytes. The first rule a name breaks ends
 * the check and gives the reason.
 */
#include "tools/patchpack/authoring/container_names.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "install/entry_name_kind.h"
#include "install/path_rules.h"
#include "ui/text_encoding.h"

namespace patchpack {

namespace {

// Takes one well-formed character and rebuilds its code point: E4 B8 AD gives 4, then 0x138, then
// 0x4E2D, shown as U+4E2D.
std::string CodePointLabel(const std::string& sequence) {
  char32_t code = 0;
  const auto lead = static_cast<std::uint8_t>(sequence[0]);
  // The shift leaves the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
  // four.
  code = sequence.size() == 1 ? lead : lead & (0x7F >> sequence.size());
  for (std::size_t k = 1; k < sequence.size(); ++k) {
    code = code << 6 | (static_cast<std::uint8_t>(sequence[k]) & 0x3F);
  }
  char label[16];
  std::snprintf(label, sizeof label, "U+%04X", static_cast<unsigned>(code));
  return "'" + sequence + "' (" + label + ")";
}

std::string ByteLabel(char c) {
  char label[8];
  if (static_cast<std::uint8_t>(c) < 0x20) {
    std::snprintf(label, sizeof label, "0x%02X",
                  static_cast<unsigned>(static_cast<std::uint8_t>(c)));
  } else {
    std::snprintf(label, sizeof label, "'%c'", c);
  }
  return label;
}

bool IsForbiddenInFileName(char c) {
  // The cast keeps bytes of 0x80 and up, negative where char is signed, from counting as control
  // characters.
  return static_cast<std::uint8_t>(c) < 0x20 || std::strchr("<>:\"|?*", c) != nullptr;
}

}  // namespace

ConvertedName ToCp1251Name(const std::string& utf8) {
  if (utf8.empty()) return {"", "is empty"};
  if (utf8.find('\0') != std::string::npos) return {"", "contains a zero byte"};
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t length = patcher::Utf8SequenceLength(utf8, i);
    if (length == 0) return {"", "is not valid UTF-8"};
    const std::string sequence = utf8.substr(i, length);
    // A character the code page lacks becomes '?', which does not convert back to the sequence; a
    // real '?' does and passes.
    if (patcher::Cp1251ToUtf8(patcher::Utf8ToCp1251(sequence)) != sequence) {
      return {"",
              "has the character " + CodePointLabel(sequence) + ", which Windows-1251 cannot hold"};
    }
    i += length;
  }
  return {patcher::Utf8ToCp1251(utf8), ""};
}

ConvertedName ToContainerPath(const std::string& utf8) {
  if (utf8.empty()) return {"", "is empty"};
  std::string path = utf8;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  if (path[0] == '\\') return {"", "is absolute; paths are relative to the game folder"};
  // Tested ahead of the component loop, which would refuse `C:` as well but blame the ':'
  // character.
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return {"", "has a drive prefix; paths are relative to the game folder"};
  }
  // A separator at the end leaves an empty last component, so `data/` is refused just as `data//a`
  // is.
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('\\', start);
    const std::string component =
        path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (component.empty()) return {"", "has an empty folder name"};
    if (component == "..") return {"", "has a '..' component, which would leave the game folder"};
    if (component == ".") return {"", "has a '.' component"};
    for (char c : component) {
      if (c == 0) return {"", "contains a zero byte"};
      if (IsForbiddenInFileName(c)) {
        return {"", "has the character " + ByteLabel(c) +
                        ", which Windows does not allow in file names"};
      }
    }
    if (component.back() == '.' || component.back() == ' ') {
      return {"", "has a name ending in a dot or a space, which Windows would drop"};
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // The checks above can go byte by byte because UTF-8 uses no ASCII byte inside a longer
  // character.
  return ToCp1251Name(path);
}

ConvertedName ToEntryName(const std::string& utf8) {
  ConvertedName name = ToCp1251Name(utf8);
  if (!name.ok()) return name;
  if (!patcher::IsSafeEntryName(name.bytes)) return {"", kUnsafeEntryName};
  const std::string lower = LowerCased(name.bytes);
  // `Data.txt` is refused, with `data.txt` offered in its place.
  if (lower != name.bytes) {
    return {"",
            "has upper-case letters; the rebuild lower-cases old entry names, so it could "
            "never match one (write '" +
                Shown(lower) + "')"};
  }
  return name;
}

std::string LowerCased(const std::string& cp1251) {
  std::string lower = cp1251;
  // LowerCaseCp1251 stops at a zero byte; names never hold one.
  patcher::LowerCaseCp1251(lower.data());
  return lower;
}

// Empty text counts as well-formed.
bool IsWellFormedUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = patcher::Utf8SequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string Shown(const std::string& cp1251) { return patcher::Cp1251ToUtf8(cp1251); }

}  // namespace patchpack
