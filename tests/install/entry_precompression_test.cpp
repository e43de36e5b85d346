/*
 * Checks the pool that deflates the new entries of a patch container on worker threads while one
 * writer takes the results in container order. Made-up text, records and noise are packed with
 * patchpack::BuildContainer, FindNewEntries locates the entries, and EntryPrecompressor::Take
 * hands out the streams, which must equal what zlib or minizip writes at level 9. The spans point
 * into the container or string they were made from, so that memory has to outlive the pool and
 * Take has to be asked with those same pointers. Further tests bound how far the pool runs ahead,
 * how many threads it has, and what happens on cut containers, refusals and early destruction.
 */
#include "install/entry_precompression.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "install/archive_rebuild.h"
#include "payload/container_cursor.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_archive.h"
#include "tests/support/test_messages.h"
#include "tests/support/zip_fixtures.h"
#include "tools/patchpack/writer/payload_writer.h"
#include "ui/text_encoding.h"

namespace patcher {
namespace {

using patchpack::ArchiveEdit;
using patchpack::NewEntry;
using patchpack::PatchContents;

// The fixed seed makes each run compress the same bytes. The cast keeps the low eight bits of each
// number, which gives noise that deflate cannot shrink.
std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// Words and numbers in lines: compresses about as well as game scripts.
std::string TextLike(std::size_t size, unsigned seed) {
  static const char* const kWords[] = {"item", "sword", "{",    "}",     "name", "=",
                                       "0.25", "quest", "door", "light", "\n",   "value",
                                       "\t",   "level", "npc",  "12",    ";",    "shadow"};
  std::mt19937 random(seed);
  std::string text;
  // Adds whole words until the text is long enough, so it can overshoot; the resize below cuts the
  // last word to the exact size. A size of 0 skips the loop and returns an empty string.
  while (text.size() < size) {
    text += kWords[random() % std::size(kWords)];
    text += ' ';
  }
  text.resize(size);
  return text;
}

// Records of little-endian numbers with slowly changing fields, as in meshes
// and tables.
std::string Structured(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes;
  std::uint32_t base = random();
  while (bytes.size() < size) {
    // Braced initializers run left to right, so the second field already sees the raised counter:
    // a base of 13 gives 13 and then 14 / 7 = 2. A record is 16 bytes, and a size that is no
    // multiple of 16 ends within one.
    const std::uint32_t fields[4] = {base++, base / 7, static_cast<std::uint32_t>(random() % 64),
                                     0x3F800000u};
    for (std::uint32_t field : fields) {
      // Shifts write the low byte first whatever the host's own byte order: 0x01020304 becomes 04
      // 03 02 01.
      for (int i = 0; i < 4; ++i) bytes += static_cast<char>(field >> (8 * i));
    }
  }
  bytes.resize(size);
  return bytes;
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The archive minizip writes when it compresses the entries itself, as the
// rebuild's plain path does.
std::string ArchiveCompressedByMinizip(const std::vector<NewEntry>& entries,
                                       const std::string& path) {
  // Creating replaces the file that the case before left under the same name. The checks here are
  // EXPECT, since ASSERT cannot be used in a function that returns a value.
  zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  EXPECT_NE(zip, nullptr);
  for (const NewEntry& entry : entries) {
    // The null file information leaves the entry's date at zero, so the clock does not get into
    // the bytes that are compared. Method and level 9 have to match the pool's, or the streams
    // would differ.
    EXPECT_EQ(zipOpenNewFileInZip(zip, entry.name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr,
                                  Z_DEFLATED, 9),
              ZIP_OK);
    EXPECT_EQ(
        zipWriteInFileInZip(zip, entry.bytes.data(), static_cast<unsigned>(entry.bytes.size())),
        ZIP_OK);
    EXPECT_EQ(zipCloseFileInZip(zip), ZIP_OK);
  }
  // Closing writes the central directory, so the file can be read back only after it.
  EXPECT_EQ(zipClose(zip, nullptr), ZIP_OK);
  return ReadHostFile(path);
}

// The archive written raw from the precompressed streams of a container that
// carries `entries` in one archive record.
std::string ArchiveFromPrecompressed(const std::vector<NewEntry>& entries, const std::string& path,
                                     unsigned threads) {
  PatchContents contents;
  contents.version = 12;
  // A whole file ahead of the archive record and an excluded name within it make the scan step
  // over bytes that belong to no new entry.
  contents.files.push_back({"a.txt", "abc"});
  contents.archives.push_back(ArchiveEdit{"data\\x.zip", entries, {"old"}});
  const std::vector<std::uint8_t> container = patchpack::BuildContainer(contents);

  std::vector<EntrySpan> spans = FindNewEntries(container.data(), container.size());
  EXPECT_EQ(spans.size(), entries.size());
  // Every entry precompressed, the five-megabyte one too.
  PrecompressionOptions options{threads, 4u << 20};
  options.largest_entry = SIZE_MAX;
  // The window of 4 MiB is smaller than the five-megabyte entry, which therefore gets through only
  // because the entry the writer waits for may go past the window. The container stays alive to
  // the end of the function, as the spans point into it.
  EntryPrecompressor precompressor(spans, options);

  zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  EXPECT_NE(zip, nullptr);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    CompressedEntry compressed;
    // Pointer and size together tell the pool which entry is meant, so the loop has to follow the
    // order of the spans.
    EXPECT_TRUE(precompressor.Take(spans[i].data, spans[i].size, &compressed));
    EXPECT_EQ(WriteCompressedEntry(zip, entries[i].name.c_str(), compressed), ZIP_OK);
  }
  EXPECT_EQ(zipClose(zip, nullptr), ZIP_OK);
  return ReadHostFile(path);
}

struct ArchiveCase {
  const char* name;
  std::vector<NewEntry> entries;
};

// The rebuild test puts the entries of all these cases into one archive, so entry names must stay
// distinct across the cases, not just within one.
std::vector<ArchiveCase> ArchiveCases() {
  std::vector<NewEntry> many_small;
  // Both loops below draw from this one generator, so changing the number of small entries also
  // changes the sizes in the batch case.
  std::mt19937 sizes(7);
  for (int i = 0; i < 600; ++i) {
    const std::size_t size = sizes() % 400;
    many_small.push_back({"ui/icon" + std::to_string(i) + ".dds",
                          i % 3 == 0 ? RandomBytes(size, i) : TextLike(size, i)});
  }
  // Batches cut by count and by bytes, text and binary entries in turn in
  // each, so that one state deflates them one after the other.
  std::vector<NewEntry> batch_edges;
  for (int i = 0; i < 150; ++i) {
    // Every tenth entry steps across the byte limit of a batch: i = 0 gives 70 bytes less, i = 70
    // exactly the limit, i = 140 gives 70 more. Of the others, multiples of three are empty and
    // the rest stay below 30000 bytes. The limit is added before 70 is taken off, so the unsigned
    // sum does not pass below zero on the way.
    const std::size_t size = i % 10 == 0  ? kPrecompressionBatchBytes + i - 70
                             : i % 3 == 0 ? 0
                                          : sizes() % 30000;
    // Multiples of ten are even, so the entries around the byte limit are all noise; text falls on
    // the odd numbers.
    batch_edges.push_back(
        {"b/" + std::to_string(i), i % 2 == 0 ? RandomBytes(size, i) : TextLike(size, i)});
  }
  // 2 + 1 + 1 + 1 MiB. The kind of data changes within the entry, so deflate has to change its
  // block types in mid-stream.
  std::string mixed = TextLike(2 << 20, 1) + Structured(1 << 20, 2) + RandomBytes(1 << 20, 3) +
                      TextLike(1 << 20, 4);
  return {
      {"empty entry", {{"empty.txt", ""}}},
      {"one byte", {{"one.bin", "x"}}},
      {"incompressible", {{"noise.bin", RandomBytes(1 << 20, 11)}}},
      {"highly compressible", {{"zeros.bin", std::string(3 << 20, '\0')}}},
      {"half a megabyte of text", {{"script.txt", TextLike(512 << 10, 5)}}},
      {"five megabytes mixed", {{"level.dat", mixed}}},
      {"structured records", {{"mesh.bin", Structured(700 << 10, 9)}}},
      {"many small", many_small},
      {"at the batch limits", batch_edges},
      {"empty between large",
       {{"a.bin", Structured(600 << 10, 1)}, {"b", ""}, {"c.bin", RandomBytes(300 << 10, 2)}}},
  };
}

TEST(EntryPrecompressionTest, RawWritesMatchMinizipsOwnCompressionByteForByte) {
  testing::TempFolder folder;
  for (const ArchiveCase& archive_case : ArchiveCases()) {
    SCOPED_TRACE(archive_case.name);
    const std::string expected = ArchiveCompressedByMinizip(archive_case.entries, "plain.zip");
    // One thread gives the plain order of work, six let entries finish out of order; the archive
    // must not show the difference.
    for (unsigned threads : {1u, 6u}) {
      SCOPED_TRACE(threads);
      const std::string actual =
          ArchiveFromPrecompressed(archive_case.entries, "precompressed.zip", threads);
      // Sizes come first for a readable failure. The contents are compared as a bool, because
      // EXPECT_EQ would print megabytes of binary data.
      ASSERT_EQ(actual.size(), expected.size());
      EXPECT_TRUE(actual == expected);
    }
  }
}

// A container with whole files, several archive records, excluded names and
// removals; zero bytes inside file and entry bytes must not confuse the scan.
std::vector<std::uint8_t> SeveralRecords(PatchContents* contents) {
  contents->version = 12;
  // The explicit length keeps the zero bytes, at which a plain literal would end. The second file
  // is empty, so its record has a name and a size but no bytes.
  contents->files = {{"gf.exe", std::string("MZ\0\0\x01", 5)}, {"data\\empty.txt", ""}};
  contents->archives = {
      {"a.zip", {{"x", std::string("\0\0\0", 3)}, {"y", ""}}, {"gone", "gone2"}},
      {"b.zip", {}, {"only-excluded"}},
      {"c.zip", {}, {}},
      {"d.zip", {{"z", "zz\0z"}}, {}},
  };
  contents->removals = {"old.txt", "older.txt"};
  return patchpack::BuildContainer(*contents);
}

TEST(EntryPrecompressionTest, FindsEveryNewEntryInContainerOrder) {
  PatchContents contents;
  const std::vector<std::uint8_t> container = SeveralRecords(&contents);
  const std::vector<EntrySpan> spans = FindNewEntries(container.data(), container.size());

  // Whole files and excluded names are left out on purpose: the scan must report new entries
  // alone. The empty entry \"y\" still counts and needs a span of size 0, since the writer will
  // ask for it too.
  std::vector<std::string> expected;
  for (const ArchiveEdit& archive : contents.archives) {
    for (const NewEntry& entry : archive.new_entries) expected.push_back(entry.bytes);
  }
  ASSERT_EQ(spans.size(), expected.size());
  for (std::size_t i = 0; i < spans.size(); ++i) {
    EXPECT_GE(spans[i].data, container.data());
    // Equality is allowed because a span may end exactly where the container does.
    EXPECT_LE(spans[i].data + spans[i].size, container.data() + container.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(spans[i].data), spans[i].size),
              expected[i]);
  }
  // The spans are where the entries lie, one after the other.
  for (std::size_t i = 1; i < spans.size(); ++i) EXPECT_GT(spans[i].data, spans[i - 1].data);
}

TEST(EntryPrecompressionTest, TruncatedContainerYieldsOnlyCompleteEntriesFoundBeforeTheCut) {
  PatchContents contents;
  const std::vector<std::uint8_t> container = SeveralRecords(&contents);
  const std::vector<EntrySpan> full = FindNewEntries(container.data(), container.size());
  // Tries each cut from nothing to one byte short, so the end falls once within every name, count
  // and run of entry bytes.
  for (std::size_t length = 0; length < container.size(); ++length) {
    SCOPED_TRACE(length);
    // A copy of exactly `length` bytes, so any read past the cut is a fault
    // the sanitizers see.
    std::vector<std::uint8_t> cut(container.begin(), container.begin() + length);
    // For a length of 0 the vector may give a null pointer, which the scan has to accept together
    // with size 0.
    const std::vector<EntrySpan> spans = FindNewEntries(cut.data(), cut.size());
    // Stops the test here, as the loop below indexes the full list by the same positions.
    ASSERT_LE(spans.size(), full.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
      // Compares offsets, not pointers, because the cut copy lies in a buffer of its own.
      EXPECT_EQ(spans[i].data - cut.data(), full[i].data - container.data());
      EXPECT_EQ(spans[i].size, full[i].size);
      EXPECT_LE(spans[i].data + spans[i].size, cut.data() + cut.size());
    }
  }
}

TEST(EntryPrecompressionTest, ByteCountPastTheEndStopsTheScan) {
  // Version, no whole files, archive "a" whose entry claims 4 GiB - 1 bytes.
  std::vector<std::uint8_t> container = {12, 0, 0, 0, 0, 'a', 0, 'n', 0, 0xFF, 0xFF, 0xFF, 0xFF, 1};
  // The count ends at offset 13 with one byte left. Added to the position in 32 bits it would
  // wrap, 13 + 0xFFFFFFFF = 12, and seem to lie inside the 14 bytes, so the scan has to hold the
  // count against what remains.
  EXPECT_TRUE(FindNewEntries(container.data(), container.size()).empty());
}

// The stream a fresh zlib state writes for the entry, as minizip's own.
std::string FreshStream(const EntrySpan& span) {
  return testing::RawDeflate(std::string(reinterpret_cast<const char*>(span.data), span.size), 9);
}

std::string StreamOf(const CompressedEntry& entry) {
  // Takes the length from the entry, since a deflate stream may hold zero bytes. The result is a
  // copy that no longer depends on the pool.
  return std::string(reinterpret_cast<const char*>(entry.bytes), entry.compressed_size);
}

// What the pool holds for an entry of `size` bytes: its stream's bound.
std::size_t HeldFor(std::uint32_t size) { return EntryDeflater().Bound(size); }

// The spans point into `bytes`, which the caller keeps alive and which must hold at least count *
// entry_size bytes. With a size of 1000, entry 2 starts at offset 2000.
std::vector<EntrySpan> EqualEntries(const std::string& bytes, std::size_t count,
                                    std::size_t entry_size) {
  std::vector<EntrySpan> spans;
  for (std::size_t i = 0; i < count; ++i) {
    spans.push_back({reinterpret_cast<const std::uint8_t*>(bytes.data()) + i * entry_size,
                     static_cast<std::uint32_t>(entry_size)});
  }
  return spans;
}

TEST(EntryPrecompressionTest, PoolNeverRunsFurtherAheadThanTheWindow) {
  const std::size_t entry_size = 64 << 10;
  const std::string bytes = TextLike(40 * entry_size, 8);
  const std::vector<EntrySpan> spans = EqualEntries(bytes, 40, entry_size);
  struct WindowCase {
    std::size_t window;
    std::size_t allowed_peak;
  };
  // A window smaller than one entry still lets the entry the writer needs go.
  const std::size_t one = HeldFor(entry_size);
  // The limit counts stream bounds, not entry sizes. In the last case the 5 spare bytes have no
  // room for an eleventh entry, so the peak stays at ten.
  for (const WindowCase& c :
       {WindowCase{1, one}, WindowCase{3 * one, 3 * one}, WindowCase{10 * one + 5, 10 * one}}) {
    SCOPED_TRACE(c.window);
    EntryPrecompressor precompressor(spans, PrecompressionOptions{8, c.window});
    for (const EntrySpan& span : spans) {
      CompressedEntry compressed;
      ASSERT_TRUE(precompressor.Take(span.data, span.size, &compressed));
      // Deflating the entry again between two Takes also slows the writer, which gives eight
      // threads time to run ahead and reach the window.
      EXPECT_TRUE(StreamOf(compressed) == FreshStream(span));
    }
    // The peak covers the whole run, so one look after the last Take is enough.
    EXPECT_LE(precompressor.PeakBytesAhead(), c.allowed_peak);
  }
}

// Thousands of empty and tiny entries: the count bounds what is taken ahead
// where their bytes hardly count. The writer starts late, so that the pool
// has all the time it wants to run ahead.
TEST(EntryPrecompressionTest, PoolNeverTakesMoreEntriesAheadThanTheCount) {
  const std::string bytes = TextLike(30000, 6);
  std::vector<EntrySpan> spans;
  std::mt19937 sizes(3);
  for (std::size_t at = 0, i = 0; i < 5000; ++i) {
    const std::size_t size = i % 4 == 0 ? 0 : sizes() % 24;
    // Offsets wrap at 29000 and sizes stay below 24, so a span ends at 29022 at the latest, within
    // the 30000 bytes. Spans may overlap, and an empty entry has the same pointer as the one after
    // it, unless the offset is reset; the pool has to keep them apart by order.
    spans.push_back({reinterpret_cast<const std::uint8_t*>(bytes.data()) + at % 29000,
                     static_cast<std::uint32_t>(size)});
    at += size;
  }
  for (std::size_t window : {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{100},
                             kPrecompressionBatchEntries * 3}) {
    SCOPED_TRACE(window);
    // 64 MiB is more than 13000 bytes for each of the 5000 entries, far beyond what they need, so
    // the byte window cannot be what holds the pool back.
    PrecompressionOptions options{6, 64u << 20};
    options.window_entries = window;
    EntryPrecompressor precompressor(spans, options);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    for (const EntrySpan& span : spans) {
      CompressedEntry compressed;
      // A refused entry is not passed over, so one failure would be followed by thousands more;
      // the test ends at the first.
      ASSERT_TRUE(precompressor.Take(span.data, span.size, &compressed));
      ASSERT_TRUE(StreamOf(compressed) == FreshStream(span));
    }
    // The entry the writer waits for goes even when the window holds none.
    EXPECT_LE(precompressor.PeakEntriesAhead(), std::max<std::size_t>(window, 1));
  }
}

TEST(EntryPrecompressionTest, EntriesLargerThanTheLargestAreLeftToTheWriter) {
  const std::string bytes = TextLike(6000, 3);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // 1000 and 1001 lie on either side of the limit set below: an entry of exactly the largest size
  // still goes to the pool, one byte more does not. The four spans use 5501 of the 6000 bytes.
  const std::vector<EntrySpan> spans = {
      {data, 500}, {data + 500, 3000}, {data + 3500, 1001}, {data + 4501, 1000}};
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    PrecompressionOptions options{threads, 1 << 20};
    options.largest_entry = 1000;
    EntryPrecompressor precompressor(spans, options);
    const bool expected[] = {true, false, false, true};
    for (std::size_t i = 0; i < spans.size(); ++i) {
      CompressedEntry compressed;
      // Take answers false for an entry left to the writer, and the small entry after two such
      // refusals must still come out. The pool has to step over large entries and not wait for
      // them.
      EXPECT_EQ(precompressor.Take(spans[i].data, spans[i].size, &compressed), expected[i]) << i;
      if (expected[i]) EXPECT_EQ(compressed.uncompressed_size, spans[i].size);
    }
    // The large ones were never taken ahead.
    EXPECT_LE(precompressor.PeakBytesAhead(), HeldFor(500) + HeldFor(1000));
  }
}

TEST(EntryPrecompressionTest, EntryOtherThanTheNextIsRefusedWithoutConsumingIt) {
  const std::string bytes = TextLike(3000, 2);
  const std::vector<EntrySpan> spans = EqualEntries(bytes, 3, 1000);
  EntryPrecompressor precompressor(spans, PrecompressionOptions{2, 1 << 20});
  CompressedEntry compressed;
  // All three entries have the same size, so here only the pointer shows that this is not the next
  // one.
  EXPECT_FALSE(precompressor.Take(spans[1].data, spans[1].size, &compressed));
  // The right pointer with a size one byte short is refused as well, and the correct request below
  // still succeeds, so neither refusal moved the pool on.
  EXPECT_FALSE(precompressor.Take(spans[0].data, spans[0].size - 1, &compressed));
  EXPECT_TRUE(precompressor.Take(spans[0].data, spans[0].size, &compressed));
  EXPECT_EQ(compressed.uncompressed_size, 1000u);
  EXPECT_TRUE(precompressor.Take(spans[1].data, spans[1].size, &compressed));
  EXPECT_TRUE(precompressor.Take(spans[2].data, spans[2].size, &compressed));
  // Past the last entry nothing is left to hand out.
  EXPECT_FALSE(precompressor.Take(spans[2].data, spans[2].size, &compressed));
}

TEST(EntryPrecompressionTest, StopsCleanlyWhenTheWriterGivesUpHalfWay) {
  // A cancelled or failed install destroys the pool with work outstanding.
  const std::size_t entry_size = 256 << 10;
  const std::string bytes = Structured(64 * entry_size, 4);
  const std::vector<EntrySpan> spans = EqualEntries(bytes, 64, entry_size);
  // Leaves 64, 63 and 44 entries untaken. The 8 MiB window holds fewer than 32 of them, since a
  // stream's bound exceeds the entry's 256 KiB, so when the pool is destroyed its threads are
  // either deflating or held back by the window. The destructor has to end both kinds.
  for (std::size_t taken : {0u, 1u, 20u}) {
    EntryPrecompressor precompressor(spans, PrecompressionOptions{4, 8u << 20});
    // The pool begins with its first few threads although four are allowed; more are added only as
    // the writer waits.
    EXPECT_EQ(precompressor.ThreadCount(), kFirstPoolThreads);
    for (std::size_t i = 0; i < taken; ++i) {
      CompressedEntry compressed;
      ASSERT_TRUE(precompressor.Take(spans[i].data, spans[i].size, &compressed));
      EXPECT_EQ(compressed.uncompressed_size, entry_size);
    }
    EXPECT_LE(precompressor.ThreadCount(), 4u);
  }
}

// A writer that has to wait for slow entries (64 KiB of records each, tens
// of milliseconds of level 9 apiece, against the microseconds of a Take)
// gets more threads, never more than the most allowed.
TEST(EntryPrecompressionTest, AWriterThatWaitsGetsMoreThreadsUpToTheMost) {
  const std::size_t entry_size = 64 << 10;
  const std::string bytes = Structured(32 * entry_size, 5);
  const std::vector<EntrySpan> spans = EqualEntries(bytes, 32, entry_size);
  for (unsigned most : {1u, 4u}) {
    SCOPED_TRACE(most);
    // All 32 entries make 2 MiB, so the 64 MiB window never stops the pool and the writer waits
    // for lack of threads alone.
    EntryPrecompressor precompressor(spans, PrecompressionOptions{most, 64u << 20});
    EXPECT_EQ(precompressor.ThreadCount(), std::min(most, kFirstPoolThreads));
    // Taken as fast as it can, checked afterwards.
    std::vector<std::string> streams;
    for (const EntrySpan& span : spans) {
      CompressedEntry compressed;
      ASSERT_TRUE(precompressor.Take(span.data, span.size, &compressed));
      // Copies the stream for later: comparing it here would slow the writer, and with no waiting
      // the pool would have no cause to grow.
      streams.push_back(StreamOf(compressed));
    }
    EXPECT_LE(precompressor.ThreadCount(), most);
    // With a most of 1 there is no room to grow, so growth is asked for only where the limit lies
    // above the first threads.
    if (most > kFirstPoolThreads) EXPECT_GT(precompressor.ThreadCount(), kFirstPoolThreads);
    for (std::size_t i = 0; i < spans.size(); ++i) {
      EXPECT_TRUE(streams[i] == FreshStream(spans[i])) << i;
    }
  }
}

TEST(EntryPrecompressionTest, StartedOverAContainerHandsOutItsEntriesInOrder) {
  PatchContents contents;
  const std::vector<std::uint8_t> container = SeveralRecords(&contents);
  const std::unique_ptr<EntryPrecompressor> precompressor =
      StartPrecompression(container.data(), container.size());
  ASSERT_NE(precompressor, nullptr);
  // A second scan of the same container yields the same pointers, and those are what Take
  // compares. Scanning a copy would have each entry refused.
  for (const EntrySpan& span : FindNewEntries(container.data(), container.size())) {
    CompressedEntry compressed;
    ASSERT_TRUE(precompressor->Take(span.data, span.size, &compressed));
    EXPECT_EQ(compressed.uncompressed_size, span.size);
    // The checksum is that of the uncompressed bytes, as a zip header needs it; for the empty
    // entry it is 0.
    EXPECT_EQ(compressed.crc, crc32(0, span.data, span.size));
  }
}

TEST(EntryPrecompressionTest, NoEntriesStartsNoThreads) {
  EntryPrecompressor precompressor({}, PrecompressionOptions{});
  EXPECT_EQ(precompressor.ThreadCount(), 0u);
  CompressedEntry compressed;
  const std::uint8_t byte = 0;
  // A valid pointer with size 0 looks like an empty entry, but with no next entry to match it has
  // to be refused, without waiting for a thread that does not exist.
  EXPECT_FALSE(precompressor.Take(&byte, 0, &compressed));
}

// The rebuilt archive of the first archive record of `container`, with the
// new entries precompressed or not; `position` receives where the cursor
// stopped.
std::string Rebuild(const std::vector<std::uint8_t>& container, bool precompress,
                    std::uint32_t* position) {
  // The cursor takes ownership of its block, so it gets a copy and the caller can rebuild from the
  // same container twice.
  std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[container.size()]);
  std::memcpy(block.get(), container.data(), container.size());
  const auto size = static_cast<std::uint32_t>(container.size());
  ContainerCursor cursor(std::move(block), size, size);
  // The spans have to come from the cursor's own block, because the rebuild asks for entries by
  // their address there. Declared before the pool, the cursor is also destroyed after it, so the
  // threads never read freed bytes.
  const ByteView contents = cursor.Contents();
  std::unique_ptr<EntryPrecompressor> precompressor;
  if (precompress) {
    precompressor = std::make_unique<EntryPrecompressor>(
        FindNewEntries(contents.data, contents.size), PrecompressionOptions{4, 1u << 20});
  }

  // These reads bring the cursor to where RebuildArchive expects it: version, the empty name that
  // ends the whole files, then the archive's name.
  cursor.ReadUInt32();
  EXPECT_TRUE(cursor.ReadString().empty());  // no whole files
  const std::string archive = cursor.ReadString();
  DialogFlags flags;
  const ArchiveRebuildEnv env{flags, nullptr, LowerCaseCp1251, testing::TestMessages(),
                              precompressor.get()};
  RebuildArchive(archive, cursor, env);
  *position = cursor.Position();
  return ReadHostFile(archive + ".updtmp");
}

TEST(EntryPrecompressionTest, RebuiltArchiveIsTheSameWithAndWithoutPrecompression) {
  testing::TempFolder folder;
  std::vector<testing::ArchiveEntry> old_entries;
  for (int i = 0; i < 40; ++i) {
    // The names are in mixed case while the patch names them in lower case, so replacing and
    // excluding work only if the rebuild folds case through LowerCaseCp1251.
    old_entries.push_back({"Data/Old_" + std::to_string(i) + ".TXT", TextLike(3000 + i * 50, i)});
  }
  testing::WriteArchive("deflated.zip", old_entries, true);
  testing::WriteArchive("stored.zip", old_entries, false);

  std::vector<NewEntry> new_entries;
  for (const ArchiveCase& archive_case : ArchiveCases()) {
    for (const NewEntry& entry : archive_case.entries) new_entries.push_back(entry);
  }
  new_entries.push_back({"data/old_3.txt", TextLike(5000, 99)});  // replaces an old entry
  for (const char* archive : {"deflated.zip", "stored.zip"}) {
    SCOPED_TRACE(archive);
    PatchContents contents;
    contents.version = 12;
    contents.archives.push_back(ArchiveEdit{archive, new_entries, {"data/old_7.txt", "absent"}});
    // Of the 40 old entries, number 3 is replaced and number 7 excluded, which leaves 38;
    // \"absent\" matches nothing and must do no harm.
    const std::vector<std::uint8_t> container = patchpack::BuildContainer(contents);

    std::uint32_t plain_position = 0, precompressed_position = 0;
    // Both rebuilds write the same temporary file, so the first result is read into memory before
    // the second replaces it.
    const std::string plain = Rebuild(container, false, &plain_position);
    const std::string precompressed = Rebuild(container, true, &precompressed_position);
    // A precompressed entry's bytes still have to be passed over in the container. If the cursor
    // stopped elsewhere, the next record would be read from the wrong place even though this
    // archive came out right.
    EXPECT_EQ(precompressed_position, plain_position);
    ASSERT_EQ(precompressed.size(), plain.size());
    EXPECT_TRUE(precompressed == plain);
    // The rebuild kept the old entries but the two named ones.
    EXPECT_EQ(testing::ReadArchive(archive + std::string(".updtmp")).size(),
              new_entries.size() + old_entries.size() - 2);
  }
}

}  // namespace
}  // namespace patcher
