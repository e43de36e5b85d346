// The install worker over arbitrary decoded containers, against an in-memory
// game folder and a dialog that answers Yes. Whatever the container holds, the
// worker must end exactly one way (success, or one End(2)), leave no archive
// stream open and no temporary behind, change a game file only by replacing
// it and delete one only as a removal, leave no folder it made that holds
// nothing after a failure, and never crash.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "install/install_worker.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/memory_file_system.h"
#include "tests/fuzz/seed_archive.h"
#include "tools/patchpack/writer/payload_writer.h"
#include "ui/text_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace patcher;
  patchpack::EnvelopeOptions options;
  options.level = 0;
  options.dictionary_size = 1u << 16;
  const std::vector<std::uint8_t> payload =
      patchpack::WriteEnvelope(std::vector<std::uint8_t>(data, data + size), options);

  MemoryFileSystem files(8u << 20);
  files.files()["curver.txt"] = "11\r\nonline";
  files.files()["a.zip"] = SeedArchive();
  files.MakeFolder("data");
  files.files()["data\\b.zip"] = SeedArchive();
  files.files()["keep.txt"] = "kept";
  const std::map<std::string, std::string> before = files.files();
  const std::set<std::string> folders_before = files.folders();

  YesDialog dialog;
  DialogFlags flags;
  InstallContext context{dialog,
                         flags,
                         files,
                         FuzzMessages(),
                         [&] {
                           return PayloadBytes{payload.data(), payload.size()};
                         },
                         LowerCaseCp1251};
  FUZZ_CHECK(InstallWorker(context) == 0);

  const bool finished = flags.finished.load(std::memory_order_acquire);
  FUZZ_CHECK(dialog.ends == (finished ? 0 : 1));
  FUZZ_CHECK(finished || dialog.end_code == 2);
  FUZZ_CHECK(dialog.errors <= 1);
  FUZZ_CHECK(files.open_zip_streams() == 0);
  FUZZ_CHECK(files.Leftovers().empty());
  // A game file changes only by a replace with a complete new file, and goes
  // only by a removal: nothing else the install does may cost one.
  for (const auto& [path, bytes] : files.files()) {
    // Whatever the commit set aside is gone once it ends, either way.
    FUZZ_CHECK(before.count(path) != 0 || path.size() < 7 ||
               path.compare(path.size() - 7, 7, ".updold") != 0);
  }
  if (!finished) {
    for (const std::string& folder : files.folders()) {
      if (folders_before.count(folder) != 0) continue;
      const auto inside = files.files().lower_bound(folder + "\\");
      FUZZ_CHECK(inside != files.files().end() &&
                 inside->first.compare(0, folder.size() + 1, folder + "\\") == 0);
    }
  }
  for (const auto& [path, bytes] : before) {
    const auto now = files.files().find(path);
    // A failed install takes back every replace it made: nothing changed.
    FUZZ_CHECK(finished || (now != files.files().end() && now->second == bytes));
    if (now == files.files().end()) {
      FUZZ_CHECK(files.removed().count(path) != 0);
    } else if (now->second != bytes) {
      FUZZ_CHECK(files.replaced().count(path) != 0);
    }
  }
  return 0;
}
