// A payload without delta records is what the writer made before deltas
// existed, byte for byte: over a table of trees, the container of `diff
// --no-delta` (and today's BuildContainer) is compared with the pre-delta
// writer's (reference_container.h) for the same records, and the payload
// with that container's envelope.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "payload/container_cursor.h"
#include "payload/payload_envelope.h"
#include "tests/patchpack/authoring/program_run.h"
#include "tests/patchpack/authoring/reference_container.h"
#include "tests/patchpack/authoring/zip_fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_messages.h"
#include "tools/patchpack/authoring/host_files.h"
#include "tools/patchpack/authoring/tree_diff.h"
#include "tools/patchpack/writer/payload_writer.h"

namespace patchpack {
namespace {

using patcher::testing::TempFolder;
using patcher::testing::WriteHostFile;
using testing::WriteZip;

std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  // A file that cannot be read is recorded as a failure with its path and reason, and the test
  // goes on; a fatal ASSERT cannot be used here because the function returns a value.
  std::string bytes, error;
  if (!ReadHostFile(path, &bytes, &error)) ADD_FAILURE() << path << " " << error;
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// Bytes that do not repeat, so that a change inside them is a real change.
std::string Noise(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    // The seed wraps modulo 2^32 and the top byte is taken after each step: seed 1 becomes
    // 1015568748, whose top byte is 60. The same seed gives the same bytes, so two trees can share
    // content and differ only where a case alters it.
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<char>(seed >> 24);
  }
  return bytes;
}

// write uses paths relative to the working folder, so it must run after the test has made its
// TempFolder.
struct TreeCase {
  const char* name;
  std::function<void()> write;  // ./old and ./new
};

const TreeCase kTrees[] = {
    {"files changed, new, removed and renamed in Cyrillic",
     [] {
       WriteHostFile("old/gf.exe", "MZ old" + Noise(3000, 1));
       WriteHostFile("new/gf.exe", "MZ new" + Noise(3000, 1));
       WriteHostFile("old/data/game.ini", "[game]");
       WriteHostFile("new/data/game.ini", "[game]");
       WriteHostFile("old/retired.dat", "r");
       WriteHostFile("new/empty.bin", "");
       WriteHostFile("new/data/\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82.txt", "t");
       WriteHostFile("new/curver.txt", "12\r\nonline");
     }},
    {"archives with stored and deflated entries changed, added and dropped",
     [] {
       WriteHostFile("old/gf.exe", "MZ");
       WriteHostFile("new/gf.exe", "MZ");
       // The number after an entry's bytes is its ZIP method: 8 is deflated, 0 is stored.
       WriteZip("old/data/pack.zip", {{"a.txt", Noise(5000, 2), 8},
                                      {"s.bin", Noise(4000, 3), 0},
                                      {"gone.txt", "g", 8},
                                      {"same.txt", "same", 0}});
       // Here a.txt grows at its end, S.bin grows at its front and changes the case of its name,
       // gone.txt is absent and same.txt is untouched.
       WriteZip("new/data/pack.zip", {{"a.txt", Noise(5000, 2) + "more", 8},
                                      {"S.bin", "x" + Noise(4000, 3), 0},
                                      {"added.txt", "added", 8},
                                      {"same.txt", "same", 0}});
     }},
    {"a file larger than the writer's blocks, changed in its middle",
     [] {
       std::string old_bytes = Noise(300000, 4), new_bytes = old_bytes;
       // One flipped bit leaves the size equal, so only comparing the bytes can find the change.
       new_bytes[150000] ^= 1;
       WriteHostFile("old/data/big.bin", old_bytes);
       WriteHostFile("new/data/big.bin", new_bytes);
     }},
    {"nothing but removals",
     [] {
       WriteHostFile("old/a.txt", "a");
       WriteHostFile("old/data/b.txt", "b");
       WriteHostFile("new/data/c.txt", "c");
       // Equal in both trees, so NEW is not empty and the patch holds just the removals of a.txt
       // and data/b.txt.
       WriteHostFile("old/data/c.txt", "c");
     }},
};

class NoDeltaReference : public ::testing::TestWithParam<TreeCase> {};

TEST_P(NoDeltaReference, PayloadIsThePreDeltaWritersByteForByte) {
  TempFolder folder;
  GetParam().write();
  TreeDiffOptions options;
  // The program leaves these patterns out by default, so the direct call needs them to compare the
  // same files.
  options.excludes = DefaultExcludePatterns();
  Diagnostics diagnostics;
  const PatchContents contents = DiffTrees("old", "new", 12, diagnostics, nullptr, options);
  ASSERT_FALSE(diagnostics.HasErrors());
  const std::vector<std::uint8_t> reference = reference::BuildPreDeltaContainer(contents);
  EXPECT_EQ(BuildContainer(contents), reference);

  // The trees, the version and the folder are those of the direct call above, so any difference
  // comes from the program's own path through --no-delta.
  const testing::ProgramResult run = testing::RunProgram(
      PATCHPACK_PROGRAM, {"diff", "old", "new", "--version", "12", "-o", "out.bin", "--no-delta"});
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::vector<std::uint8_t> payload = ReadBytes("out.bin");
  const patcher::ContainerCursor cursor =
      patcher::OpenPayload(payload.data(), payload.size(), patcher::testing::TestMessages());
  const patcher::ByteView container = cursor.Contents();
  EXPECT_EQ(std::vector<std::uint8_t>(container.data, container.data + container.size), reference);
  // The envelope is the one the pre-delta writer put around that container.
  EXPECT_EQ(payload, WriteEnvelope(reference));
}

INSTANTIATE_TEST_SUITE_P(Trees, NoDeltaReference, ::testing::ValuesIn(kTrees),
                         [](const ::testing::TestParamInfo<TreeCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so the index is used and not the case's name with its spaces
                           // and commas: tree0 to tree3.
                           return "tree" + std::to_string(info.index);
                         });

}  // namespace
}  // namespace patchpack
