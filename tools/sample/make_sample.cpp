// make-sample: writes the built-in sample.
//
//   make-sample OUTDIR               OUTDIR/game/ (version 11) and OUTDIR/sample.payload
//   make-sample --payload-only FILE  just the payload
//
// OUTDIR/game/ is made anew each time.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "tools/sample/sample_data.h"
#include "tools/sample/sample_writer.h"

namespace {

constexpr char kUsage[] =
    "usage: make-sample OUTDIR\n"
    "       make-sample --payload-only FILE\n"
    "\n"
    "Writes the sample game folder OUTDIR/game/ at version 11 and the sample\n"
    "patch OUTDIR/sample.payload that brings it to version 12.\n";

}  // namespace

// Returns 0 on success or help, 1 when the writing throws and 2 for arguments it cannot use.
int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  try {
    if (argc == 3 && std::strcmp(argv[1], "--payload-only") == 0) {
      sample::WriteSamplePayload(sample::SamplePatch(), argv[2]);
      return 0;
    }
    // The count is tested first, so argv[1] is read only when it exists. A leading dash is
    // refused, so a mistyped option, or --payload-only without its FILE, does not become a folder
    // name.
    if (argc != 2 || argv[1][0] == '-') {
      std::fputs(kUsage, stderr);
      return 2;
    }
    const std::filesystem::path out(argv[1]);
    const std::filesystem::path game = out / "game";
    // Deletes the folder with all it holds, while the rest of OUTDIR stays; a folder that does not
    // exist yet is no error.
    std::filesystem::remove_all(game);
    sample::WriteSampleGame(sample::SampleGameBefore(), game.string());
    sample::WriteSamplePayload(sample::SamplePatch(), (out / "sample.payload").string());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make-sample: %s\n", error.what());
    return 1;
  }
  return 0;
}
