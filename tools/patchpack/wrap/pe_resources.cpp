#include "tools/patchpack/wrap/pe_resources.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "tools/patchpack/wrap/pe_image.h"
#include "tools/patchpack/wrap/version_resource.h"

namespace patchpack {

namespace {

using pe::Bytes;
using pe::SplitBytes;

// Whether a section after the resource section may move: only the base
// relocations, whose blocks name pages of other sections and nothing inside
// their own.
bool IsMovable(const pe::Section& section, const pe::DataDirectory& relocations) {
  return section.name == ".reloc" && relocations.rva >= section.virtual_address &&
         relocations.rva - section.virtual_address < std::max(section.virtual_size, 1u);
}

// The index of the section the resources start; throws when there are none
// or they start inside a section.
std::size_t ResourceSectionIndex(const Bytes& exe, const pe::Image& image) {
  const pe::DataDirectory resources = image.Directory(exe, pe::kResourceDirectory);
  if (resources.rva == 0) throw std::runtime_error("unsupported executable: it has no resources");
  for (std::size_t i = 0; i < image.sections.size(); ++i) {
    if (image.sections[i].virtual_address == resources.rva) return i;
  }
  throw std::runtime_error("unsupported executable: the resources do not start a section");
}

// How much address space a section takes before the next one may start.
std::uint32_t MappedSize(const pe::Section& section) {
  return section.virtual_size != 0 ? section.virtual_size : section.raw_size;
}

// The end of the file's section data: what lies after it is an overlay (a
// symbol table, a certificate, appended data).
std::size_t EndOfSectionData(const pe::Image& image) {
  std::size_t end = 0;
  for (const pe::Section& section : image.sections) {
    if (section.raw_size != 0) {
      end = std::max(end, std::size_t{section.raw_pointer} + section.raw_size);
    }
  }
  return end;
}

}  // namespace

std::vector<PeResource> ListResources(const std::vector<std::uint8_t>& exe) {
  const pe::Image image = pe::ParseImage(exe);
  const pe::ResourceTree tree = pe::ParseResourceTree(exe, image);
  std::vector<PeResource> resources;
  for (const pe::TypeNode& type : tree.types) {
    for (const pe::NameNode& name : type.names) {
      for (const pe::LanguageNode& leaf : name.languages) {
        resources.push_back(
            PeResource{type.type, name.name, leaf.language, leaf.code_page, leaf.bytes});
      }
    }
  }
  return resources;
}

namespace {

// `exe` with its resource section rebuilt from `tree`: the sections after it
// (only a base-relocation section may follow) move; the image size, the
// resource directory and the symbol-table pointer follow, and a certificate
// is dropped. The checksum field is left as it was: its value depends on
// bytes a hole leaves out.
SplitBytes RebuildResources(const Bytes& exe, const pe::Image& image,
                            const pe::ResourceTree& tree) {
  const std::size_t index = ResourceSectionIndex(exe, image);

  const pe::DataDirectory relocations = image.Directory(exe, pe::kBaseRelocationDirectory);
  for (std::size_t i = index + 1; i < image.sections.size(); ++i) {
    if (!IsMovable(image.sections[i], relocations)) {
      throw std::runtime_error("unsupported executable: section " + image.sections[i].name +
                               " follows the resources and cannot be moved");
    }
  }

  const pe::Section& old_resources = image.sections[index];
  if (old_resources.raw_size == 0) {
    throw std::runtime_error("malformed executable: the resource section has no data");
  }
  for (std::size_t i = 0; i < index; ++i) {
    const pe::Section& section = image.sections[i];
    if (section.raw_size != 0 &&
        std::size_t{section.raw_pointer} + section.raw_size > old_resources.raw_pointer) {
      throw std::runtime_error("unsupported executable: section " + section.name +
                               " has its data after the resources");
    }
  }
  const SplitBytes content = pe::SerializeResourceTreeAround(tree, old_resources.virtual_address);

  // Everything up to the resource section's data stays as it is, headers
  // included; they are patched below. `out` lacks the hole's bytes, and
  // `end()` is the file offset its next byte will have.
  Bytes out(exe.begin(), exe.begin() + old_resources.raw_pointer);
  const std::size_t hole_at = out.size() + content.hole_at;
  const std::size_t hole_size = content.hole_size;
  const auto end = [&]() { return out.size() + hole_size; };
  std::vector<pe::Section> sections = image.sections;
  pe::Section& new_resources = sections[index];
  new_resources.virtual_size = static_cast<std::uint32_t>(content.size());
  new_resources.raw_size = pe::AlignUp(content.size(), image.file_alignment);
  out.insert(out.end(), content.bytes.begin(), content.bytes.end());
  out.resize(std::size_t{new_resources.raw_pointer} + new_resources.raw_size - hole_size);

  std::uint32_t relocations_rva = relocations.rva;
  for (std::size_t i = index + 1; i < sections.size(); ++i) {
    const pe::Section& before = sections[i - 1];
    pe::Section& section = sections[i];
    const std::uint32_t old_address = section.virtual_address;
    section.virtual_address = pe::AlignUp(
        std::uint64_t{before.virtual_address} + MappedSize(before), image.section_alignment);
    if (relocations.rva >= old_address && relocations.rva - old_address < section.virtual_size) {
      relocations_rva = relocations.rva - old_address + section.virtual_address;
    }
    if (section.raw_size != 0) {
      const std::size_t old_pointer = section.raw_pointer;
      section.raw_pointer = pe::AlignUp(end(), image.file_alignment);
      out.resize(section.raw_pointer - hole_size);
      out.insert(out.end(), exe.begin() + old_pointer,
                 exe.begin() + old_pointer + section.raw_size);
    }
  }

  // What followed the section data follows it again, less a certificate.
  const std::size_t old_end = EndOfSectionData(image);
  // (The certificate's "rva" is a file offset.)
  const pe::DataDirectory certificate = image.Directory(exe, pe::kCertificateDirectory);
  const std::uint32_t symbols =
      pe::ReadU32(exe, image.PointerToSymbolTableOffset(), "the COFF header");
  std::uint32_t new_symbols = symbols;
  for (std::size_t at = old_end; at < exe.size(); ++at) {
    if (at == symbols) new_symbols = static_cast<std::uint32_t>(end());
    const bool in_certificate =
        certificate.rva != 0 && at >= certificate.rva && at - certificate.rva < certificate.size;
    if (!in_certificate) out.push_back(exe[at]);
  }

  for (const pe::Section& section : sections) pe::WriteSectionHeader(out, section);
  const pe::Section& last = sections.back();
  pe::WriteU32(
      out, image.SizeOfImageOffset(),
      pe::AlignUp(std::uint64_t{last.virtual_address} + MappedSize(last), image.section_alignment));
  const std::uint32_t initialized =
      pe::ReadU32(exe, image.SizeOfInitializedDataOffset(), "the optional header");
  pe::WriteU32(out, image.SizeOfInitializedDataOffset(),
               initialized - old_resources.raw_size + new_resources.raw_size);
  pe::WriteU32(out, image.DirectoryOffset(pe::kResourceDirectory), new_resources.virtual_address);
  pe::WriteU32(out, image.DirectoryOffset(pe::kResourceDirectory) + 4,
               static_cast<std::uint32_t>(content.size()));
  if (relocations.rva != 0) {
    pe::WriteU32(out, image.DirectoryOffset(pe::kBaseRelocationDirectory), relocations_rva);
  }
  if (certificate.rva != 0 || certificate.size != 0) {
    pe::WriteU32(out, image.DirectoryOffset(pe::kCertificateDirectory), 0);
    pe::WriteU32(out, image.DirectoryOffset(pe::kCertificateDirectory) + 4, 0);
  }
  pe::WriteU32(out, image.PointerToSymbolTableOffset(), new_symbols);
  return SplitBytes{std::move(out), hole_at, hole_size};
}

}  // namespace

std::vector<std::uint8_t> ReplaceResource(const std::vector<std::uint8_t>& exe,
                                          const pe::ResourceName& type,
                                          const pe::ResourceName& name, std::uint16_t language,
                                          const std::vector<std::uint8_t>& bytes) {
  const pe::Image image = pe::ParseImage(exe);
  ResourceSectionIndex(exe, image);
  pe::ResourceTree tree = pe::ParseResourceTree(exe, image);
  pe::SetResource(tree, type, name, language, bytes);
  Bytes out = RebuildResources(exe, image, tree).bytes;
  pe::WriteU32(out, image.CheckSumOffset(), pe::ComputeChecksum(out, image.CheckSumOffset()));
  return out;
}

WindowsProgramLayout LayOutWindowsProgram(const std::vector<std::uint8_t>& stub_exe,
                                          std::uint32_t payload_size,
                                          const std::vector<std::uint8_t>& version_resource) {
  const pe::Image image = pe::ParseImage(stub_exe);
  ResourceSectionIndex(stub_exe, image);
  pe::ResourceTree tree = pe::ParseResourceTree(stub_exe, image);
  pe::SetOutsideResource(tree, pe::ResourceName::Text(u"PATCHDATA"), pe::ResourceName::Id(101), 0,
                         payload_size);
  pe::SetResource(tree, pe::ResourceName::Id(kVersionResourceType),
                  pe::ResourceName::Id(kVersionResourceName), kVersionResourceLanguage,
                  version_resource);
  return WindowsProgramLayout{RebuildResources(stub_exe, image, tree), image.CheckSumOffset()};
}

std::string PeTargetName(const std::vector<std::uint8_t>& exe) {
  return pe::TargetName(exe, pe::ParseImage(exe));
}

std::vector<std::uint8_t> ReplacePayloadResource(const std::vector<std::uint8_t>& stub_exe,
                                                 const std::vector<std::uint8_t>& payload) {
  return ReplaceResource(stub_exe, pe::ResourceName::Text(u"PATCHDATA"), pe::ResourceName::Id(101),
                         0, payload);
}

}  // namespace patchpack
