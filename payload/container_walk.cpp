#include "payload/container_walk.h"

#include "payload/container_scanner.h"

namespace patcher {

namespace {

// Skips strings each followed by a count and that many bytes, up to the
// list's empty terminator: the whole files, or one archive's new entries.
bool SkipSizedRecords(ContainerScanner& scanner) {
  for (;;) {
    bool empty = false;
    if (!scanner.SkipString(&empty)) return false;
    if (empty) return true;
    std::uint32_t count = 0;
    const std::uint8_t* bytes = nullptr;
    if (!scanner.ReadUInt32(&count) || !scanner.TakeBytes(count, &bytes)) return false;
  }
}

}  // namespace

bool ContainerIsWellFormed(const std::uint8_t* data, std::size_t readable, std::size_t length) {
  if (readable != length) return false;
  ContainerScanner scanner(data, readable);
  std::uint32_t version = 0;
  if (!scanner.ReadUInt32(&version) || !SkipSizedRecords(scanner)) return false;
  for (;;) {
    bool empty = false;
    if (!scanner.SkipString(&empty)) return false;
    if (empty) break;
    if (!SkipSizedRecords(scanner) || !scanner.SkipNames()) return false;
  }
  return scanner.SkipNames() && scanner.position() == length;
}

}  // namespace patcher
