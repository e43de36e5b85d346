// make-delta-game OUTDIR [modded] [lanes] [lzma] | OUTDIR big MIB: writes
// OUTDIR/game, a game folder whose gf.exe and an entry of a stored and of a
// deflated archive a patch makes by delta records, and OUTDIR/delta.payload,
// that patch; OUTDIR/new-gf.exe is the file the patch makes. With "modded"
// the game's gf.exe is not the one the delta was made from (one byte
// differs), so the install must fail. With "lanes" the records carry lane
// digests (5 lanes of 64 KiB blocks). With "lzma" every record's stream is
// LZMA data on the base, gf.exe's with the x86 filter. With "big" the game is its markers
// and data/movies.zip, one stored entry of MIB MiB of zeros (a hole in a
// sparse file), and the patch a delta that writes "patched!" over its
// start, with lane digests as the authoring tool writes for large records. The
// end-to-end cases wrap the payload for the Windows programs.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "payload/lane_digests.h"
#include "tests/support/delta_container.h"
#include "tests/support/delta_game.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_payload.h"
#include "tests/support/zero_entry_delta.h"

int main(int argc, char** argv) {
  const bool big = argc == 4 && std::string(argv[2]) == "big";
  bool modded = false, lanes = false, lzma = false;
  for (int i = 2; !big && i < argc; ++i) {
    modded = modded || std::string(argv[i]) == "modded";
    lanes = lanes || std::string(argv[i]) == "lanes";
    lzma = lzma || std::string(argv[i]) == "lzma";
  }
  if (argc < 2 || (!big && argc - 2 != int{modded} + int{lanes} + int{lzma})) {
    std::fprintf(stderr,
                 "usage: make-delta-game OUTDIR [modded] [lanes] [lzma] | OUTDIR big MIB\n");
    return 2;
  }
  try {
    using namespace patcher::testing;
    const std::string out = argv[1];
    if (big) {
      const std::uint64_t size = std::stoull(argv[3]) << 20;
      WriteHostFile(out + "/game/gf.exe", "MZ the game");
      WriteHostFile(out + "/game/data/game.ini", "[game]\r\n");
      WriteHostFile(out + "/game/curver.txt", "11\r\nonline");
      WriteZeroEntryArchive(out + "/game/data/movies.zip", "video/intro.bik", size, false);
      BodiesContainer container;
      container.version = 12;
      container.archives = {
          {"data\\movies.zip",
           {{"video/intro.bik", ZeroEntryDeltaBody(size, "patched!", patcher::kDefaultDeltaLanes)}},
           {}}};
      const std::vector<std::uint8_t> payload = MakePayload(BuildBodiesContainer(container));
      WriteHostFile(out + "/delta.payload", std::string(payload.begin(), payload.end()));
      return 0;
    }
    DeltaGame game(1, lanes ? 5 : 0);
    if (lzma) {
      const unsigned count = lanes ? 5 : 0;
      game.exe_body = LzmaDeltaBody(game.exe, game.new_exe, 1, count);  // the x86 filter
      game.texture_body = LzmaDeltaBody(game.texture, game.new_texture, 0, count);
      game.model_body = LzmaDeltaBody(game.model, game.new_model, 0, count);
    }
    game.Write(out + "/game");
    if (modded) {
      std::string modded = game.exe;
      modded[modded.size() / 2] = static_cast<char>(modded[modded.size() / 2] ^ 1);
      WriteHostFile(out + "/game/gf.exe", modded);
    }
    const std::vector<std::uint8_t> payload = MakePayload(BuildBodiesContainer(game.Container()));
    WriteHostFile(out + "/delta.payload", std::string(payload.begin(), payload.end()));
    WriteHostFile(out + "/new-gf.exe", game.new_exe);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make-delta-game: %s\n", error.what());
    return 1;
  }
  return 0;
}
