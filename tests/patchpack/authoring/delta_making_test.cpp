// The delta side of `diff` and `build`: the encoder's inputs (a host file by
// offset, an entry in memory or through a temporary file) and the deltas
// made several at once within a memory budget.
#include "tools/patchpack/authoring/delta_making.h"

#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "delta/delta_apply.h"
#include "tests/patchpack/authoring/zip_fixture.h"
#include "tests/support/temp_folder.h"
#include "tools/patchpack/authoring/delta_inputs.h"
#include "tools/patchpack/authoring/record_sources.h"
#include "tools/patchpack/authoring/zip_reader.h"
#include "tools/patchpack/writer/container_stream.h"

namespace patchpack {
namespace {

namespace fs = std::filesystem;
using patcher::testing::TempFolder;
using patcher::testing::WriteHostFile;

// Repeatable pseudo-random bytes: the same size and seed give the same string. The unsigned
// arithmetic wraps at 32 bits by definition, and the top byte of the state is taken for each
// character.
std::string Noise(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  for (char& byte : bytes) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<char>(seed >> 24);
  }
  return bytes;
}

// The pointer is good only while `bytes` lives and is not changed.
const std::uint8_t* Data(const std::string& bytes) {
  return reinterpret_cast<const std::uint8_t*>(bytes.data());
}

// Every byte of the input, read in uneven pieces from the back.
std::string ReadBackwards(patcher::delta::EncoderInput& input) {
  std::string bytes(input.Size(), '\0');
  std::string error;
  for (std::uint64_t end = bytes.size(); end > 0;) {
    // The comparison keeps the unsigned subtraction from wrapping below zero. For 5000 bytes the
    // reads start at 4223, 3446, 2669, 1892, 1115 and 338, and a last one takes the remaining 338
    // bytes from 0.
    const std::uint64_t start = end > 777 ? end - 777 : 0;
    EXPECT_TRUE(
        input.ReadAt(start, reinterpret_cast<std::uint8_t*>(&bytes[start]), end - start, &error))
        << error;
    end = start;
  }
  return bytes;
}

// Directory order is unspecified, so callers compare the count, or the list only when one file is
// expected.
std::vector<fs::path> FilesIn(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& item : fs::directory_iterator(folder)) files.push_back(item.path());
  return files;
}

// The source of an archive's single entry. The reader used for the listing is closed on return, so
// the archive can be removed before the source is read. If the listing came back empty, at(0)
// throws rather than reading past the end.
std::shared_ptr<const ByteSource> EntrySource(const std::string& archive) {
  std::unique_ptr<ZipReader> zip = ZipReader::Open(archive);
  std::vector<ZipEntryInfo> entries;
  EXPECT_TRUE(zip && zip->ListEntries(&entries) && entries.size() == 1);
  return ZipEntrySource(archive, entries.at(0));
}

struct SideCase {
  const char* name;
  bool entry;  // an archive's entry, else a host file
  // Zip's own method numbers: 0 is stored, 8 is deflated. A host file ignores it.
  int method;  // of the entry
  std::uint64_t memory_limit;
  bool spilled;  // a temporary file is there while the input lives
};

TEST(DeltaInputs, EachSideStatesItsDigestsAndReadsByOffset) {
  // The 5000 bytes exceed the limit in the first and last cases. Only the last makes a temporary
  // file, because a host file can already be read by offset where it lies and so the limit of 16
  // does not matter to it.
  const SideCase cases[] = {
      {"a host file, read where it lies", false, 0, 16, false},
      {"a deflated entry held in memory", true, 8, 1 << 20, false},
      {"a stored entry held in memory", true, 0, 1 << 20, false},
      {"a deflated entry over the limit, through a temporary file", true, 8, 1000, true},
  };
  for (const SideCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const std::string bytes = Noise(5000, 3);
    // Creates the folder and leaves one file in it that must survive, so the counts below are one
    // more than the number of temporaries.
    WriteHostFile("tmp/keep", "");
    std::shared_ptr<const ByteSource> source;
    if (c.entry) {
      testing::WriteZip("a.zip", {{"e.bin", bytes, c.method}});
      source = EntrySource("a.zip");
    } else {
      WriteHostFile("f.bin", bytes);
      source = HostFileSource("f.bin", bytes.size());
    }
    SideLimits limits;
    limits.memory_limit = c.memory_limit;
    limits.temporary_folder = "tmp";
    {
      // The inner scope destroys the side, and with it the input, before the folder is looked at
      // again.
      DeltaSide side;
      std::string error;
      ASSERT_TRUE(PrepareDeltaSide(*source, limits, &side, &error)) << error;
      EXPECT_EQ(side.size, bytes.size());
      EXPECT_EQ(side.sha1, Sha1Of(Data(bytes), bytes.size()));
      EXPECT_EQ(side.crc, crc32(crc32(0, Z_NULL, 0), Data(bytes), bytes.size()));
      ASSERT_TRUE(side.input);
      // EXPECT_TRUE on the comparison, so that a failure does not print 5000 bytes of noise.
      EXPECT_TRUE(ReadBackwards(*side.input) == bytes);
      std::uint8_t byte;
      // Starting at the end, even one byte is too many: the read has to fail rather than return
      // short.
      EXPECT_FALSE(side.input->ReadAt(bytes.size(), &byte, 1, &error));
      EXPECT_EQ(FilesIn("tmp").size(), c.spilled ? 2u : 1u);
    }
    // The temporary goes with the input.
    EXPECT_EQ(FilesIn("tmp"), std::vector<fs::path>{fs::path("tmp") / "keep"});
  }
}

TEST(DeltaInputs, ASourceThatChangedSizeIsRefusedAndLeavesNothing) {
  TempFolder folder;
  WriteHostFile("f.bin", "now longer");
  WriteHostFile("tmp/keep", "");
  testing::WriteZip("a.zip", {{"e.bin", Noise(3000, 4), 8}});
  SideLimits limits;
  limits.memory_limit = 100;
  limits.temporary_folder = "tmp";
  DeltaSide side;
  std::string error;
  // The source was declared with 3 bytes while the file holds 10, as if it had grown after the
  // scan.
  EXPECT_FALSE(PrepareDeltaSide(*HostFileSource("f.bin", 3), limits, &side, &error));
  EXPECT_EQ(error, "it changed while the patch was being made (it now has 10 bytes, not 3)");
  // An entry whose archive is gone: refused, and no temporary is left.
  const std::shared_ptr<const ByteSource> entry = EntrySource("a.zip");
  // Removed only after the entry was listed, so the failure comes while the side is being
  // prepared. Its 3000 bytes are over the limit of 100, which is the case that calls for a
  // temporary file.
  fs::remove("a.zip");
  EXPECT_FALSE(PrepareDeltaSide(*entry, limits, &side, &error));
  EXPECT_EQ(FilesIn("tmp").size(), 1u);
}

// A base in memory for applying a delta. It keeps a reference, so the string has to outlive it.
class StringBase : public patcher::delta::DeltaBase {
 public:
  explicit StringBase(const std::string& bytes) : bytes_(bytes) {}
  bool ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) override {
    // Checked in two steps because offset + size could wrap around in 64 bits and seem to fit; the
    // first test also keeps the subtraction from going below zero.
    if (offset > bytes_.size() || size > bytes_.size() - offset) return false;
    std::copy(bytes_.begin() + offset, bytes_.begin() + offset + size, data);
    return true;
  }

 private:
  const std::string& bytes_;
};

// Gathers the applied result in memory, appending the pieces in the order they are written, and
// never reports a failure.
class StringOutput : public patcher::delta::DeltaOutput {
 public:
  bool Write(const std::uint8_t* data, std::size_t size) override {
    bytes.append(reinterpret_cast<const char*>(data), size);
    return true;
  }
  std::string bytes;
};

struct BudgetCase {
  const char* name;
  unsigned workers;
  std::uint64_t memory_budget;
  std::uint64_t memory_limit = 16u << 20;  // streams above it wait in temporary files
};

// The stream, read back from its temporary file when it is in one.
std::vector<std::uint8_t> StreamOf(const DeltaPart& delta) {
  if (!delta.stream_source) return delta.stream;
  std::string bytes, error;
  EXPECT_TRUE(ReadSourceBytes(*delta.stream_source, &bytes, &error)) << error;
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// Many records at once, with budgets that let all run together, some, or
// each alone: every delta makes its own record's bytes from its own base.
TEST(MakeDeltas, EveryRecordGetsItsOwnDeltaWhateverTheBudget) {
  // The old and new bytes of a record come to between 20009 and 22210, so a budget of 50000 has
  // room for two records but not three, and 1000 is less than one needs. The last case sets the
  // limit to 8 bytes so that the streams go to temporary files.
  const BudgetCase cases[] = {
      {"eight workers, room for all", 8, 1ull << 30},
      {"four workers, room for two records at a time", 4, 50000},
      {"every record too large for half the budget: one at a time", 4, 1000},
      {"one worker", 1, 1ull << 30},
      {"every stream in a temporary file", 4, 1ull << 30, 8},
  };
  for (const BudgetCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    WriteHostFile("tmp/keep", "");
    // On the heap so that the patch can be destroyed before the folder is checked for the last
    // time.
    auto contents = std::make_unique<PatchContents>();
    std::vector<std::string> olds, news;
    for (int i = 0; i < 12; ++i) {
      olds.push_back(Noise(10000 + 100 * i, 10 + i));
      // The new file is the old one with a short text put in after byte 4000: record 3 grows from
      // 10300 to 10309 bytes. Each record has its own seed and text, so a delta handed to the
      // wrong record fails on its digests.
      news.push_back(olds.back().substr(0, 4000) + "changed " + std::to_string(i) +
                     olds.back().substr(4000));
      const std::string name = "f" + std::to_string(i);
      WriteHostFile("old/" + name, olds.back());
      WriteHostFile("new/" + name, news.back());
      WholeFile file{name, "", HostFileSource("new/" + name, news.back().size())};
      // Without a base there is nothing to make a delta from; this is where the old bytes are
      // read.
      file.base = HostFileSource("old/" + name, olds.back().size());
      contents->files.push_back(std::move(file));
    }
    DeltaSettings settings;
    settings.workers = c.workers;
    settings.memory_budget = c.memory_budget;
    settings.limits.memory_limit = c.memory_limit;
    settings.limits.temporary_folder = "tmp";
    settings.progress = false;
    Diagnostics diagnostics;
    MakeDeltas(*contents, settings, diagnostics);
    EXPECT_FALSE(diagnostics.HasErrors());
    // With the 8-byte limit, 12 streams wait beside `keep`, 13 files in all. In the other cases
    // `keep` must be alone, so the workers have left nothing behind.
    EXPECT_EQ(FilesIn("tmp").size(), c.memory_limit < 100 ? 13u : 1u);
    for (std::size_t i = 0; i < contents->files.size(); ++i) {
      SCOPED_TRACE(i);
      const std::shared_ptr<const DeltaPart>& delta = contents->files[i].delta;
      ASSERT_TRUE(delta);
      EXPECT_EQ(static_cast<bool>(delta->stream_source), c.memory_limit < 100);
      const std::vector<std::uint8_t> stream = StreamOf(*delta);
      EXPECT_EQ(delta->base_sha1, Sha1Of(Data(olds[i]), olds[i].size()));
      EXPECT_EQ(delta->result_sha1, Sha1Of(Data(news[i]), news[i].size()));
      StringBase base(olds[i]);
      StringOutput output;
      // Matching digests show only that the right files were read. Applying the stream to the old
      // bytes shows that the delta itself is right.
      ASSERT_EQ(patcher::delta::ApplyDelta(stream.data(), stream.size(), base, olds[i].size(),
                                           news[i].size(), output),
                patcher::delta::ApplyResult::kDone);
      EXPECT_TRUE(output.bytes == news[i]);
    }
    // The temporary files go with the patch.
    contents.reset();
    EXPECT_EQ(FilesIn("tmp").size(), 1u);
  }
}

TEST(MakeDeltas, AnUnreadableBaseIsAnErrorNamingIt) {
  TempFolder folder;
  WriteHostFile("new/a", "new bytes");
  PatchContents contents;
  WholeFile file{"a", "", HostFileSource("new/a", 9)};
  // The source is made without complaint although the file does not exist; the error comes when
  // MakeDeltas reads it.
  file.base = HostFileSource("old/a", 9);  // never written
  contents.files.push_back(std::move(file));
  DeltaSettings settings;
  settings.progress = false;
  Diagnostics diagnostics;
  MakeDeltas(contents, settings, diagnostics);
  // Stops here on any other count, since the next check takes the first item.
  ASSERT_EQ(diagnostics.Items().size(), 1u);
  EXPECT_EQ(FormatDiagnostic(diagnostics.Items()[0]),
            "old/a: cannot be read: No such file or directory");
  // A failed record is left without a delta rather than with a half-made one.
  EXPECT_FALSE(contents.files[0].delta);
}

TEST(MakeDeltas, TheWholeBytesPassStopsOnceOverItsLimitAndAgreesWithTheFullOne) {
  const std::string bytes = Noise(200000, 9);
  MemoryReader whole(bytes.data(), bytes.size());
  const std::uint64_t full = CompressedEstimate(whole, bytes.size());
  EXPECT_GT(full, bytes.size() / 2);  // noise barely compresses
  // Limits of 0 and 100 are passed early on, while the three around `full` test the edge: a size
  // equal to the limit is not over it, so `full - 1` gives true and `full` gives false.
  for (const std::uint64_t limit :
       {std::uint64_t{0}, std::uint64_t{100}, full - 1, full, full + 1}) {
    SCOPED_TRACE(limit);
    // Each pass gets a new reader so that it starts from the first byte.
    MemoryReader reader(bytes.data(), bytes.size());
    EXPECT_EQ(CompressedOver(reader, bytes.size(), limit), full > limit);
  }
}

}  // namespace
}  // namespace patchpack
