// make-delta-game OUTDIR [modded]: writes OUTDIR/game, a game folder whose
// gf.exe and an entry of a stored and of a deflated archive a patch makes by
// delta records, and OUTDIR/delta.payload, that patch; OUTDIR/new-gf.exe is
// the file the patch makes. With "modded" the game's gf.exe is not the one
// the delta was made from (one byte differs), so the install must fail.
// The end-to-end cases wrap the payload for the Windows programs.
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/delta_container.h"
#include "tests/support/delta_game.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_payload.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::string(argv[2]) != "modded")) {
    std::fprintf(stderr, "usage: make-delta-game OUTDIR [modded]\n");
    return 2;
  }
  try {
    using namespace patcher::testing;
    const std::string out = argv[1];
    const DeltaGame game(1);
    game.Write(out + "/game");
    if (argc == 3) {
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
