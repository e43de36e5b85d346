/*
 * Builds test executables byte by byte, reads files and sections back, and checks finished images
 * against layout rules. A synthetic test usually goes from SampleTree through BuildSyntheticExe to
 * the writer under test, then to ExpectConsistentLayout and a comparison of the listed resources.
 * The builder writes headers at fixed offsets, while the checks go through ParseImage, so a parser
 * that misplaces a field shows up as a mismatch. Tests on real builds take their bytes through
 * PATCHER_READ_BUILT_OR_SKIP instead. Lookups return pointers into the image or list passed in,
 * which must outlive them.
 */
#pragma once

// Shared by the PE tests: files of the Windows build trees, a small synthetic
// executable, and the layout rules every image the writer makes must obey.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/patchpack/wrap/pe_bytes.h"
#include "tools/patchpack/wrap/pe_image.h"
#include "tools/patchpack/wrap/pe_resource_tree.h"
#include "tools/patchpack/wrap/pe_resources.h"

namespace patchpack::pe::testing {

inline std::string SourcePath(const std::string& relative) {
  return std::string(PATCHER_SOURCE_DIR) + "/" + relative;
}

// Returns false when the file cannot be opened and then leaves the output untouched; an empty file
// gives true and no bytes.
inline bool ReadFileBytes(const std::string& path, Bytes* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The Windows build trees whose patcher.exe the tests read.
inline const char* const kWindowsPresets[] = {"win32", "win64"};

// The build tree of a Windows preset: build/<preset>, or the folder named by
// PATCHER_WIN32_BUILD / PATCHER_WIN64_BUILD when set.
inline std::string BuildTree(const std::string& preset) {
  // For "win32" this gives PATCHER_win32_BUILD, which the loop turns into PATCHER_WIN32_BUILD. The
  // cast to unsigned char is needed because toupper is undefined for negative values.
  std::string variable = "PATCHER_" + preset + "_BUILD";
  for (char& c : variable) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (const char* folder = std::getenv(variable.c_str())) return folder;
  return SourcePath("build/" + preset);
}

// Reads <build tree>/patcher.exe; false when that tree has not been built.
inline bool ReadBuiltPatcher(const std::string& preset, Bytes* exe) {
  return ReadFileBytes(BuildTree(preset) + "/patcher.exe", exe);
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: used in
// SetUp, it ends SetUp and the test body does not run. The preset argument is evaluated more than
// once.
#define PATCHER_READ_BUILT_OR_SKIP(preset, exe)                                            \
  do {                                                                                     \
    if (!::patchpack::pe::testing::ReadBuiltPatcher(preset, &(exe))) {                     \
      GTEST_SKIP() << ::patchpack::pe::testing::BuildTree(preset)                          \
                   << "/patcher.exe is not built; run scripts/build.sh linux " << (preset) \
                   << " (scripts/test-all.sh builds it before the tests)";                 \
    }                                                                                      \
  } while (0)

inline std::uint16_t Machine(const Bytes& exe, const Image& image) {
  return ReadU16(exe, image.coff_header_offset, "machine");
}

// Returns the first section of that name, or null. The pointer refers to image.sections, so it
// must not be used after the image is gone.
inline const Section* FindSection(const Image& image, const std::string& name) {
  for (const Section& section : image.sections) {
    if (section.name == name) return &section;
  }
  return nullptr;
}

// Copies the raw data with its alignment padding, not just the virtual size. The section's raw
// range must lie inside the file.
inline Bytes SectionData(const Bytes& exe, const Section& section) {
  return Bytes(exe.begin() + section.raw_pointer,
               exe.begin() + section.raw_pointer + section.raw_size);
}

// What the loader requires of the section layout and what the writer keeps
// consistent: contiguous, aligned sections, the image size, the resource
// directory covering its section, and a correct checksum.
inline void ExpectConsistentLayout(const Bytes& exe) {
  const Image image = ParseImage(exe);
  // A fatal failure here returns from this helper only; the calling test goes on.
  ASSERT_FALSE(image.sections.empty());
  std::size_t previous_end = 0;
  for (std::size_t i = 0; i < image.sections.size(); ++i) {
    const Section& section = image.sections[i];
    SCOPED_TRACE(section.name);
    EXPECT_EQ(section.virtual_address % image.section_alignment, 0u);
    if (i > 0) {
      const Section& before = image.sections[i - 1];
      // A virtual size of zero means that the raw size counts as the mapped size.
      const std::uint32_t mapped = before.virtual_size ? before.virtual_size : before.raw_size;
      // Sections must follow each other without a gap: .text at 0x1000 with 0x300 bytes puts the
      // next one at 0x2000. The sum is done in 64 bits so that it cannot wrap.
      EXPECT_EQ(section.virtual_address,
                AlignUp(std::uint64_t{before.virtual_address} + mapped, image.section_alignment));
    }
    // A section without raw data takes no room in the file, so its pointer is not checked and
    // previous_end stays as it was.
    if (section.raw_size != 0) {
      EXPECT_EQ(section.raw_pointer % image.file_alignment, 0u);
      EXPECT_EQ(section.raw_size % image.file_alignment, 0u);
      EXPECT_GE(section.raw_pointer, previous_end);
      EXPECT_LE(std::size_t{section.raw_pointer} + section.raw_size, exe.size());
      previous_end = std::size_t{section.raw_pointer} + section.raw_size;
    }
  }
  const Section& last = image.sections.back();
  EXPECT_EQ(ReadU32(exe, image.SizeOfImageOffset(), "size of image"),
            AlignUp(std::uint64_t{last.virtual_address} +
                        (last.virtual_size ? last.virtual_size : last.raw_size),
                    image.section_alignment));
  const DataDirectory resources = image.Directory(exe, kResourceDirectory);
  const Section* rsrc = image.SectionAt(resources.rva);
  ASSERT_NE(rsrc, nullptr);
  EXPECT_EQ(resources.rva, rsrc->virtual_address);
  // The directory covers the unpadded size of the section, not its raw size.
  EXPECT_EQ(resources.size, rsrc->virtual_size);
  // The offset is passed so that the checksum field does not count towards its own sum; otherwise
  // the stored value would change the result.
  EXPECT_EQ(ReadU32(exe, image.CheckSumOffset(), "checksum"),
            ComputeChecksum(exe, image.CheckSumOffset()));
}

// A resource as a comparable tuple of what identifies it and what it holds.
struct ResourceKey {
  bool type_is_id;
  std::uint16_t type_id;
  std::u16string type_text;
  bool name_is_id;
  std::uint16_t name_id;
  std::u16string name_text;
  std::uint16_t language;
  // Compares the id and the text whatever the two flags say. Contents and code page are not part
  // of the key, so tests compare them separately.
  bool operator==(const ResourceKey& o) const {
    return type_is_id == o.type_is_id && type_id == o.type_id && type_text == o.type_text &&
           name_is_id == o.name_is_id && name_id == o.name_id && name_text == o.name_text &&
           language == o.language;
  }
};

inline ResourceKey KeyOf(const PeResource& r) {
  return ResourceKey{r.type.is_id, r.type.id,   r.type.text, r.name.is_id,
                     r.name.id,    r.name.text, r.language};
}

// Ignores the language, so it matches the payload in each language it is stored in.
inline bool IsPayload(const PeResource& r) {
  return !r.type.is_id && r.type.text == u"PATCHDATA" && r.name.is_id && r.name.id == 101;
}

// Returns the first match in list order, whatever its language, or null. The pointer is valid only
// as long as the vector is unchanged.
inline const PeResource* FindResource(const std::vector<PeResource>& resources,
                                      const ResourceName& type, const ResourceName& name) {
  for (const PeResource& r : resources) {
    if (r.type == type && r.name == name) return &r;
  }
  return nullptr;
}

// --- A synthetic executable -------------------------------------------------

struct SyntheticOptions {
  bool pe32_plus = false;
  bool with_relocations = true;
  Bytes overlay;                    // appended after the last section
  bool overlay_is_symbols = false;  // point the COFF symbol table at it
  // Points the certificate directory at the overlay. With neither flag set, the overlay is just
  // trailing bytes that no header mentions.
  bool overlay_is_certificate = false;
  std::string after_resources;  // name of an extra section after .rsrc, if any
};

constexpr std::uint32_t kSyntheticSectionAlignment = 0x1000;
constexpr std::uint32_t kSyntheticFileAlignment = 0x200;

// A small, well-formed image: .text, .rsrc with `tree`, and optionally .reloc
// (one block for the .text page) and an overlay.
inline Bytes BuildSyntheticExe(const ResourceTree& tree, const SyntheticOptions& options = {}) {
  const bool plus = options.pe32_plus;
  // The fixed part is 96 bytes for PE32 and 112 for PE32+, followed by 16 directories of 8 bytes:
  // 96 + 128 = 224 and 112 + 128 = 240.
  const std::uint16_t optional_size = plus ? 240 : 224;
  struct Part {
    std::string name;
    Bytes data;
    std::uint32_t characteristics;
  };
  std::vector<Part> parts;
  parts.push_back({".text", Bytes(0x300, 0xCC), 0x60000020});
  // Data entries hold image addresses, so the tree must be told where .rsrc will be mapped. 0x2000
  // is right only while .text comes first and fits in one page; a larger .text needs a new value
  // here.
  Bytes rsrc = SerializeResourceTree(tree, 0x2000);
  parts.push_back({".rsrc", rsrc, 0x40000040});
  if (!options.after_resources.empty()) {
    parts.push_back({options.after_resources, Bytes(0x40, 0x11), 0xC0000040});
  }
  if (options.with_relocations) {
    Bytes reloc;
    AppendU32(reloc, 0x1000);  // page
    AppendU32(reloc, 12);      // block size
    // The top four bits are the relocation type, 10 for a 64-bit address and 3 for a 32-bit one;
    // the rest is offset 0x10 in the page. The zero entry after it pads the block to 8 + 2 + 2 =
    // 12 bytes.
    AppendU16(reloc, plus ? 0xA010 : 0x3010);
    AppendU16(reloc, 0);
    parts.push_back({".reloc", reloc, 0x42000040});
  }

  // Room for all headers: with PE32+ and four sections the table ends at 0x58 + 240 + 4 * 40 =
  // 0x1E8. It must stay a multiple of the file alignment, since the first section's data starts
  // here.
  const std::uint32_t headers = 0x400;
  Bytes exe(headers, 0);
  exe[0] = 'M';
  exe[1] = 'Z';
  WriteU32(exe, 0x3C, 0x40);
  exe[0x40] = 'P';
  exe[0x41] = 'E';
  const std::size_t coff = 0x44;
  WriteU16(exe, coff, plus ? 0x8664 : 0x014C);
  WriteU16(exe, coff + 2, static_cast<std::uint16_t>(parts.size()));
  WriteU16(exe, coff + 16, optional_size);
  WriteU16(exe, coff + 18, plus ? 0x0022 : 0x0102);
  const std::size_t opt = coff + 20;
  WriteU16(exe, opt, plus ? 0x20B : 0x10B);
  WriteU32(exe, opt + 32, kSyntheticSectionAlignment);
  WriteU32(exe, opt + 36, kSyntheticFileAlignment);
  WriteU32(exe, opt + 60, headers);
  WriteU16(exe, opt + 68, 2);  // GUI
  // The directory count sits 16 bytes later in PE32+ because of its wider fields; the directories
  // follow it directly.
  const std::size_t count_at = opt + (plus ? 108 : 92);
  WriteU32(exe, count_at, 16);
  const std::size_t directories = count_at + 4;
  const std::size_t table = opt + optional_size;

  std::uint32_t address = 0x1000;
  std::uint32_t initialized = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& part = parts[i];
    const std::size_t h = table + 40 * i;
    // Names shorter than eight characters keep the zero bytes already in the header as padding.
    for (std::size_t c = 0; c < part.name.size() && c < 8; ++c) exe[h + c] = part.name[c];
    const std::uint32_t raw_size = AlignUp(part.data.size(), kSyntheticFileAlignment);
    WriteU32(exe, h + 8, static_cast<std::uint32_t>(part.data.size()));
    WriteU32(exe, h + 12, address);
    WriteU32(exe, h + 16, raw_size);
    // The data is appended at the end of this pass, so the current file size is where it will
    // start: 0x400 for .text, then 0x800 for .rsrc.
    WriteU32(exe, h + 20, static_cast<std::uint32_t>(exe.size()));
    WriteU32(exe, h + 36, part.characteristics);
    // Flag 0x40 marks initialised data. The code section lacks it and is left out of the total.
    if (part.characteristics & 0x40) initialized += raw_size;
    if (part.name == ".rsrc") {
      WriteU32(exe, directories + 8 * kResourceDirectory, address);
      WriteU32(exe, directories + 8 * kResourceDirectory + 4,
               static_cast<std::uint32_t>(part.data.size()));
    }
    if (part.name == ".reloc") {
      WriteU32(exe, directories + 8 * kBaseRelocationDirectory, address);
      WriteU32(exe, directories + 8 * kBaseRelocationDirectory + 4,
               static_cast<std::uint32_t>(part.data.size()));
    }
    exe.insert(exe.end(), part.data.begin(), part.data.end());
    exe.resize(exe.size() + (raw_size - part.data.size()));
    address = AlignUp(std::uint64_t{address} + part.data.size(), kSyntheticSectionAlignment);
  }
  WriteU32(exe, opt + 8, initialized);
  // After the loop, address is the aligned end of the last section, which is the image size.
  WriteU32(exe, opt + 56, address);
  if (!options.overlay.empty()) {
    // Must run before the overlay is appended, while the file size is still the overlay's start.
    if (options.overlay_is_symbols) WriteU32(exe, coff + 8, static_cast<std::uint32_t>(exe.size()));
    if (options.overlay_is_certificate) {
      // Unlike the other directories, this one holds a file offset and not an image address.
      WriteU32(exe, directories + 8 * kCertificateDirectory,
               static_cast<std::uint32_t>(exe.size()));
      WriteU32(exe, directories + 8 * kCertificateDirectory + 4,
               static_cast<std::uint32_t>(options.overlay.size()));
    }
    exe.insert(exe.end(), options.overlay.begin(), options.overlay.end());
  }
  // Comes last because the sum covers the whole file, overlay included; a later write would make
  // it stale.
  WriteU32(exe, opt + 64, ComputeChecksum(exe, opt + 64));
  return exe;
}

// Repeatable filler: the same size and seed give the same bytes, so tests can build the expected
// contents again instead of keeping a copy. It takes bits 16 to 23 of the state because the lowest
// bits of such a generator repeat quickly. With seed 0 the state goes from 1 to 1103527590, and
// the first byte is 0xC6.
inline Bytes Filled(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::uint8_t& b : bytes) {
    state = state * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(state >> 16);
  }
  return bytes;
}

// A tree shaped like the patcher's: a named type, integer types, languages.
inline ResourceTree SampleTree() {
  ResourceTree tree;
  SetResource(tree, ResourceName::Text(u"LOCAL"), ResourceName::Id(103), 1049, Filled(37, 1));
  SetResource(tree, ResourceName::Id(5), ResourceName::Id(101), 1049, Filled(146, 2));
  // Set before type 10 on purpose of order: readers must still list 10 ahead of 24.
  SetResource(tree, ResourceName::Id(24), ResourceName::Id(1), 1033, Filled(381, 3));
  SetResource(tree, ResourceName::Id(10), ResourceName::Text(u"NAMED"), 0, Filled(5, 4));
  return tree;
}

}  // namespace patchpack::pe::testing
