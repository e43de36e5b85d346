// The fast archive rebuild against the reference done wholly through minizip,
// over arbitrary old-archive bytes: both must end in the same failure kind,
// and where they succeed they must write the same temporary archive. The
// fast rebuild runs both through the file functions and through the file
// system's own files (here the same memory); neither may touch the old
// archive or leave a stream open.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "install/archive_rebuild.h"
#include "install/archive_rebuild_library.h"
#include "payload/failure.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/memory_file_system.h"
#include "ui/text_encoding.h"

namespace {

// One archive record after its path: new entries "n" holding "hello" and an
// empty "e", then the excluded names "b.txt" and "second.txt".
const std::uint8_t kRecord[] = {'n', 0,   5,   0,   0,   0,   'h', 'e', 'l', 'l', 'o', 'e',
                                0,   0,   0,   0,   0,   0,   'b', '.', 't', 'x', 't', 0,
                                's', 'e', 'c', 'o', 'n', 'd', '.', 't', 'x', 't', 0,   0};

enum class Kind { kSuccess, kWriteError, kOtherMessage, kUnknown, kQuietAbort };

enum class Way { kLibrary, kFastFileFunctions, kFastFileSystem };

struct Result {
  Kind kind = Kind::kUnknown;
  std::string temp;
};

Result Rebuild(Way way, const std::string& old_archive) {
  using namespace patcher;
  MemoryFileSystem files(8u << 20);
  files.files()["old.zip"] = old_archive;
  auto block = std::make_unique<std::uint8_t[]>(sizeof kRecord);
  std::memcpy(block.get(), kRecord, sizeof kRecord);
  ContainerCursor cursor(std::move(block), sizeof kRecord, sizeof kRecord);
  DialogFlags flags;
  ArchiveRebuildEnv env{flags, files.ZipFileFunctions(), LowerCaseCp1251, FuzzMessages()};
  if (way == Way::kFastFileSystem) env.files = &files;
  Result result;
  try {
    if (way == Way::kLibrary) {
      RebuildArchiveWithLibrary("old.zip", cursor, env);
    } else {
      RebuildArchive("old.zip", cursor, env);
    }
    result.kind = Kind::kSuccess;
    FUZZ_CHECK(cursor.Position() == cursor.Length());
    result.temp = files.files()["old.zip.updtmp"];
  } catch (const MessageFailure& failure) {
    result.kind = std::u16string(failure.text) == FuzzMessages().Text(MsgWriteError)
                      ? Kind::kWriteError
                      : Kind::kOtherMessage;
  } catch (const UnknownFailure&) {
    result.kind = Kind::kUnknown;
  } catch (const QuietAbort&) {
    result.kind = Kind::kQuietAbort;
  }
  FUZZ_CHECK(files.open_zip_streams() == 0);
  FUZZ_CHECK(files.files()["old.zip"] == old_archive);
  return result;
}

// Where the fast rebuild is deliberately stricter: an old entry whose
// uncompressed size reads as 0xFFFFFFFF cannot be recorded without 64-bit
// fields. Debian's minizip (the Linux reference) writes it all the same,
// with a 64-bit central header (version 45) and no sizes in the local
// header, a broken archive; the fast rebuild refuses it as a write error,
// as the minizip of the Windows programs does.
bool ReferenceResortedTo64Bits(const Result& reference) {
  return reference.kind == Kind::kSuccess &&
         reference.temp.find(std::string("PK\x01\x02\x2d\x00", 6)) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string old_archive(reinterpret_cast<const char*>(data), size);
  const Result reference = Rebuild(Way::kLibrary, old_archive);
  for (Way way : {Way::kFastFileFunctions, Way::kFastFileSystem}) {
    const Result fast = Rebuild(way, old_archive);
    if (fast.kind == Kind::kWriteError && ReferenceResortedTo64Bits(reference)) continue;
    FUZZ_CHECK(fast.kind == reference.kind);
    FUZZ_CHECK(fast.temp == reference.temp);
  }
  return 0;
}
