#include "tools/patchpack/wrap/pe_resources.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "tools/patchpack/wrap/pe_image.h"

namespace patchpack {

namespace {

using pe::Bytes;

// Whether a section after the resource section may move: only the base
// relocations, whose blocks name pages of other sections and nothing inside
// their own.
bool IsMovable(const pe::Section& section, const pe::DataDirectory& relocations) {
  return section.name == ".reloc" && relocations.rva >= section.virtual_address &&
         relocations.rva - section.virtual_address < std::max(section.virtual_size, 1u);
}

std::size_t ResourceSectionIndex(const pe::Image& image, const pe::DataDirectory& resources) {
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

std::vector<std::uint8_t> ReplaceResource(const std::vector<std::uint8_t>& exe,
                                          const pe::ResourceName& type,
                                          const pe::ResourceName& name, std::uint16_t language,
                                          const std::vector<std::uint8_t>& bytes) {
  const pe::Image image = pe::ParseImage(exe);
  const pe::DataDirectory resources = image.Directory(exe, pe::kResourceDirectory);
  if (resources.rva == 0) throw std::runtime_error("unsupported executable: it has no resources");
  const std::size_t index = ResourceSectionIndex(image, resources);
  pe::ResourceTree tree = pe::ParseResourceTree(exe, image);
  pe::SetResource(tree, type, name, language, bytes);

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
  const Bytes content = pe::SerializeResourceTree(tree, old_resources.virtual_address);

  // Everything up to the resource section's data stays as it is, headers
  // included; they are patched below.
  Bytes out(exe.begin(), exe.begin() + old_resources.raw_pointer);
  std::vector<pe::Section> sections = image.sections;
  pe::Section& new_resources = sections[index];
  new_resources.virtual_size = static_cast<std::uint32_t>(content.size());
  new_resources.raw_size = pe::AlignUp(content.size(), image.file_alignment);
  out.insert(out.end(), content.begin(), content.end());
  out.resize(std::size_t{new_resources.raw_pointer} + new_resources.raw_size);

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
      section.raw_pointer = pe::AlignUp(out.size(), image.file_alignment);
      out.resize(section.raw_pointer);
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
    if (at == symbols) new_symbols = static_cast<std::uint32_t>(out.size());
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
  pe::WriteU32(out, image.CheckSumOffset(), pe::ComputeChecksum(out, image.CheckSumOffset()));
  return out;
}

std::string PeTargetName(const std::vector<std::uint8_t>& exe) {
  const pe::Image image = pe::ParseImage(exe);
  const std::uint16_t machine = pe::ReadU16(exe, image.coff_header_offset, "the COFF header");
  if (!image.pe32_plus && machine == 0x014C) return "win32";
  if (image.pe32_plus && machine == 0x8664) return "win64";
  throw std::runtime_error("unsupported executable: neither x86 nor x64 Windows");
}

std::vector<std::uint8_t> ReplacePayloadResource(const std::vector<std::uint8_t>& stub_exe,
                                                 const std::vector<std::uint8_t>& payload) {
  return ReplaceResource(stub_exe, pe::ResourceName::Text(u"PATCHDATA"), pe::ResourceName::Id(101),
                         0, payload);
}

}  // namespace patchpack
