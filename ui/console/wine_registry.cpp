/*
 * Looks up one string value in the text of a Wine registry file and returns it as narrow text.
 * ReadWineRegistryString loads the file into memory, FindRegistryString walks it line by line, and
 * RegistryStringAsAnsi converts the result. The walk keeps one piece of state, whether the latest
 * key line named the wanted key, and value lines count only while it did. Key names, value names
 * and data go through the same unescaping into UTF-16 before they are compared or kept. The public
 * functions report failure by an empty result and log nothing.
 */
#include "ui/console/wine_registry.h"

#include <cstdio>
#include <memory>

#include "ui/text_encoding.h"

namespace patcher {

namespace {

// Compared with the whole first line, so even a trailing space makes the text count as no registry
// file.
constexpr std::string_view kRegistryHeader = "WINE REGISTRY Version 2";

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a character IsHexDigit has accepted; anything else gives a meaningless number.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Code points past U+FFFF become a surrogate pair: U+1F600 leaves 0xF600 after the subtraction,
// giving 0xD83D and then 0xDE00.
void AppendCodePoint(std::u16string& out, char32_t code) {
  if (code < 0x10000) {
    out.push_back(static_cast<char16_t>(code));
  } else {
    code -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
  }
}

// Decodes the UTF-8 sequence at `i` into `out`; false when it is malformed.
bool DecodeUtf8(std::string_view line, std::size_t& i, std::u16string& out) {
  const auto lead = static_cast<unsigned char>(line[i]);
  int extra;
  char32_t code;
  if ((lead >> 5) == 0x06) {
    extra = 1, code = lead & 0x1F;
  } else if ((lead >> 4) == 0x0E) {
    extra = 2, code = lead & 0x0F;
  } else if ((lead >> 3) == 0x1E) {
    extra = 3, code = lead & 0x07;
  } else {
    return false;
  }
  // The bytes left include the lead byte, so a three-byte sequence (extra = 2) needs at least 3.
  // This check keeps the loop below inside the line.
  if (line.size() - i <= static_cast<std::size_t>(extra)) return false;
  for (int k = 1; k <= extra; ++k) {
    const auto next = static_cast<unsigned char>(line[i + k]);
    if ((next & 0xC0) != 0x80) return false;
    code = code << 6 | (next & 0x3F);
  }
  // The smallest code each length may carry, indexed by the count of continuation bytes. It
  // rejects overlong forms: C0 80 decodes to 0, below 0x80. Both `i` and `out` are still untouched
  // on every failure.
  static const char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    return false;
  }
  AppendCodePoint(out, code);
  i += static_cast<std::size_t>(extra) + 1;
  return true;
}

// Reads an escaped text from `i` up to the unescaped `terminator`, which is
// consumed. False when the line ends first or holds malformed UTF-8.
bool ParseEscaped(std::string_view line, std::size_t& i, char terminator, std::u16string& out) {
  while (i < line.size()) {
    const char c = line[i];
    if (c == terminator) {
      ++i;
      return true;
    }
    if (static_cast<unsigned char>(c) >= 0x80) {
      if (!DecodeUtf8(line, i, out)) return false;
      continue;
    }
    ++i;
    if (c != '\\') {
      out.push_back(static_cast<char16_t>(c));
      continue;
    }
    // A backslash that ends the line escapes nothing, and the terminator was never reached.
    if (i == line.size()) return false;
    const char e = line[i];
    switch (e) {
      case 'a':
        out.push_back(u'\a'), ++i;
        break;
      case 'b':
        out.push_back(u'\b'), ++i;
        break;
      case 'e':
        out.push_back(u'\x1b'), ++i;
        break;
      case 'f':
        out.push_back(u'\f'), ++i;
        break;
      case 'n':
        out.push_back(u'\n'), ++i;
        break;
      case 'r':
        out.push_back(u'\r'), ++i;
        break;
      case 't':
        out.push_back(u'\t'), ++i;
        break;
      case 'v':
        out.push_back(u'\v'), ++i;
        break;
      case 'x': {
        ++i;
        unsigned value = 0;
        int digits = 0;
        // Stops after four digits so the value fits one UTF-16 unit: \x0041B yields 'A' and then a
        // plain 'B'. Fewer digits are accepted, and with none the escape stands for the letter x
        // itself.
        while (digits < 4 && i < line.size() && IsHexDigit(line[i])) {
          value = value << 4 | static_cast<unsigned>(HexValue(line[i]));
          ++digits, ++i;
        }
        out.push_back(digits == 0 ? u'x' : static_cast<char16_t>(value));
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          unsigned value = 0;
          // Up to three octal digits, so \101 gives 1 * 64 + 0 * 8 + 1 = 65, 'A'. The largest,
          // \777, is 511 and still fits one unit.
          for (int digits = 0; digits < 3 && i < line.size() && line[i] >= '0' && line[i] <= '7';
               ++digits, ++i) {
            value = value << 3 | static_cast<unsigned>(line[i] - '0');
          }
          out.push_back(static_cast<char16_t>(value));
        } else if (static_cast<unsigned char>(e) >= 0x80) {
          if (!DecodeUtf8(line, i, out)) return false;
        } else {
          out.push_back(static_cast<char16_t>(e));  // \\ \" \[ \] and the like
          ++i;
        }
    }
  }
  return false;
}

// Registry names compare without regard to ASCII case.
bool SameName(const std::u16string& stored, std::string_view wanted) {
  // Compares UTF-16 units with bytes, which is sound only because the wanted name is ASCII.
  if (stored.size() != wanted.size()) return false;
  const auto fold = [](char16_t c) -> char16_t { return c >= u'A' && c <= u'Z' ? c + 32 : c; };
  for (std::size_t k = 0; k < stored.size(); ++k) {
    if (fold(stored[k]) != fold(static_cast<unsigned char>(wanted[k]))) return false;
  }
  return true;
}

bool OnlySpaceFrom(std::string_view line, std::size_t i) {
  for (; i < line.size(); ++i) {
    if (line[i] != ' ' && line[i] != '\t') return false;
  }
  return true;
}

// The next line of `text` from `pos`, without its LF or CR LF.
std::string_view NextLine(std::string_view text, std::size_t& pos) {
  const std::size_t end = text.find('\n', pos);
  std::string_view line =
      text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
  // After the last line `pos` equals the text's size, which is what ends the caller's loop.
  pos = end == std::string_view::npos ? text.size() : end + 1;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// What a value line says about the wanted value: nothing (another value, or
// a line too broken to name one), that it is a REG_SZ with this data, or that
// it is unusable (another type, or malformed data).
enum class ValueLine { kOther, kString, kUnusable };

// Needs a non-empty line that starts with '"' or '@'. For '@' the name stays empty, so the default
// value is found by an empty `value_name`. `data` is meaningful only with kString, since a
// malformed string may leave part of itself there.
ValueLine ParseValueLine(std::string_view line, std::string_view value_name, std::u16string& data) {
  std::size_t i = 1;
  std::u16string name;
  if (line[0] == '"' && !ParseEscaped(line, i, '"', name)) return ValueLine::kOther;
  // The name is settled before the data is looked at, so broken data under another name cannot
  // affect the result.
  if (!SameName(name, value_name)) return ValueLine::kOther;
  if (i >= line.size() || line[i] != '=') return ValueLine::kUnusable;
  ++i;
  if (i >= line.size() || line[i] != '"') return ValueLine::kUnusable;
  ++i;
  data.clear();
  if (!ParseEscaped(line, i, '"', data) || !OnlySpaceFrom(line, i)) return ValueLine::kUnusable;
  return ValueLine::kString;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::optional<std::u16string> FindRegistryString(std::string_view file_text,
                                                 std::string_view key_path,
                                                 std::string_view value_name) {
  std::size_t pos = 0;
  if (NextLine(file_text, pos) != kRegistryHeader) return std::nullopt;
  std::optional<std::u16string> found;
  bool in_key = false;
  while (pos < file_text.size()) {
    const std::string_view line = NextLine(file_text, pos);
    if (line.empty()) continue;
    if (line[0] == '[') {
      std::size_t i = 1;
      std::u16string key;
      // Unescaping turns the file's doubled backslashes into the single ones of `key_path`. What
      // follows the ']' is ignored. A malformed key line also clears the flag, so its values are
      // not credited to the key before it.
      in_key = ParseEscaped(line, i, ']', key) && SameName(key, key_path);
    } else if (in_key && (line[0] == '"' || line[0] == '@')) {
      std::u16string data;
      switch (ParseValueLine(line, value_name, data)) {
        case ValueLine::kOther:
          break;
        case ValueLine::kString:
          found = std::move(data);
          break;
        case ValueLine::kUnusable:
          // A later unusable line cancels a string found earlier; the walk goes on, and a still
          // later string can set it again.
          found.reset();
          break;
      }
    }
  }
  return found;
}

std::string RegistryStringAsAnsi(const std::u16string& data) {
  // Converted piece by piece between NULs, which the conversion cannot carry.
  std::string ansi;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nul = data.find(u'\0', start);
    const std::u16string piece =
        data.substr(start, nul == std::u16string::npos ? std::u16string::npos : nul - start);
    ansi += Utf8ToCp1251(Utf16ToUtf8(piece.c_str()));
    if (nul == std::u16string::npos) break;
    ansi.push_back('\0');
    start = nul + 1;
  }
  // The limit applies to all the converted data, before the cut at the first NUL: 1022 bytes pass,
  // 1023 do not. Data of "ab", NUL, "cd" counts as 5 bytes plus the terminator, yet returns "ab".
  if (ansi.size() + 1 > kRegistryValueLimit) return std::string();
  return std::string(ansi.c_str());
}

std::string ReadWineRegistryString(const std::string& registry_file, std::string_view key_path,
                                   std::string_view value_name) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(registry_file.c_str(), "rbe"));
  if (!file) return std::string();
  std::string text;
  char buffer[64 * 1024];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    // `text` never grows past the limit, so the subtraction cannot wrap. A file of exactly the
    // limit is accepted.
    if (got > kMaxRegistryFileSize - text.size()) return std::string();
    text.append(buffer, got);
    if (got < sizeof buffer) break;
  }
  // A short read ends the loop at end of file and on an error alike; without this check a
  // truncated text would be parsed as if complete.
  if (std::ferror(file.get())) return std::string();
  const std::optional<std::u16string> data = FindRegistryString(text, key_path, value_name);
  return data ? RegistryStringAsAnsi(*data) : std::string();
}

}  // namespace patcher
