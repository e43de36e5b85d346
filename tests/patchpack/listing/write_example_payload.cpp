// Writes the 46-byte example container as a payload made by the project's own
// writer with the defaults of a real patch (properties 0x5D, 32 MiB
// dictionary, no end marker), for the inspect tests.
#include <cstdio>
#include <memory>
#include <vector>

#include "tools/patchpack/writer/payload_writer.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_example_payload OUT\n");
    return 2;
  }
  patchpack::PatchContents contents;
  contents.version = 12;
  contents.files = {{"a.txt", "abc"}};
  contents.archives = {{"d\\z.zip", {{"n", "hi"}}, {"o"}}};
  contents.removals = {"b.txt"};
  const std::vector<std::uint8_t> payload =
      patchpack::WriteEnvelope(patchpack::BuildContainer(contents));
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(argv[1], "wb"), &std::fclose);
  if (!out) return 1;
  const bool written = std::fwrite(payload.data(), 1, payload.size(), out.get()) == payload.size();
  return std::fclose(out.release()) == 0 && written ? 0 : 1;
}
