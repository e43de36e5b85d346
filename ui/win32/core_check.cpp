// A console program that links the portable core: it proves that the core
// compiles and links for Windows. It opens the payload given as its argument.
#include <cstdio>
#include <vector>

#include "payload/failure.h"
#include "payload/payload_envelope.h"

int main(int argc, char** argv) {
  if (argc < 2) return 0;
  std::FILE* file = std::fopen(argv[1], "rb");
  if (!file) return 2;
  std::vector<unsigned char> bytes;
  unsigned char chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(file);
  patcher::MessageTable messages;
  try {
    patcher::ContainerCursor cursor = patcher::OpenPayload(bytes.data(), bytes.size(), messages);
    std::printf("container of %u bytes\n", cursor.Length());
    return 0;
  } catch (...) {
    std::printf("payload rejected\n");
    return 1;
  }
}
