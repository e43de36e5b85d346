#include "ui/console/dos_devices.h"

namespace patcher {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string WithSlashes(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

bool HasDriveLetter(const std::string& path) {
  return path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == ':';
}

// Only backslashes make a share: "//x" is a host path.
bool IsSharePath(const std::string& path) {
  return path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
}

}  // namespace

bool IsDrivePath(const std::string& path) { return HasDriveLetter(path) || IsSharePath(path); }

std::optional<std::string> MapWindowsPath(const std::string& wine_prefix, const std::string& path) {
  if (HasDriveLetter(path)) {
    if (wine_prefix.empty()) return std::nullopt;
    const char letter = static_cast<char>(path[0] | 0x20);
    std::string rest = WithSlashes(path.substr(2));
    // "C:Games" is relative to the drive's current folder, which a console
    // run has none of; the drive's root stands in.
    if (!rest.empty() && rest[0] != '/') rest.insert(0, "/");
    return wine_prefix + "/dosdevices/" + letter + ":" + rest;
  }
  if (IsSharePath(path)) {
    if (wine_prefix.empty()) return std::nullopt;
    return wine_prefix + "/dosdevices/unc/" + WithSlashes(path.substr(2));
  }
  if (!path.empty() && IsSeparator(path[0])) return std::nullopt;
  return WithSlashes(path);
}

}  // namespace patcher
