/*
 * Supplies a matched set of fixtures: a game folder, a patch for it, and the trees expected before
 * and after that patch. The writer, the patch and both expected trees share the same constants and
 * generated bytes, so a change to one usually needs the same change in the others. DescribeFolder
 * gives the actual tree in the form that the expected ones use.
 */
#include "tests/support/sample_game.h"

#include <filesystem>
#include <stdexcept>

#include "tests/support/temp_folder.h"

namespace patcher::testing {

namespace {

// Bytes that compress a little but not to nothing.
std::string Pattern(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // The same size and seed give the same bytes on each run, as unsigned arithmetic wraps in a
  // defined way.
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    // Positions 0, 7, 14 and so on hold 'x', which gives the compressor some repetition; the
    // others take the top eight bits of the state.
    bytes[i] = static_cast<char>((i % 7 == 0) ? 'x' : (state >> 24));
  }
  return bytes;
}

const std::string& NewGameExe() {
  // 12 bytes of text and 10000 of pattern make 10012 bytes.
  static const std::string bytes = "MZ new game " + Pattern(10000, 1);
  return bytes;
}

const std::string& DeepFile() {
  static const std::string bytes = Pattern(3000, 2);
  return bytes;
}

// The upper-case letters matter: SampleGameAfter expects "Readme.TXT" as "readme.txt" and
// "sub/C.dds" as "sub/c.dds".
const std::vector<ArchiveEntry> kOldTextures = {
    {"Readme.TXT", "read me"}, {"a.dds", "old a"}, {"b.dds", "old b"}, {"sub/C.dds", "old c"}};
const std::vector<ArchiveEntry> kOldMusic = {{"M1.ogg", "m1 bytes"}, {"m2.ogg", "m2 bytes"}};

}  // namespace

std::string ArchiveListing(const std::vector<ArchiveEntry>& entries) {
  std::string listing = "archive:";
  for (const auto& [name, bytes] : entries) listing += "\n" + name + " = " + bytes;
  return listing;
}

FolderSnapshot DescribeFolder(const std::string& root) {
  FolderSnapshot snapshot = SnapshotFolder(root);
  for (auto& [path, bytes] : snapshot) {
    // The length is tested first because size() - 4 would wrap around for a shorter path. Folder
    // keys end in '/', so a folder named "x.zip" is left alone.
    if (path.size() < 4 || path.compare(path.size() - 4, 4, ".zip") != 0) continue;
    try {
      // Only the value is replaced; the path stays as the key.
      bytes = ArchiveListing(ReadArchive((std::filesystem::path(root) / path).string()));
    } catch (const std::runtime_error&) {
      bytes = "unreadable archive";
    }
  }
  return snapshot;
}

void WriteSampleGame() {
  WriteHostFile("curver.txt", "11\r\nonline");
  WriteHostFile("gf.exe", "MZ old game");
  WriteHostFile("data/game.ini", "[game]\r\n");
  WriteHostFile("data/Тест.txt", "old test");
  WriteHostFile("old.dll", "retired");
  WriteHostFile("data/old/keep.txt", "a folder named for removal");
  std::filesystem::create_directories("data/sounds");
  WriteArchive("data/textures.zip", kOldTextures);
  WriteArchive("data/sounds/music.zip", kOldMusic, /*deflate=*/false);
}

// Built on the first call and shared afterwards, so the returned reference stays valid.
const patchpack::PatchContents& SamplePatch() {
  static const patchpack::PatchContents patch = [] {
    patchpack::PatchContents p;
    p.version = kSamplePatchVersion;
    // Patch paths use backslashes. The escaped name is the single-byte Cyrillic spelling of
    // data/Тест.txt, which SampleGameAfter expects to hold "new test".
    p.files = {{"gf.exe", NewGameExe()},
               {"data\\new\\deep\\file.bin", DeepFile()},
               {"empty.txt", ""},
               {"data\\\xD2\xE5\xF1\xF2.txt", "new test"}};
    // "a.dds" is replaced, "b.dds" is dropped, and "nothere.dds" names an entry that the archive
    // lacks. The music archive has no edits, yet its "M1.ogg" is expected as "m1.ogg" afterwards.
    p.archives = {{"data\\textures.zip",
                   {{"a.dds", "new a"}, {"z.dds", "new z"}, {"empty.dds", ""}},
                   {"b.dds", "nothere.dds"}},
                  {"data\\sounds\\music.zip", {}, {}}};
    // Of these only "old.dll" disappears: "missing.txt" does not exist, and the folder data/old is
    // expected to survive with its file.
    p.removals = {"old.dll", "missing.txt", "data\\old"};
    return p;
  }();
  return patch;
}

patchpack::PatchContents SampleVersionPatch(std::vector<patchpack::WholeFile> files,
                                            std::vector<patchpack::ArchiveEdit> archives,
                                            std::vector<std::string> removals) {
  patchpack::PatchContents patch;
  patch.version = kSamplePatchVersion;
  patch.files = std::move(files);
  patch.archives = std::move(archives);
  patch.removals = std::move(removals);
  return patch;
}

const std::vector<std::uint8_t>& SamplePayload() {
  static const std::vector<std::uint8_t> payload = [] {
    patchpack::EnvelopeOptions options;
    // 1 MiB; the other options keep their defaults.
    options.dictionary_size = 1u << 20;
    return patchpack::WriteEnvelope(patchpack::BuildContainer(SamplePatch()), options);
  }();
  return payload;
}

// Spelled out by hand to mirror WriteSampleGame, including a key for each folder that it creates
// on the way.
FolderSnapshot SampleGameBefore() {
  return {
      {"curver.txt", "11\r\nonline"},
      {"gf.exe", "MZ old game"},
      {"data/", ""},
      {"data/game.ini", "[game]\r\n"},
      {"data/Тест.txt", "old test"},
      {"old.dll", "retired"},
      {"data/old/", ""},
      {"data/old/keep.txt", "a folder named for removal"},
      {"data/sounds/", ""},
      {"data/textures.zip", ArchiveListing(kOldTextures)},
      {"data/sounds/music.zip", ArchiveListing(kOldMusic)},
  };
}

FolderSnapshot SampleGameAfter() {
  return {
      {"curver.txt", "12\r\nonline"},
      {"gf.exe", NewGameExe()},
      {"empty.txt", ""},
      {"data/", ""},
      {"data/game.ini", "[game]\r\n"},
      {"data/Тест.txt", "new test"},
      {"data/new/", ""},
      {"data/new/deep/", ""},
      {"data/new/deep/file.bin", DeepFile()},
      {"data/old/", ""},
      {"data/old/keep.txt", "a folder named for removal"},
      {"data/sounds/", ""},
      {"data/textures.zip", ArchiveListing({{"a.dds", "new a"},
                                            {"z.dds", "new z"},
                                            {"empty.dds", ""},
                                            {"readme.txt", "read me"},
                                            {"sub/c.dds", "old c"}})},
      {"data/sounds/music.zip", ArchiveListing({{"m1.ogg", "m1 bytes"}, {"m2.ogg", "m2 bytes"}})},
  };
}

}  // namespace patcher::testing
