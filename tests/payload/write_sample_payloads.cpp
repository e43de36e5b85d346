// Writes payloads made by the project's writer, each beside the container it
// holds (NAME.payload, NAME.container), for `lzma_envelope.py check` to decode
// with liblzma, a decoder independent of the LZMA SDK.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/payload/envelope_fixtures.h"

namespace {

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!out) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out.get()) == bytes.size();
  return std::fclose(out.release()) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  using patcher::envelope_test::MixedBytes;
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_sample_payloads DIR\n");
    return 2;
  }
  std::error_code error;
  std::filesystem::create_directories(argv[1], error);
  struct Sample {
    const char* name;
    std::uint8_t properties;
    bool x86_filter;
    bool end_marker;
    int level;
    int threads = 2;
  };
  const Sample samples[] = {
      // Two match-finder threads, as patchpack writes by default, and one.
      {"defaults", 0x5D, false, false, 9},      {"defaults_one_thread", 0x5D, false, false, 9, 1},
      {"fastest_level", 0x5D, false, false, 0}, {"fastest_level_x86_filter", 0x5D, true, false, 0},
      {"end_marker", 0x5D, false, true, 9},     {"x86_filter", 0x5D, true, false, 9},
      {"lc0_lp0_pb0", 0, false, false, 5},      {"lc1_lp3_pb4", 4 * 45 + 3 * 9 + 1, false, true, 5},
      {"lc4_lp0_pb0", 4, false, false, 0},
  };
  std::vector<std::uint8_t> container = MixedBytes(200000, 31);
  // Some code-like bytes for the branch converter to work on.
  for (int i = 0; i < 3000; ++i) {
    container.push_back(i % 2 == 0 ? 0xE8 : 0xE9);
    for (int k = 0; k < 4; ++k) container.push_back(k == 0 ? static_cast<std::uint8_t>(i) : 0);
  }
  for (const Sample& sample : samples) {
    patchpack::EnvelopeOptions options;
    options.properties = sample.properties;
    options.x86_filter = sample.x86_filter;
    options.end_marker = sample.end_marker;
    options.level = sample.level;
    options.threads = sample.threads;
    const std::string base = std::string(argv[1]) + "/" + sample.name;
    if (!WriteFile(base + ".payload", patchpack::WriteEnvelope(container, options)) ||
        !WriteFile(base + ".container", container)) {
      std::fprintf(stderr, "write_sample_payloads: cannot write %s\n", base.c_str());
      return 1;
    }
  }
  return 0;
}
