#pragma once

// Reading and replacing the resources of a Windows executable (PE32 or PE32+)
// without a compiler or Windows: patchpack wrap puts a payload into the
// patcher.exe stub this way.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/patchpack/wrap/pe_resource_tree.h"

namespace patchpack {

// One resource: its type, name and language, and its bytes.
struct PeResource {
  pe::ResourceName type;
  pe::ResourceName name;
  std::uint16_t language = 0;
  std::uint32_t code_page = 0;
  std::vector<std::uint8_t> bytes;
};

// Every resource of `exe`, in directory order. Throws std::runtime_error when
// `exe` is not a PE executable or its resource directory is malformed.
std::vector<PeResource> ListResources(const std::vector<std::uint8_t>& exe);

// `exe` with resource (type, name) holding exactly one language, `language`,
// with `bytes`; every other resource keeps its bytes. The resource section is
// rebuilt in place and the sections after it (only a base-relocation section
// may follow) move; the image size, the resource directory, the symbol-table
// pointer and the checksum follow, and a certificate is dropped (it no longer
// matches). Throws std::runtime_error with the reason when `exe` cannot be
// handled.
std::vector<std::uint8_t> ReplaceResource(const std::vector<std::uint8_t>& exe,
                                          const pe::ResourceName& type,
                                          const pe::ResourceName& name, std::uint16_t language,
                                          const std::vector<std::uint8_t>& bytes);

// The wrap target an executable is built for: "win32" (PE32, i386) or
// "win64" (PE32+, x86-64). Throws std::runtime_error for anything else.
std::string PeTargetName(const std::vector<std::uint8_t>& exe);

// A ready patcher.exe but for its payload's bytes: `stub_exe` with a
// "PATCHDATA" 101 resource (language-neutral) of `payload_size` bytes whose
// place is the layout's hole, and `version_resource` as its version
// resource, laid out as ReplaceResource lays out each. The checksum field
// at `checksum_offset` is for the writer to fill in once the payload's
// bytes have passed (PeChecksum).
struct WindowsProgramLayout {
  pe::SplitBytes program;
  std::size_t checksum_offset = 0;
};
WindowsProgramLayout LayOutWindowsProgram(const std::vector<std::uint8_t>& stub_exe,
                                          std::uint32_t payload_size,
                                          const std::vector<std::uint8_t>& version_resource);

// A ready patcher.exe: `stub_exe` with its "PATCHDATA" 101 resource holding
// `payload`, language-neutral.
std::vector<std::uint8_t> ReplacePayloadResource(const std::vector<std::uint8_t>& stub_exe,
                                                 const std::vector<std::uint8_t>& payload);

}  // namespace patchpack
