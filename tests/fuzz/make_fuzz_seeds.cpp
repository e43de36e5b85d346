// Writes the seed corpora of the fuzz targets: a few well-formed inputs each,
// from which the fuzzer mutates. Run again after changing the formats:
//   make_fuzz_seeds tests/fuzz/corpus
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fuzz/seed_archive.h"
#include "tools/patchpack/writer/payload_writer.h"

namespace {

void Write(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

patchpack::PatchContents SamplePatch() {
  patchpack::PatchContents patch;
  patch.version = 12;
  patch.files = {{"new.txt", "fresh"}, {"data\\sub\\empty.bin", ""}};
  patch.archives = {{"a.zip", {{"n.txt", "new entry"}, {"a.txt", "replaced"}}, {"b.txt"}},
                    {"data\\b.zip", {}, {"dir/c.bin"}}};
  patch.removals = {"keep.txt", "missing.txt"};
  return patch;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds CORPUS_DIR\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const std::vector<std::uint8_t> container = patchpack::BuildContainer(SamplePatch());

  // Payload target: first byte 0 takes the rest as it is; 1 re-signs it.
  for (bool bcj : {false, true}) {
    patchpack::EnvelopeOptions options;
    options.x86_filter = bcj;
    options.dictionary_size = 1u << 16;
    std::vector<std::uint8_t> payload = patchpack::WriteEnvelope(container, options);
    std::vector<std::uint8_t> as_is{0};
    as_is.insert(as_is.end(), payload.begin(), payload.end());
    Write(root / "payload" / (bcj ? "signed-bcj" : "signed"), as_is);
    std::vector<std::uint8_t> resign{1};
    resign.insert(resign.end(), payload.begin(), payload.end() - 20);
    Write(root / "payload" / (bcj ? "unsigned-bcj" : "unsigned"), resign);
  }

  Write(root / "install" / "sample", container);
  patchpack::PatchContents minimal;
  minimal.version = 12;
  Write(root / "install" / "minimal", patchpack::BuildContainer(minimal));

  Write(root / "rebuild" / "seed.zip", Bytes(patcher::SeedArchive()));
  // The end-of-central-directory record of an empty archive.
  Write(root / "rebuild" / "empty.zip",
        {0x50, 0x4B, 0x05, 0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  std::printf("seeds written to %s\n", root.c_str());
  return 0;
}
