// The archive rebuild over arbitrary old-archive bytes. It must end in success
// with a readable temporary archive no larger than the old one allows, or in
// one of the failure kinds, with both archives closed and the old archive
// untouched; never a crash, a hang or a huge allocation.
#include <minizip/unzip.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "install/archive_rebuild.h"
#include "payload/failure.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/memory_file_system.h"
#include "ui/text_encoding.h"

namespace {

// One archive record after its path: new entry "n" holding "hello", then the
// excluded name "b.txt".
const std::uint8_t kRecord[] = {'n', 0, 5,   0,   0,   0,   'h', 'e', 'l', 'l',
                                'o', 0, 'b', '.', 't', 'x', 't', 0,   0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace patcher;
  MemoryFileSystem files(8u << 20);
  const std::string old_archive(reinterpret_cast<const char*>(data), size);
  files.files()["old.zip"] = old_archive;

  auto block = std::make_unique<std::uint8_t[]>(sizeof kRecord);
  std::memcpy(block.get(), kRecord, sizeof kRecord);
  ContainerCursor cursor(std::move(block), sizeof kRecord, sizeof kRecord);
  DialogFlags flags;
  const ArchiveRebuildEnv env{flags, files.ZipFileFunctions(), LowerCaseCp1251, FuzzMessages()};
  bool rebuilt = false;
  try {
    RebuildArchive("old.zip", cursor, env);
    rebuilt = true;
  } catch (const MessageFailure& failure) {
    FUZZ_CHECK(failure.text != nullptr);
  } catch (const UnknownFailure&) {
  }
  FUZZ_CHECK(files.open_zip_streams() == 0);
  FUZZ_CHECK(files.files()["old.zip"] == old_archive);
  if (rebuilt) {
    FUZZ_CHECK(cursor.Position() == cursor.Length());
    // Retained entries keep their bytes and get headers no longer than their
    // old ones, so the result outgrows the old archive by the new entry and
    // an end record at most; more means one old entry was copied twice.
    FUZZ_CHECK(files.files()["old.zip.updtmp"].size() <= old_archive.size() + 256);
    // The result must read back cleanly, new entry first.
    unzFile zip = unzOpen2("old.zip.updtmp", files.ZipFileFunctions());
    FUZZ_CHECK(zip != nullptr);
    FUZZ_CHECK(unzGoToFirstFile(zip) == UNZ_OK);
    char name[8] = {};
    unz_file_info info;
    FUZZ_CHECK(unzGetCurrentFileInfo(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) ==
               UNZ_OK);
    FUZZ_CHECK(std::strcmp(name, "n") == 0);
    int result;
    while ((result = unzGoToNextFile(zip)) == UNZ_OK) {
    }
    FUZZ_CHECK(result == UNZ_END_OF_LIST_OF_FILE);
    unzClose(zip);
  }
  return 0;
}
