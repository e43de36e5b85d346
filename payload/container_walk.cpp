#include "payload/container_walk.h"

#include "payload/container_scanner.h"

namespace patcher {

bool ContainerIsWellFormed(const std::uint8_t* data, std::size_t readable, std::size_t length) {
  if (readable != length) return false;
  ContainerScanner scanner(data, readable);
  std::uint32_t version = 0;
  if (!scanner.ReadUInt32(&version) || !scanner.SkipSizedRecords()) return false;
  for (;;) {
    bool empty = false;
    if (!scanner.SkipString(&empty)) return false;
    if (empty) break;
    if (!scanner.SkipSizedRecords() || !scanner.SkipNames()) return false;
  }
  return scanner.SkipNames() && scanner.position() == length;
}

}  // namespace patcher
