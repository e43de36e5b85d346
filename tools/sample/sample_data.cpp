/*
 * Builds the game folder and its patch as in-memory values, with GameBytes supplying the bulky
 * contents from seeds and no state kept between calls. The game's paths stay UTF-8 with '/', while
 * the patch's Cyrillic names go through Cp1251, so a file named in both can be spelled differently
 * in each.
 */
#include "tools/sample/sample_data.h"

#include <cstdint>

#include "ui/text_encoding.h"

namespace sample {

namespace {

std::string Cp1251(const std::string& utf8) { return patcher::Utf8ToCp1251(utf8); }

}  // namespace

std::string GameBytes(unsigned seed, std::size_t length) {
  static const char kWords[][8] = {"marsh", "reed", "fen", "glim", "moss", "peat", "mire", "bog"};
  // A state of zero would stay zero through all three shifts; the constant keeps seed 0 from
  // starting there. The product wraps modulo 2^32.
  std::uint32_t state = 2463534242u ^ (seed * 2654435761u);
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  std::string bytes;
  while (bytes.size() < length) {
    const std::uint32_t r = next();
    // Bits 0-1 choose the branch and bits 4-6 the word: r = 53 gives 53 % 4 = 1, then 53 >> 4 = 3,
    // which appends "glim ".
    if (r % 4 == 0) {
      bytes.push_back(static_cast<char>(r >> 8));  // noise
    } else {
      bytes += kWords[(r >> 4) % 8];
      bytes.push_back(' ');
    }
  }
  // The last word can overshoot by up to five bytes ("marsh" and its space with one byte to go),
  // so the tail is cut.
  bytes.resize(length);
  return bytes;
}

SampleGame SampleGameBefore() {
  SampleGame game;
  game.files = {
      {"gf.exe", "MZ" + GameBytes(1, 6000)},
      {"data/game.ini", "[game]\r\nlanguage=ru\r\nedition=online\r\n"},
      {"curver.txt", "11\r\nonline"},
      {"readme.txt", "Glimmerfen 1.11\r\n"},
      {"Справка.txt", Cp1251("Справка к версии 11\r\n")},
      {"old_launcher.dll", "MZ" + GameBytes(2, 3000)},
      {"data/legacy.cfg", "legacy=1\r\n"},
  };
  game.archives = {
      {"data/textures.zip",
       {
           {"textures/grass.dds", GameBytes(10, 5000), false},
           {"Textures/ROCK.DDS", GameBytes(11, 7000), true},
           {"textures/old.dds", GameBytes(12, 4000), true},
           {"textures/sky.dds", GameBytes(13, 3000), false},
       }},
      {"data/sounds.zip",
       {
           {"sounds/wind.wav", GameBytes(20, 9000), true},
           {"sounds/drip.wav", GameBytes(21, 2000), false},
       }},
  };
  return game;
}

patchpack::PatchContents SamplePatch() {
  patchpack::PatchContents patch;
  patch.version = 12;
  patch.files = {
      {"readme.txt", "Glimmerfen 1.12\r\nNew: snow, rain and the northern border map.\r\n"},
      {Cp1251("Справка.txt"), Cp1251("Справка к версии 12\r\n")},
      {Cp1251("data\\maps\\north\\рубеж.map"), GameBytes(30, 8000)},
  };
  patch.archives = {
      {"data\\textures.zip",
       {{"textures/grass.dds", GameBytes(40, 5000)}, {"textures/snow.dds", GameBytes(41, 6000)}},
       {"textures/old.dds"}},
      {"data\\sounds.zip", {{"sounds/rain.wav", GameBytes(42, 7000)}}, {}},
  };
  patch.removals = {"old_launcher.dll", "data\\legacy.cfg"};
  return patch;
}

}  // namespace sample
