#pragma once

// From a manifest to the patch it describes: names checked and converted to
// the container's form, targets checked against each other, source files
// checked, sizes checked against the format's 32-bit limits.

#include <filesystem>
#include <string>

#include "tools/patchpack/authoring/diagnostics.h"
#include "tools/patchpack/authoring/manifest.h"
#include "tools/patchpack/writer/payload_writer.h"

namespace patchpack {

// A manifest read and parsed, before its sources are looked at.
struct ParsedManifest {
  Manifest manifest;
  std::filesystem::path base_folder;  // where its sources are looked for
  std::string file_name;              // as given, for messages
  bool read = false;                  // false when the file could not be read
};

// Reads and parses the manifest file; a missing or unreadable one is an error.
ParsedManifest ParseManifestFile(const std::filesystem::path& manifest_path,
                                 Diagnostics& diagnostics);

// The host path of a source file as the manifest names it, relative to its
// folder.
std::filesystem::path ManifestSourcePath(const std::filesystem::path& base_folder,
                                         const std::string& text);

// Resolves a parsed manifest and orders the diagnostics by line.
PatchContents ResolveParsedManifest(const ParsedManifest& parsed, Diagnostics& diagnostics);

// Reads, parses and resolves the manifest file. Problems are reported as
// "MANIFEST:LINE: reason", with MANIFEST as given; the contents are complete
// only when `diagnostics` holds no error.
PatchContents LoadManifest(const std::filesystem::path& manifest_path, Diagnostics& diagnostics);

// Resolves a parsed manifest whose source paths are relative to `base_folder`.
// Source files are checked readable only when nothing else is wrong; their
// bytes are read when the payload is written. A record with `delta
// OLD_SOURCE` gets OLD_SOURCE as its base; its delta is made later
// (delta_making.h).
PatchContents ResolveManifest(const Manifest& manifest, const std::filesystem::path& base_folder,
                              const std::string& file_name, Diagnostics& diagnostics);

}  // namespace patchpack
