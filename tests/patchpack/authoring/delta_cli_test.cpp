// Delta records as `patchpack diff` and `patchpack build` make them: which
// records become deltas, what their fields say, that each stream makes NEW's
// bytes from OLD's, and the lines the tools print about them.
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "delta/delta_apply.h"
#include "tests/patchpack/authoring/contents_text.h"
#include "tests/patchpack/authoring/program_run.h"
#include "tests/patchpack/authoring/zip_fixture.h"
#include "tests/support/temp_folder.h"
#include "tools/patchpack/authoring/host_files.h"
#include "tools/patchpack/writer/payload_writer.h"
#include "tools/patchpack/writer/sha1_digest.h"

namespace patchpack {
namespace {

using patcher::testing::TempFolder;
using patcher::testing::WriteHostFile;
using testing::ProgramResult;
using testing::ReadPayload;
using testing::WriteZip;

// The arguments in these tests are relative paths, so a TempFolder has to exist before the first
// call.
ProgramResult Patchpack(const std::vector<std::string>& args) {
  return testing::RunProgram(PATCHPACK_PROGRAM, args);
}

// A file that cannot be read fails the test but does not stop it; the caller goes on with whatever
// bytes there are.
std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::string bytes, error;
  if (!ReadHostFile(path, &bytes, &error)) ADD_FAILURE() << path << " " << error;
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// Bytes that do not repeat, so that only a delta can make them small.
std::string Noise(std::size_t size, std::uint32_t seed) {
  // A linear congruential generator, with the arithmetic wrapping at 32 bits. The output is the
  // top byte, because the low bits of such a generator repeat after short periods. Seed 1 first
  // becomes 1015568748, whose top byte is 0x3C. The same size and seed give the same bytes again,
  // and Trees relies on that for its unchanged files.
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<char>(seed >> 24);
  }
  return bytes;
}

// Serves OLD's bytes from memory in place of a file on disk.
class StringBase : public patcher::delta::DeltaBase {
 public:
  explicit StringBase(const std::string& bytes) : bytes_(bytes) {}
  bool ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) override {
    // Compares size with what remains after offset, because offset + size could wrap around. With
    // 10 bytes, a read of 3 at offset 8 is refused since 2 remain, while a read of 0 at offset 10
    // succeeds.
    if (offset > bytes_.size() || size > bytes_.size() - offset) return false;
    std::copy(bytes_.begin() + offset, bytes_.begin() + offset + size, data);
    return true;
  }

 private:
  // A reference, not a copy: the string has to outlive this object.
  const std::string& bytes_;
};

// Collects the result in memory. Each call appends, so the result may arrive in pieces of any
// size.
class StringOutput : public patcher::delta::DeltaOutput {
 public:
  bool Write(const std::uint8_t* data, std::size_t size) override {
    bytes.append(reinterpret_cast<const char*>(data), size);
    return true;
  }
  std::string bytes;
};

const std::uint8_t* Data(const std::string& bytes) {
  return reinterpret_cast<const std::uint8_t*>(bytes.data());
}

// The record states OLD's size and SHA-1 and NEW's size, SHA-1 and CRC-32,
// and its stream makes NEW's bytes from OLD's.
void ExpectDelta(const DeltaPart& delta, const std::string& old_bytes,
                 const std::string& new_bytes) {
  EXPECT_EQ(delta.base_size, old_bytes.size());
  EXPECT_EQ(delta.base_sha1, Sha1Of(Data(old_bytes), old_bytes.size()));
  EXPECT_EQ(delta.result_size, new_bytes.size());
  EXPECT_EQ(delta.result_sha1, Sha1Of(Data(new_bytes), new_bytes.size()));
  // The inner call with Z_NULL returns zlib's starting value, and the outer one runs the CRC over
  // NEW's bytes from there.
  EXPECT_EQ(delta.result_crc,
            crc32(crc32(0, Z_NULL, 0), Data(new_bytes), static_cast<uInt>(new_bytes.size())));
  StringBase base(old_bytes);
  StringOutput output;
  // Runs the patcher's own ApplyDelta, so the stream is judged by the code that will apply it. A
  // failed ASSERT leaves this helper but not the test that called it, which continues with its
  // next check.
  ASSERT_EQ(patcher::delta::ApplyDelta(delta.stream.data(), delta.stream.size(), base,
                                       old_bytes.size(), new_bytes.size(), output),
            patcher::delta::ApplyResult::kDone);
  // Compared as a bool, so a mismatch prints one sentence and not two strings of up to 20,000
  // bytes.
  EXPECT_TRUE(output.bytes == new_bytes) << "the delta does not make NEW's bytes";
  // Smaller than the whole bytes in the container.
  EXPECT_LT(delta.RecordSize(), 4 + new_bytes.size());
}

// Expects the path as the container spells it, with backslashes and exact case. The pointer leads
// into contents, so it is valid while that object lives unchanged; nullptr means no such record.
const WholeFile* FindFile(const PatchContents& contents, const std::string& path) {
  for (const WholeFile& file : contents.files) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

// Looks through the archives in order and returns the first entry with this name. That is enough
// here because each test's patch has a single archive.
const NewEntry* FindEntry(const PatchContents& contents, const std::string& name) {
  for (const ArchiveEdit& archive : contents.archives) {
    for (const NewEntry& entry : archive.new_entries) {
      if (entry.name == name) return &entry;
    }
  }
  return nullptr;
}

// Returns the lines that start with prefix, without their newline. A last line without a newline
// still counts, and text that ends in one gives no extra empty line. The prefix decides how much
// is caught: "delta " takes summary and listing lines, while "delta data\" takes listing lines
// under data and skips "delta files:".
std::vector<std::string> LinesOf(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.compare(0, prefix.size(), prefix) == 0) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// OLD and NEW: a changed file, a changed stored and a changed deflated
// entry, an unchanged file and entry, a new file and a new entry, and a
// changed file whose bytes have nothing in common with OLD's.
struct Trees {
  // Members are initialized in the order they are declared, so each old string has to stand before
  // the new one made from it. Seven bytes go in after the first 12,000, so new_big has 20,007
  // bytes and all that follows the insertion is shifted.
  std::string old_big = Noise(20000, 1),
              new_big = old_big.substr(0, 12000) + "patched" + old_big.substr(12000);
  std::string old_stored = Noise(6000, 2), new_stored = old_stored + "tail";
  std::string old_deflated = Noise(7000, 3), new_deflated = "head" + old_deflated;
  // Different seeds give two strings of equal size without common runs, so a delta would have
  // nothing to copy.
  std::string unrelated_old = Noise(3000, 4), unrelated_new = Noise(3000, 5);

  // Writes both trees to relative paths, so the test has to create its TempFolder first.
  Trees() {
    for (const char* side : {"old", "new"}) {
      const std::string root = side;
      WriteHostFile(root + "/gf.exe", "MZ");
      WriteHostFile(root + "/data/game.ini", "[game]");
      WriteHostFile(root + "/curver.txt", std::string(root == "old" ? "11" : "12") + "\r\nonline");
      // Size and seed are the same on both sides, which makes keep.bin identical and keeps it out
      // of the patch.
      WriteHostFile(root + "/keep.bin", Noise(5000, 6));
    }
    WriteHostFile("old/data/big.bin", old_big);
    WriteHostFile("new/data/big.bin", new_big);
    WriteHostFile("old/unrelated.bin", unrelated_old);
    WriteHostFile("new/unrelated.bin", unrelated_new);
    WriteHostFile("new/fresh.bin", Noise(4000, 7));
    // The last value of each entry is the ZIP compression method: 0 is stored, 8 is deflated.
    WriteZip("old/data/pack.zip", {{"stored.bin", old_stored, 0},
                                   {"deflated.bin", old_deflated, 8},
                                   {"same.txt", Noise(2000, 8), 8}});
    WriteZip("new/data/pack.zip", {{"stored.bin", new_stored, 0},
                                   {"deflated.bin", new_deflated, 8},
                                   {"same.txt", Noise(2000, 8), 8},
                                   {"fresh.txt", Noise(2500, 9), 8}});
  }
};

TEST(DeltaDiffCli, ChangedFilesAndEntriesGoAsDeltasFromOldsBytes) {
  TempFolder folder;
  const Trees trees;
  const ProgramResult run =
      Patchpack({"diff", "old", "new", "--version", "12", "-o", "out.bin", "--level", "0"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const PatchContents contents = ReadPayload(ReadBytes("out.bin"));

  const WholeFile* big = FindFile(contents, "data\\big.bin");
  // Both the record and its delta are checked before the next line dereferences them.
  ASSERT_TRUE(big && big->delta);
  ExpectDelta(*big->delta, trees.old_big, trees.new_big);
  for (const auto& [name, old_bytes, new_bytes] :
       {std::tuple{"stored.bin", trees.old_stored, trees.new_stored},
        std::tuple{"deflated.bin", trees.old_deflated, trees.new_deflated}}) {
    SCOPED_TRACE(name);
    const NewEntry* entry = FindEntry(contents, name);
    ASSERT_TRUE(entry && entry->delta);
    // Checked against the plain bytes for the deflated entry too, so its delta has to be made from
    // unpacked contents and not from the compressed data in the ZIP.
    ExpectDelta(*entry->delta, old_bytes, new_bytes);
  }
  // A new file or entry has no base; a file with nothing in common with
  // OLD's is smaller whole; unchanged ones are not sent at all.
  for (const char* path : {"fresh.bin", "unrelated.bin"}) {
    const WholeFile* file = FindFile(contents, path);
    ASSERT_TRUE(file) << path;
    EXPECT_FALSE(file->delta) << path;
  }
  // Sent whole, the record has to hold NEW's bytes themselves.
  EXPECT_EQ(FindFile(contents, "unrelated.bin")->bytes, trees.unrelated_new);
  const NewEntry* fresh = FindEntry(contents, "fresh.txt");
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->delta);
  EXPECT_EQ(FindFile(contents, "keep.bin"), nullptr);
  EXPECT_EQ(FindEntry(contents, "same.txt"), nullptr);

  // The summary counts each kind's deltas and what they saved, in container bytes.
  const std::uint64_t file_whole = 4 + trees.new_big.size();
  // Each whole record costs a 4-byte count besides its bytes, hence 8 for two entries: 8 + 6004 +
  // 7004 = 13016. In the same way the file comes to 4 + 20007 = 20011. Records sent whole, such as
  // unrelated.bin and fresh.txt, are left out of these totals.
  const std::uint64_t entry_whole = 8 + trees.new_stored.size() + trees.new_deflated.size();
  const std::uint64_t entry_delta = FindEntry(contents, "stored.bin")->RecordSize() +
                                    FindEntry(contents, "deflated.bin")->RecordSize();
  EXPECT_EQ(LinesOf(run.out, "delta "),
            (std::vector<std::string>{
                "delta files: 1 (" + std::to_string(file_whole) + " bytes whole, " +
                    std::to_string(big->RecordSize()) + " as deltas, " +
                    std::to_string(file_whole - big->RecordSize()) + " saved)",
                "delta entries: 2 (" + std::to_string(entry_whole) + " bytes whole, " +
                    std::to_string(entry_delta) + " as deltas, " +
                    std::to_string(entry_whole - entry_delta) + " saved)"}));
}

TEST(DeltaDiffCli, VerboseListsEachDeltaAsInspectDoes) {
  TempFolder folder;
  const Trees trees;
  const ProgramResult run = Patchpack(
      {"diff", "old", "new", "--version", "12", "-o", "out.bin", "--level", "0", "--verbose"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const ProgramResult inspect = Patchpack({"inspect", "out.bin"});
  ASSERT_EQ(inspect.exit_status, 0) << inspect.out;
  // The longer prefix leaves out the two summary lines, which also start with "delta ".
  const std::vector<std::string> listed = LinesOf(run.out, "delta data\\");
  // Has to be an ASSERT, because the checks below index the list up to 2.
  ASSERT_EQ(listed.size(), 3u) << run.out;
  // Here inspect's output is filtered by the short prefix, so it may print no delta lines besides
  // these three, and they have to come in the same order.
  EXPECT_EQ(listed, LinesOf(inspect.out, "delta "));
  // Each names its path (an entry with its archive) and the base and result sizes.
  const PatchContents contents = ReadPayload(ReadBytes("out.bin"));
  const std::string big_sha1 = Sha1Hex(Data(trees.old_big), trees.old_big.size());
  // The file's line is checked in full, beginning "delta data\big.bin 20000 -> 20007 bytes". For
  // the entries below, the check stops before the stream's length.
  EXPECT_EQ(listed[0],
            "delta data\\big.bin " + std::to_string(trees.old_big.size()) + " -> " +
                std::to_string(trees.new_big.size()) + " bytes (delta " +
                std::to_string(FindFile(contents, "data\\big.bin")->delta->stream.size()) +
                " bytes, base sha1 " + big_sha1 + ")");
  // rfind with position 0 tries a match at the very start and nowhere else, so a result of 0 means
  // the line begins with this text.
  EXPECT_EQ(listed[1].rfind("delta data\\pack.zip entry stored.bin " +
                                std::to_string(trees.old_stored.size()) + " -> " +
                                std::to_string(trees.new_stored.size()) + " bytes (delta ",
                            0),
            0u)
      << listed[1];
  EXPECT_EQ(listed[2].rfind("delta data\\pack.zip entry deflated.bin " +
                                std::to_string(trees.old_deflated.size()) + " -> " +
                                std::to_string(trees.new_deflated.size()) + " bytes (delta ",
                            0),
            0u)
      << listed[2];
}

TEST(DeltaDiffCli, NoDeltaSendsEverythingWhole) {
  TempFolder folder;
  const Trees trees;
  const ProgramResult run = Patchpack(
      {"diff", "old", "new", "--version", "12", "-o", "out.bin", "--level", "0", "--no-delta"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const PatchContents contents = ReadPayload(ReadBytes("out.bin"));
  for (const WholeFile& file : contents.files) EXPECT_FALSE(file.delta) << file.path;
  for (const ArchiveEdit& archive : contents.archives) {
    for (const NewEntry& entry : archive.new_entries) EXPECT_FALSE(entry.delta) << entry.name;
  }
  EXPECT_EQ(FindFile(contents, "data\\big.bin")->bytes, trees.new_big);
  EXPECT_EQ(FindEntry(contents, "stored.bin")->bytes, trees.new_stored);
  // Without the space after it, the prefix catches any line that begins with "delta", so neither a
  // summary nor a listing may appear.
  EXPECT_EQ(LinesOf(run.out, "delta"), std::vector<std::string>{});
  EXPECT_EQ(LinesOf(Patchpack({"inspect", "out.bin"}).out, "delta"), std::vector<std::string>{});
}

TEST(DeltaBuildCli, ManifestDeltasAreMadeFromTheirOldSources) {
  TempFolder folder;
  const std::string old_exe = Noise(9000, 10), new_exe = old_exe + "v12";
  const std::string old_entry = Noise(8000, 11), new_entry = "v12" + old_entry;
  WriteHostFile("m/old/gf.exe", old_exe);
  WriteHostFile("m/new/gf.exe", new_exe);
  WriteHostFile("m/old/e.bin", old_entry);
  WriteHostFile("m/new/e.bin", new_entry);
  // Sources are relative to the manifest's own folder: new/gf.exe is the file written as
  // m/new/gf.exe. The same new source is added twice, once with an old source and once without, so
  // e.bin has to become a delta and w.bin has to stay whole.
  WriteHostFile("m/patch.txt",
                "version 12\n"
                "file gf.exe <- new/gf.exe delta old/gf.exe\n"
                "archive data/a.zip\n"
                "  add e.bin <- new/e.bin delta old/e.bin\n"
                "  add w.bin <- new/e.bin\n");
  const ProgramResult run = Patchpack({"build", "m/patch.txt", "-o", "out.bin", "--level", "0"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const PatchContents contents = ReadPayload(ReadBytes("out.bin"));
  const WholeFile* exe = FindFile(contents, "gf.exe");
  ASSERT_TRUE(exe && exe->delta);
  ExpectDelta(*exe->delta, old_exe, new_exe);
  const NewEntry* entry = FindEntry(contents, "e.bin");
  ASSERT_TRUE(entry && entry->delta);
  ExpectDelta(*entry->delta, old_entry, new_entry);
  const NewEntry* whole = FindEntry(contents, "w.bin");
  ASSERT_TRUE(whole);
  EXPECT_FALSE(whole->delta);
  EXPECT_EQ(LinesOf(run.out, "delta ").size(), 2u) << run.out;
}

// The err text leaves out the closing summary line, which the test adds itself because it is the
// same for all rows.
struct ManifestErrorCase {
  std::string manifest;
  std::string err;
};

TEST(DeltaBuildCli, ManifestDeltaErrorsNameTheLine) {
  // Each manifest has exactly one mistake, to match the "1 error" in the summary. Lines are
  // counted from 1 with the version line included, so the archive row's add line is reported as 3.
  const ManifestErrorCase cases[] = {
      {"version 1\nfile a.bin <- n.bin delta\n",
       "m/p.txt:2: 'delta' takes the old source: delta OLD_SOURCE, the file the players' bytes "
       "are in\n"},
      {"version 1\nfile a.bin <- n.bin delta missing.bin\n",
       "m/p.txt:2: old source file 'missing.bin' does not exist\n"},
      {"version 1\nfile a.bin <- n.bin delta sub\n",
       "m/p.txt:2: old source 'sub' is not a regular file\n"},
      {"version 1\narchive z.zip\n  add e <- n.bin delta gone.bin\n",
       "m/p.txt:3: old source file 'gone.bin' does not exist\n"},
      {"version 1\nfile a.bin <- n.bin delta o.bin o.bin\n",
       "m/p.txt:2: 'delta' takes one old source: delta OLD_SOURCE\n"},
  };
  for (const ManifestErrorCase& c : cases) {
    SCOPED_TRACE(c.manifest);
    // A new folder for each row keeps the files of one run from affecting the next.
    TempFolder folder;
    WriteHostFile("m/n.bin", "new");
    WriteHostFile("m/o.bin", "old");
    // Writing a file below m/sub makes sub a folder, which is what the "not a regular file" row
    // needs.
    WriteHostFile("m/sub/x", "x");
    WriteHostFile("m/p.txt", c.manifest);
    const ProgramResult run = Patchpack({"build", "m/p.txt", "-o", "out.bin"});
    EXPECT_EQ(run.exit_status, 1);
    // The whole error output is compared, so an extra message or a second error would fail the
    // row.
    EXPECT_EQ(run.err, c.err + "patchpack build: 1 error; no payload written\n");
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace patchpack
