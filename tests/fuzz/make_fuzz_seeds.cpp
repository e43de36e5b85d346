// Writes the seed corpora of the fuzz targets: a few well-formed inputs each,
// from which the fuzzer mutates. Run again after changing the formats:
//   make_fuzz_seeds tests/fuzz/corpus
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "delta/delta_format.h"
#include "delta/encoder/delta_encoder.h"
#include "delta/encoder/lzma_on_base.h"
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

// A delta target input: base size (u16), result size (u24), the base, then
// the stream.
std::vector<std::uint8_t> DeltaInput(const std::vector<std::uint8_t>& base,
                                     const std::vector<std::uint8_t>& result,
                                     const std::vector<std::uint8_t>& stream) {
  std::vector<std::uint8_t> seed = {
      static_cast<std::uint8_t>(base.size()), static_cast<std::uint8_t>(base.size() >> 8),
      static_cast<std::uint8_t>(result.size()), static_cast<std::uint8_t>(result.size() >> 8),
      static_cast<std::uint8_t>(result.size() >> 16)};
  seed.insert(seed.end(), base.begin(), base.end());
  seed.insert(seed.end(), stream.begin(), stream.end());
  return seed;
}

// The operations stream the encoder makes of a base and a result.
std::vector<std::uint8_t> DeltaSeed(const std::vector<std::uint8_t>& base,
                                    const std::vector<std::uint8_t>& result,
                                    patcher::delta::FilterChoice filter) {
  patcher::delta::MemoryInput base_input(base.data(), base.size());
  patcher::delta::MemoryInput result_input(result.data(), result.size());
  patcher::delta::EncoderOptions options;
  options.filter = filter;
  options.threads = 1;
  options.lzma_on_base = false;
  std::vector<std::uint8_t> stream;
  std::string error;
  patcher::delta::MakeDelta(base_input, result_input, options, &stream, &error);
  return DeltaInput(base, result, stream);
}

// The LZMA stream on the base, with a dictionary of `dictionary` bytes.
std::vector<std::uint8_t> LzmaSeed(const std::vector<std::uint8_t>& base,
                                   const std::vector<std::uint8_t>& result, std::uint8_t filter,
                                   std::uint32_t dictionary) {
  std::vector<std::uint8_t> stream;
  patcher::delta::LzmaOnBaseSettings settings;
  settings.lc = 1;
  settings.lp = 1;
  settings.pb = 1;
  patcher::delta::MakeLzmaOnBase(base.data(), base.size(), result.data(), result.size(), filter,
                                 dictionary, settings, &stream);
  return DeltaInput(base, result, stream);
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
  // Delta target: an edited text, with and without the x86 filter; code
  // bytes whose calls moved; a result made of nothing of the base.
  const std::vector<std::uint8_t> text =
      Bytes("The old bytes on the player's disk, read by offset, in blocks. The old bytes.");
  const std::vector<std::uint8_t> edited =
      Bytes("The new bytes on the player's disk, read by offset in blocks, twice. The old bytes.");
  Write(root / "delta" / "edited", DeltaSeed(text, edited, patcher::delta::FilterChoice::kNone));
  Write(root / "delta" / "edited-x86", DeltaSeed(text, edited, patcher::delta::FilterChoice::kX86));
  std::vector<std::uint8_t> code = {'M', 'Z'};
  std::vector<std::uint8_t> moved = {'M', 'Z', 0x90, 0x90};
  for (int k = 0; k < 40; ++k) {
    for (std::vector<std::uint8_t>* bytes : {&code, &moved}) {
      const auto displacement = static_cast<std::uint32_t>(0x400 - bytes->size() - 5);
      bytes->insert(bytes->end(), {0x48, 0x89, 0xE5, 0xE8, static_cast<std::uint8_t>(displacement),
                                   static_cast<std::uint8_t>(displacement >> 8), 0, 0});
    }
  }
  Write(root / "delta" / "calls", DeltaSeed(code, moved, patcher::delta::FilterChoice::kAuto));
  Write(root / "delta" / "fresh",
        DeltaSeed(text, Bytes("nothing alike"), patcher::delta::FilterChoice::kNone));
  // LZMA data on the base: the edited text, the moved calls converted, and
  // a base larger than the smallest dictionary, whose result reaches back
  // into it.
  Write(root / "delta" / "lzma-edited", LzmaSeed(text, edited, patcher::delta::kFilterNone,
                                                 patcher::delta::kLzmaOnBaseDictionaryMin));
  Write(root / "delta" / "lzma-calls", LzmaSeed(code, moved, patcher::delta::kFilterX86,
                                                patcher::delta::kLzmaOnBaseDictionaryMin));
  std::vector<std::uint8_t> long_text;
  while (long_text.size() < 6000) long_text.insert(long_text.end(), edited.begin(), edited.end());
  std::vector<std::uint8_t> tail(long_text.end() - 3000, long_text.end());
  tail.insert(tail.end(), text.begin(), text.end());
  Write(root / "delta" / "lzma-window", LzmaSeed(long_text, tail, patcher::delta::kFilterNone,
                                                 patcher::delta::kLzmaOnBaseDictionaryMin));
  std::printf("seeds written to %s\n", root.c_str());
  return 0;
}
