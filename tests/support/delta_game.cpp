/*
 * Makes a small game folder, the patch for it and the folder expected afterwards, all from the
 * same generated bytes. The constructor fixes the old and new contents and the record bodies;
 * Write, Container and After only arrange them, so their names and paths have to agree with each
 * other.
 */
#include "tests/support/delta_game.h"

#include <filesystem>

#include "tests/support/sample_game.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_archive.h"

namespace patcher::testing {

// The same seed gives the same bytes on every run. Each byte is the top one of the 32-bit state,
// since the low bits of such a generator repeat after short periods.
std::string Noise(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<char>(seed >> 24);
  }
  return bytes;
}

std::string Changed(const std::string& base, std::uint32_t seed) {
  std::string result = base;
  // The new stretch is longer than the one it replaces, so the bytes after it move. For a base of
  // 300000, 30000 bytes at 100000 give way to 37500, and with the tail the result has 308500.
  result.replace(base.size() / 3, base.size() / 10, Noise(base.size() / 8, seed));
  return result + Noise(1000, seed + 1);
}

DeltaGame::DeltaGame(int scale, unsigned lanes) {
  // Scale 1 makes the exe 300000 bytes, the texture 200000 and the model 400000; scale 0 makes
  // them 30000, 20000 and 40000.
  const std::size_t unit = scale == 0 ? 10000 : 100000 * static_cast<std::size_t>(scale);
  exe = Noise(3 * unit, 1);
  texture = Noise(2 * unit, 2);
  model = Noise(4 * unit, 3);
  new_exe = Changed(exe, 11);
  new_texture = Changed(texture, 12);
  new_model = Changed(model, 13);
  exe_body = DeltaBody(exe, new_exe, lanes);
  texture_body = DeltaBody(texture, new_texture, lanes);
  model_body = DeltaBody(model, new_model, lanes);
}

void DeltaGame::Write(const std::string& root) const {
  WriteHostFile(root + "/curver.txt", "11\r\nonline");
  WriteHostFile(root + "/gf.exe", exe);
  // The patcher knows a game folder by gf.exe and data\game.ini.
  WriteHostFile(root + "/data/game.ini", "[game]\r\n");
  // The entry names differ in case from those in Container, so the patch has to match them
  // regardless of case; After expects the patch's spelling.
  WriteArchive(root + "/data/stored.zip", {{"keep.txt", "kept"}, {"Tex.DDS", texture}}, false);
  WriteArchive(root + "/data/packed.zip", {{"Model.bin", model}, {"other.txt", "other"}});
}

BodiesContainer DeltaGame::Container() const {
  BodiesContainer container;
  container.version = kSamplePatchVersion;
  container.files = {{"gf.exe", exe_body}};
  container.archives = {
      {"data\\stored.zip", {{"tex.dds", texture_body}, {"new.txt", PlainBody("new")}}, {}},
      {"data\\packed.zip", {{"model.bin", model_body}}, {}}};
  return container;
}

FolderSnapshot DeltaGame::After() const {
  FolderSnapshot after;
  after["curver.txt"] = "12\r\nonline";
  after["gf.exe"] = new_exe;
  after["data/"] = "";
  after["data/game.ini"] = "[game]\r\n";
  after["data/stored.zip"] =
      ArchiveListing({{"tex.dds", new_texture}, {"new.txt", "new"}, {"keep.txt", "kept"}});
  after["data/packed.zip"] = ArchiveListing({{"model.bin", new_model}, {"other.txt", "other"}});
  return after;
}

}  // namespace patcher::testing
