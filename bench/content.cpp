/*
 * Generates the bytes of the benchmark's files from a seeded generator, in four kinds that differ
 * in how well they compress. MakeContent picks the appender for a kind; each one adds whole units
 * until the requested size is reached, and MakeContent trims what runs over. All draws come from
 * the caller's generator, so the order of calls decides the contents, except for the vocabulary,
 * which has a fixed seed of its own.
 */
#include "bench/content.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace bench {

// The top 53 bits of a draw, as many as a double holds exactly, give a fraction from 0 up to but
// not including 1. That fraction is applied between the logarithms: for 1 to 100, a fraction of
// 0.5 gives about 10 and not 50. `low` must be above zero, as its logarithm is taken.
std::uint64_t Random::LogUniform(std::uint64_t low, std::uint64_t high) {
  const double unit = static_cast<double>(Next() >> 11) / static_cast<double>(1ull << 53);
  const double value =
      std::exp(std::log(double(low)) + unit * (std::log(double(high)) - std::log(double(low))));
  return static_cast<std::uint64_t>(value);
}

namespace {

// A vocabulary shared by every text of a run, as one game's scripts share
// their identifiers; long-range repeats are what the payload's 32 MiB
// dictionary finds and deflate's 32 KiB window mostly does not.
const std::vector<std::string>& Vocabulary() {
  // Built on first use, and the language makes that initialisation safe when several threads
  // arrive together. The fixed seed gives every run the same words and takes no draws from the
  // caller's generator.
  static const std::vector<std::string> words = [] {
    static const char* const kSyllables[] = {"ka",  "ro", "mi",  "ten", "vor", "an",  "el",
                                             "dra", "us", "fen", "gl",  "im",  "mer", "sh",
                                             "ow",  "qu", "est", "it",  "em",  "lo"};
    Random random(0x5EED);
    std::vector<std::string> list;
    for (int i = 0; i < 3000; ++i) {
      std::string word;
      const int syllables = 1 + static_cast<int>(random.Below(4));
      // The 20 is the number of syllables in the table and has to change with it.
      for (int s = 0; s < syllables; ++s) word += kSyllables[random.Below(20)];
      list.push_back(word);
    }
    return list;
  }();
  return words;
}

void AppendText(std::string& out, std::size_t size, Random& random) {
  const std::vector<std::string>& words = Vocabulary();
  // Each text leans on a small part of the vocabulary, like one script's own names.
  const std::size_t base = random.Below(words.size() - 60);
  // Code repeats itself: many lines are copies of a recent one.
  std::vector<std::string> recent;
  while (out.size() < size) {
    // Once 16 lines are known, two turns in five copy one of them. A copied line is not stored
    // again, so `recent` holds freshly made lines only.
    if (recent.size() >= 16 && random.Below(5) < 2) {
      out += recent[random.Below(recent.size())];
      continue;
    }
    const std::size_t line_start = out.size();
    const int indent = static_cast<int>(random.Below(3));
    out.append(indent, '\t');
    out += words[base + random.Below(60)];
    out += '_';
    out += words[base + random.Below(60)];
    switch (random.Below(4)) {
      case 0:
        out += " = " + std::to_string(random.Below(16) * 5) + ";\n";
        break;
      case 1:
        out += " = \"" + words[base + random.Below(60)] + " " + words[base + random.Below(60)] +
               "\";\n";
        break;
      case 2:
        out += "(" + std::to_string(random.Below(100)) + ", " + words[base + random.Below(60)] +
               ");\n";
        break;
      default:
        out += " {\n";
        break;
    }
    // Keeps 64 lines; after that a new line overwrites a random one, so some old lines stay for
    // long and repeats occur at widely varying distances.
    if (recent.size() < 64) {
      recent.push_back(out.substr(line_start));
    } else {
      recent[random.Below(64)] = out.substr(line_start);
    }
  }
}

void AppendWord(std::string& out, std::uint32_t word) {
  char bytes[4];
  std::memcpy(bytes, &word, 4);
  out.append(bytes, 4);
}

// Vertex records: positions drifting slowly, quantised normals, texture
// coordinates, an index list.
void AppendRecords(std::string& out, std::size_t size, Random& random) {
  float x = 0, y = 0, z = 0;
  std::uint32_t index = 0;
  while (out.size() < size) {
    // The step is one of nine values from -4/256 to +4/256, so the position wanders without a
    // steady drift, while z rises evenly.
    x += static_cast<float>(random.Below(9)) / 256.0f - 4.0f / 256.0f;
    y += static_cast<float>(random.Below(9)) / 256.0f - 4.0f / 256.0f;
    z += 0.01f;
    for (float f : {x, y, z}) {
      std::uint32_t bits;
      std::memcpy(&bits, &f, 4);
      // Clears the low 12 of the 23 mantissa bits, which gives the regular zero bits that make
      // these floats compressible.
      AppendWord(out, bits & 0xFFFFF000u);  // exporters round to a grid
    }
    AppendWord(out, static_cast<std::uint32_t>(random.Below(8)) * 0x01010101u);
    // Three records in a row share this value (0, 0, 0, 1, 1, 1), while the next word counts every
    // record. One record is 24 bytes.
    AppendWord(out, index / 3);
    AppendWord(out, index++);
  }
}

// Pixel rows: smooth gradients with a little noise.
void AppendPixels(std::string& out, std::size_t size, Random& random) {
  const std::uint32_t width = 256;
  std::uint32_t row = static_cast<std::uint32_t>(random.Below(64));
  while (out.size() < size) {
    // The size is tested for every pixel too, so the output runs over by at most 3 bytes and not
    // by a whole row of 1024.
    for (std::uint32_t column = 0; column < width && out.size() < size; ++column) {
      const std::uint64_t noise = random.Below(4) == 0 ? random.Below(8) : 0;
      out += static_cast<char>((column / 2 + noise) & 0xFF);
      out += static_cast<char>((row + column / 8) & 0xFF);
      out += static_cast<char>((row / 2) & 0xFF);
      out += static_cast<char>(0xFF);
    }
    ++row;
  }
}

void AppendCompressed(std::string& out, std::size_t size, Random& random) {
  // Whole 8-byte draws while they fit, then one draw for each byte left: 19 bytes take two draws
  // and three more.
  while (out.size() + 8 <= size) {
    const std::uint64_t value = random.Next();
    char bytes[8];
    std::memcpy(bytes, &value, 8);
    out.append(bytes, 8);
  }
  while (out.size() < size) out += static_cast<char>(random.Next());
}

}  // namespace

std::string MakeContent(ContentKind kind, std::size_t size, Random& random) {
  std::string out;
  // The spare 64 bytes hold the overrun of the last unit, so the string need not grow: the longest
  // text line is 59 bytes and a record is 24.
  out.reserve(size + 64);
  switch (kind) {
    case ContentKind::kText:
      AppendText(out, size, random);
      break;
    case ContentKind::kRecords:
      AppendRecords(out, size, random);
      break;
    case ContentKind::kPixels:
      AppendPixels(out, size, random);
      break;
    case ContentKind::kCompressed:
      AppendCompressed(out, size, random);
      break;
  }
  out.resize(size);
  return out;
}

}  // namespace bench
