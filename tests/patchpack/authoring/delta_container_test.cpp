// Delta records as the writer lays them out: the patcher's own walk and
// cursor read back every field, and the size worked out ahead is the size
// written.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "delta/delta_stream_writer.h"
#include "payload/container_walk.h"
#include "tests/patchpack/authoring/contents_text.h"
#include "tests/support/temp_folder.h"
#include "tools/patchpack/authoring/container_size.h"
#include "tools/patchpack/authoring/delta_inputs.h"
#include "tools/patchpack/writer/container_stream.h"
#include "tools/patchpack/writer/payload_writer.h"

namespace patchpack {
namespace {

// A delta that copies `copied` base bytes and inserts `inserted`.
std::shared_ptr<DeltaPart> Delta(std::uint64_t copied, const std::string& inserted,
                                 std::uint8_t seed) {
  // The stream holds just these two operations, in this order, so the result is the base's first
  // `copied` bytes followed by `inserted`.
  patcher::delta::DeltaStreamWriter writer;
  writer.Copy(copied);
  writer.Insert(reinterpret_cast<const std::uint8_t*>(inserted.data()), inserted.size());
  auto delta = std::make_shared<DeltaPart>();
  delta->base_size = copied;
  // Made-up digests, since no real base stands behind them. They differ by seed and between the
  // two fields: seed 1 gives a base digest starting 1, 2, 3 and a result digest starting 3, 4, 5,
  // so swapped or shifted fields show up.
  for (std::size_t i = 0; i < 20; ++i) {
    delta->base_sha1[i] = static_cast<std::uint8_t>(seed + i);
    delta->result_sha1[i] = static_cast<std::uint8_t>(seed * 3 + i);
  }
  delta->result_size = copied + inserted.size();
  // The four bytes of the checksum differ from one another, so one read in the wrong byte order
  // cannot pass: seed 2 gives 0x02040608.
  delta->result_crc = 0x01020304u * seed;
  delta->stream = writer.Finish();
  return delta;
}

struct ContentsCase {
  const char* name;
  PatchContents contents;
};

std::vector<ContentsCase> Cases() {
  std::vector<ContentsCase> cases;
  {
    PatchContents contents;
    contents.version = 9;
    contents.files.push_back({"gf.exe", "", nullptr, Delta(1000, "new", 1)});
    cases.push_back({"one delta file", contents});
  }
  {
    PatchContents contents;
    // The version is signed, so a negative one has to come back with its sign.
    contents.version = -2;
    contents.files.push_back({"a.txt", "whole"});
    // A result larger than any whole record could be: the sizes are 64-bit.
    contents.files.push_back({"data\\big.bin", "", nullptr, Delta(5ull << 30, "", 2)});
    contents.files.push_back({"empty.bin", "", nullptr, Delta(0, "", 3)});
    // Delta, whole, delta: the cursor has to change record kind in both directions inside one
    // archive, then go on to the dropped name.
    contents.archives.push_back({"data\\pack.zip",
                                 {{"e.bin", "", nullptr, Delta(70000, "tail", 4)},
                                  {"n", "x"},
                                  {"z", "", nullptr, Delta(1, "", 5)}},
                                 {"gone"}});
    contents.archives.push_back({"data\\other.zip", {}, {"o"}});
    contents.removals = {"old.dll"};
    cases.push_back({"deltas beside whole records, in files and entries", contents});
  }
  return cases;
}

TEST(DeltaContainer, ThePatchersWalkAndCursorReadBackEveryField) {
  for (const ContentsCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> container = BuildContainer(c.contents);
    // Both ways of working out the size ahead are held to the bytes really built.
    EXPECT_EQ(ContainerSize(c.contents), container.size());
    EXPECT_EQ(ContainerStream(c.contents).Size(), container.size());
    EXPECT_TRUE(
        patcher::ContainerIsWellFormed(container.data(), container.size(), container.size()));
    const PatchContents read = testing::ReadPayload(WriteEnvelope(container, {}));
    // Compared as text because the deltas hang on shared pointers, which compare by address and
    // would differ after any read.
    EXPECT_EQ(testing::DescribeContents(read), testing::DescribeContents(c.contents));
  }
}

TEST(DeltaContainer, AStreamWaitingInATemporaryFileIsWrittenAsIfHeld) {
  patcher::testing::TempFolder folder;
  const std::shared_ptr<DeltaPart> held = Delta(4000, "inserted bytes", 6);
  // A copy, so sizes and digests match `held` and only the place of the stream differs.
  auto spilled = std::make_shared<DeltaPart>(*held);
  std::string error;
  spilled->stream_source = SpillToTemporaryFile(held->stream, ".", &error);
  ASSERT_TRUE(spilled->stream_source) << error;
  // With the bytes in memory gone, the container can come out right only if the writer reads the
  // temporary file.
  spilled->stream.clear();
  PatchContents with_file, with_memory;
  with_file.files.push_back({"a.bin", "", nullptr, spilled});
  // The same part serves the file and the entry, so one build has to read its temporary file
  // twice, from the start each time.
  with_file.archives.push_back({"z.zip", {{"e", "", nullptr, spilled}}, {}});
  with_memory.files.push_back({"a.bin", "", nullptr, held});
  with_memory.archives.push_back({"z.zip", {{"e", "", nullptr, held}}, {}});
  EXPECT_EQ(ContainerSize(with_file), ContainerSize(with_memory));
  EXPECT_EQ(BuildContainer(with_file), BuildContainer(with_memory));
}

}  // namespace
}  // namespace patchpack
