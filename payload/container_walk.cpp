/*
 * Walks a decoded container from its version number through the whole files and the archives, once
 * to judge its structure and once to collect its target paths. Both walks use a ContainerScanner
 * of their own, so no cursor moves.
 */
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
  // The removals are the last list, so a container with even one byte after their terminator is
  // refused.
  return scanner.SkipNames() && scanner.position() == length;
}

std::vector<std::string> ContainerTargets(const std::uint8_t* data, std::size_t size) {
  ContainerScanner scanner(data, size);
  std::vector<std::string> targets;
  std::uint32_t version = 0;
  if (!scanner.ReadUInt32(&version)) return targets;
  // The read that finds the empty path also consumes it, so the next loop starts at the first
  // archive.
  for (std::string path; scanner.ReadString(&path) && !path.empty();) {
    if (!scanner.SkipRecordBody()) return targets;
    targets.push_back(path);
  }
  for (std::string path; scanner.ReadString(&path) && !path.empty();) {
    targets.push_back(path);
    if (!scanner.SkipSizedRecords() || !scanner.SkipNames()) return targets;
  }
  return targets;
}

}  // namespace patcher
