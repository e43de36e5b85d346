#pragma once

// The resource directory of a PE executable as a tree of three levels (type,
// name, language) with each leaf's bytes copied out, and its serialisation
// back into the bytes of a resource section.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/patchpack/wrap/pe_bytes.h"
#include "tools/patchpack/wrap/pe_image.h"

namespace patchpack::pe {

// A resource type or name: an integer id or a UTF-16 string.
struct ResourceName {
  bool is_id = true;
  std::uint16_t id = 0;
  std::u16string text;

  static ResourceName Id(std::uint16_t id);
  static ResourceName Text(std::u16string text);
  bool operator==(const ResourceName& other) const;
  bool operator!=(const ResourceName& other) const { return !(*this == other); }
};

// The order of a directory's entries: named ones first, by their text, then
// ids in ascending order.
bool ResourceNameLess(const ResourceName& a, const ResourceName& b);

// A directory table's own fields, kept as they were read.
struct DirectoryInfo {
  std::uint32_t characteristics = 0;
  std::uint32_t time_date_stamp = 0;
  std::uint16_t major_version = 0;
  std::uint16_t minor_version = 0;
};

struct LanguageNode {
  std::uint16_t language = 0;
  std::uint32_t code_page = 0;
  Bytes bytes;
  // Set for a leaf whose bytes are not held: its size. The serialised
  // section leaves a hole for them.
  std::optional<std::uint32_t> outside_size;
};

struct NameNode {
  ResourceName name;
  DirectoryInfo info;
  std::vector<LanguageNode> languages;
};

struct TypeNode {
  ResourceName type;
  DirectoryInfo info;
  std::vector<NameNode> names;
};

struct ResourceTree {
  DirectoryInfo info;
  std::vector<TypeNode> types;
};

// Reads little-endian fields of an executable at file offsets, each checked
// against its end (std::runtime_error naming `what`): the executable in
// memory, or its file.
class ImageReader {
 public:
  virtual ~ImageReader() = default;
  virtual std::uint16_t U16(std::size_t offset, const char* what) const = 0;
  virtual std::uint32_t U32(std::size_t offset, const char* what) const = 0;
};

// Where one resource's bytes lie in the file.
struct ResourceLocation {
  ResourceName type;
  ResourceName name;
  std::uint16_t language = 0;
  std::uint32_t code_page = 0;
  std::size_t offset = 0;
  std::uint32_t size = 0;
};

// Every resource behind `directory` (the resource data directory), in
// directory order, read without its bytes: a program's payload stays in its
// file. The same checks as ParseResourceTree.
std::vector<ResourceLocation> LocateResources(const ImageReader& reader, const Image& image,
                                              const DataDirectory& directory);

// The tree behind the resource data directory; an empty tree when there is
// none. Throws std::runtime_error for a directory that is malformed or not of
// the usual three levels.
ResourceTree ParseResourceTree(const Bytes& bytes, const Image& image);

// The bytes of a resource section placed at `section_rva`: directory tables,
// data entries, name strings, then each leaf's bytes aligned to 8. Entries are
// written in ResourceNameLess order.
Bytes SerializeResourceTree(const ResourceTree& tree, std::uint32_t section_rva);

// The same for a tree that may have one leaf whose bytes are outside it: the
// section with a hole where they go.
SplitBytes SerializeResourceTreeAround(const ResourceTree& tree, std::uint32_t section_rva);

// Makes (type, name) hold exactly one language, `language`, with `bytes`,
// adding the type or name where missing.
void SetResource(ResourceTree& tree, const ResourceName& type, const ResourceName& name,
                 std::uint16_t language, Bytes bytes);

// The same with `size` bytes that are not held (see SerializeResourceTreeAround).
void SetOutsideResource(ResourceTree& tree, const ResourceName& type, const ResourceName& name,
                        std::uint16_t language, std::uint32_t size);

}  // namespace patchpack::pe
