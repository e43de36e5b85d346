/*
 * Reads a PE resource section into a tree of types, names and languages, lets a resource be
 * replaced, and lays the tree out again as section bytes. ReadTree walks the levels through
 * TreeReader and hands each leaf to a callback, which is how ParseResourceTree copies the bytes
 * while LocateResources merely notes where they lie. Edits may come in any order, since
 * serializing sorts a copy of the tree. One resource's bytes may stay outside it: the output then
 * has a hole that the caller fills.
 */
#include "tools/patchpack/wrap/pe_resource_tree.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace patchpack::pe {

namespace {

// In a directory entry this bit is a flag, not part of the offset: in the name field it marks a
// string, in the target field a subdirectory.
constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::size_t kDirectoryHeaderSize = 16;
constexpr std::size_t kEntrySize = 8;
constexpr std::size_t kDataEntrySize = 16;

// Reads the resource section through offsets relative to the directory's
// start, as the format stores them.
class TreeReader {
 public:
  TreeReader(const ImageReader& reader, const Image& image, std::uint32_t root_rva)
      : reader_(reader), image_(image), root_rva_(root_rva) {}

  struct Entry {
    ResourceName name;
    bool is_directory;
    std::uint32_t offset;  // relative to the root
  };

  std::vector<Entry> ReadDirectory(std::uint32_t offset, DirectoryInfo* info) {
    // A reader takes each directory at most once, which bounds the walk; otherwise many entries
    // could point at one table and have it expanded repeatedly.
    if (!visited_.insert_unique(offset)) {
      throw std::runtime_error("malformed resources: a directory is reached twice");
    }
    const std::size_t at = At(offset, kDirectoryHeaderSize, "a resource directory");
    info->characteristics = reader_.U32(at, "a resource directory");
    info->time_date_stamp = reader_.U32(at + 4, "a resource directory");
    info->major_version = reader_.U16(at + 8, "a resource directory");
    info->minor_version = reader_.U16(at + 10, "a resource directory");
    const std::size_t count = std::size_t{reader_.U16(at + 12, "a resource directory")} +
                              reader_.U16(at + 14, "a resource directory");
    // Offsets arrive here with the top bit cleared, so adding 16 cannot wrap, and two 16-bit
    // counts give at most 131070 entries of 8 bytes, which fits in 32 bits. Checking the block as
    // a whole lets the loop step through file offsets directly.
    const std::size_t entries =
        At(offset + static_cast<std::uint32_t>(kDirectoryHeaderSize),
           static_cast<std::uint32_t>(count * kEntrySize), "resource directory entries");
    std::vector<Entry> result;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t name = reader_.U32(entries + kEntrySize * i, "a resource entry");
      const std::uint32_t target = reader_.U32(entries + kEntrySize * i + 4, "a resource entry");
      Entry entry;
      // A field of 0x80000120 is a string at offset 0x120 from the root, while 0x00000010 is the
      // id 16.
      if (name & kHighBit) {
        entry.name = ResourceName::Text(ReadName(name & ~kHighBit));
      } else {
        if (name > 0xFFFF) throw std::runtime_error("malformed resources: id above 65535");
        entry.name = ResourceName::Id(static_cast<std::uint16_t>(name));
      }
      entry.is_directory = (target & kHighBit) != 0;
      entry.offset = target & ~kHighBit;
      result.push_back(std::move(entry));
    }
    return result;
  }

  // Unlike directory offsets, the address in a data entry is a full rva, so it goes to FileOffset
  // without the root added. Type and name stay unset here; LocateResources fills them in from the
  // walk.
  ResourceLocation ReadLeaf(std::uint16_t language, std::uint32_t offset) {
    const std::size_t at = At(offset, kDataEntrySize, "a resource data entry");
    const std::uint32_t rva = reader_.U32(at, "a resource data entry");
    ResourceLocation leaf;
    leaf.language = language;
    leaf.size = reader_.U32(at + 4, "a resource data entry");
    leaf.code_page = reader_.U32(at + 8, "a resource data entry");
    leaf.offset = image_.FileOffset(rva, leaf.size, "a resource's data");
    return leaf;
  }

 private:
  // A tiny set: trees have a few dozen directories at most.
  struct OffsetSet {
    std::vector<std::uint32_t> items;
    bool insert_unique(std::uint32_t value) {
      if (std::find(items.begin(), items.end(), value) != items.end()) return false;
      items.push_back(value);
      return true;
    }
  };

  std::size_t At(std::uint32_t offset, std::uint32_t size, const char* what) const {
    if (offset > 0xFFFFFFFFu - root_rva_) throw std::runtime_error("malformed resources: offset");
    return image_.FileOffset(root_rva_ + offset, size, what);
  }

  std::u16string ReadName(std::uint32_t offset) {
    const std::size_t at = At(offset, 2, "a resource name");
    // The length counts 16-bit units, not bytes, and no terminator is read: a name of 3 units
    // takes 2 + 6 = 8 bytes.
    const std::uint16_t length = reader_.U16(at, "a resource name");
    const std::size_t chars = At(offset + 2, 2u * length, "a resource name");
    std::u16string text;
    for (std::size_t i = 0; i < length; ++i) {
      text.push_back(static_cast<char16_t>(reader_.U16(chars + 2 * i, "a resource name")));
    }
    return text;
  }

  const ImageReader& reader_;
  const Image& image_;
  std::uint32_t root_rva_;
  OffsetSet visited_;
};

// The executable in memory.
class BytesReader : public ImageReader {
 public:
  explicit BytesReader(const Bytes& bytes) : bytes_(bytes) {}
  std::uint16_t U16(std::size_t offset, const char* what) const override {
    return ReadU16(bytes_, offset, what);
  }
  std::uint32_t U32(std::size_t offset, const char* what) const override {
    return ReadU32(bytes_, offset, what);
  }

 private:
  const Bytes& bytes_;
};

void RequireDirectory(const TreeReader::Entry& entry, const char* level) {
  if (!entry.is_directory) {
    throw std::runtime_error(std::string("unsupported resources: data where a ") + level +
                             " directory belongs");
  }
}

std::size_t TableSize(std::size_t entries) { return kDirectoryHeaderSize + kEntrySize * entries; }

// The fields must add up to kDirectoryHeaderSize, 4 + 4 + 2 + 2 + 2 + 2 = 16, because
// SerializeResourceTreeAround computes table offsets from that constant before it writes a table.
void AppendDirectoryHeader(Bytes& out, const DirectoryInfo& info, std::uint16_t named,
                           std::uint16_t ids) {
  AppendU32(out, info.characteristics);
  AppendU32(out, info.time_date_stamp);
  AppendU16(out, info.major_version);
  AppendU16(out, info.minor_version);
  AppendU16(out, named);
  AppendU16(out, ids);
}

// How many of a directory's entries are named and how many are ids; throws
// when either count does not fit its 16-bit field.
template <typename Node, typename Key>
void CountKinds(const std::vector<Node>& nodes, Key key, std::uint16_t* named, std::uint16_t* ids) {
  std::size_t named_count = 0;
  // The header stores two counts and relies on the named entries coming first; sorting with
  // ResourceNameLess gives that order.
  for (const Node& node : nodes) named_count += key(node).is_id ? 0 : 1;
  const std::size_t id_count = nodes.size() - named_count;
  if (named_count > 0xFFFF || id_count > 0xFFFF) {
    throw std::runtime_error("too many resources in one directory");
  }
  *named = static_cast<std::uint16_t>(named_count);
  *ids = static_cast<std::uint16_t>(id_count);
}

}  // namespace

ResourceName ResourceName::Id(std::uint16_t id) {
  ResourceName name;
  name.is_id = true;
  name.id = id;
  return name;
}

ResourceName ResourceName::Text(std::u16string text) {
  ResourceName name;
  name.is_id = false;
  name.text = std::move(text);
  return name;
}

bool ResourceName::operator==(const ResourceName& other) const {
  if (is_id != other.is_id) return false;
  return is_id ? id == other.id : text == other.text;
}

// Names sort before ids, as the format's tables require, and names compare by 16-bit code unit, so
// upper and lower case differ.
bool ResourceNameLess(const ResourceName& a, const ResourceName& b) {
  if (a.is_id != b.is_id) return !a.is_id;
  return a.is_id ? a.id < b.id : a.text < b.text;
}

namespace {

// The tree behind the directory at `root_rva`; each leaf's bytes are what
// `take` makes of where they lie.
ResourceTree ReadTree(const ImageReader& source, const Image& image, std::uint32_t root_rva,
                      const std::function<Bytes(const ResourceName&, const ResourceName&,
                                                const ResourceLocation&)>& take) {
  ResourceTree tree;
  TreeReader reader(source, image, root_rva);
  // The depth is fixed at type, name and language: data too early or a directory too deep throws
  // instead of being followed.
  for (const TreeReader::Entry& type_entry : reader.ReadDirectory(0, &tree.info)) {
    RequireDirectory(type_entry, "name");
    TypeNode type{type_entry.name, {}, {}};
    for (const TreeReader::Entry& name_entry :
         reader.ReadDirectory(type_entry.offset, &type.info)) {
      RequireDirectory(name_entry, "language");
      NameNode name{name_entry.name, {}, {}};
      for (const TreeReader::Entry& language_entry :
           reader.ReadDirectory(name_entry.offset, &name.info)) {
        if (language_entry.is_directory || !language_entry.name.is_id) {
          throw std::runtime_error("unsupported resources: a language level that is not ids");
        }
        const ResourceLocation leaf =
            reader.ReadLeaf(language_entry.name.id, language_entry.offset);
        name.languages.push_back(LanguageNode{leaf.language, leaf.code_page,
                                              take(type.type, name.name, leaf), std::nullopt});
      }
      type.names.push_back(std::move(name));
    }
    tree.types.push_back(std::move(type));
  }
  return tree;
}

}  // namespace

// `image` must come from ParseImage on these same bytes: its check of section ranges against the
// file size is what keeps the copy below inside the vector. Without a resource directory the tree
// is empty.
ResourceTree ParseResourceTree(const Bytes& bytes, const Image& image) {
  const DataDirectory directory = image.Directory(bytes, kResourceDirectory);
  if (directory.rva == 0) return ResourceTree();
  return ReadTree(BytesReader(bytes), image, directory.rva,
                  [&](const ResourceName&, const ResourceName&, const ResourceLocation& leaf) {
                    return Bytes(bytes.begin() + static_cast<long>(leaf.offset),
                                 bytes.begin() + static_cast<long>(leaf.offset + leaf.size));
                  });
}

std::vector<ResourceLocation> LocateResources(const ImageReader& reader, const Image& image,
                                              const DataDirectory& directory) {
  std::vector<ResourceLocation> found;
  if (directory.rva == 0) return found;
  // The walk is used for its callback alone; the tree it builds is dropped and no resource bytes
  // are read.
  ReadTree(reader, image, directory.rva,
           [&](const ResourceName& type, const ResourceName& name, const ResourceLocation& leaf) {
             found.push_back(leaf);
             found.back().type = type;
             found.back().name = name;
             return Bytes();
           });
  return found;
}

Bytes SerializeResourceTree(const ResourceTree& tree, std::uint32_t section_rva) {
  SplitBytes section = SerializeResourceTreeAround(tree, section_rva);
  if (section.hole_size != 0) throw std::logic_error("a resource's bytes are not held");
  return std::move(section.bytes);
}

SplitBytes SerializeResourceTreeAround(const ResourceTree& unsorted, std::uint32_t section_rva) {
  // Sorting a copy leaves the caller's tree in its own order, at the cost of copying the held
  // bytes too.
  ResourceTree tree = unsorted;
  auto by_type = [](const TypeNode& a, const TypeNode& b) {
    return ResourceNameLess(a.type, b.type);
  };
  auto by_name = [](const NameNode& a, const NameNode& b) {
    return ResourceNameLess(a.name, b.name);
  };
  auto by_language = [](const LanguageNode& a, const LanguageNode& b) {
    return a.language < b.language;
  };
  std::stable_sort(tree.types.begin(), tree.types.end(), by_type);
  for (TypeNode& type : tree.types) {
    std::stable_sort(type.names.begin(), type.names.end(), by_name);
    for (NameNode& name : type.names) {
      std::stable_sort(name.languages.begin(), name.languages.end(), by_language);
    }
  }

  // Sizes first, so that every offset is known before anything is written.
  std::size_t directories = TableSize(tree.types.size());
  std::size_t leaves = 0;
  std::size_t strings = 0;
  // Must count just what name_field later writes, a 2-byte length plus 2 bytes per unit; if it
  // counted less, the resize to data_at would cut strings off.
  auto add_string = [&strings](const ResourceName& name) {
    if (!name.is_id) strings += 2 + 2 * name.text.size();
  };
  for (const TypeNode& type : tree.types) {
    directories += TableSize(type.names.size());
    add_string(type.type);
    for (const NameNode& name : type.names) {
      directories += TableSize(name.languages.size());
      add_string(name.name);
      leaves += name.languages.size();
    }
  }
  const std::size_t data_entries_at = directories;
  const std::size_t strings_at = data_entries_at + kDataEntrySize * leaves;
  // Rounds up to a multiple of 8: an end at 93 becomes 100, and clearing the low three bits gives
  // 96.
  std::size_t data_at = (strings_at + strings + 7) & ~std::size_t{7};

  Bytes out;
  out.reserve(data_at);
  // These cursors hand out offsets of things not yet written, so the loops below must run in the
  // same order as the writes. With one type, one name and one language, all ids, the tables lie at
  // 0, 24 and 48, the data entry at 72 and the resource bytes at 88.
  std::size_t next_table = TableSize(tree.types.size());
  std::size_t next_leaf = data_entries_at;
  std::size_t next_string = strings_at;
  Bytes string_bytes;
  // Returns an entry's name field and, for a text, also queues the string, so it has to be called
  // once per entry. Equal texts are stored again for each use.
  auto name_field = [&](const ResourceName& name) -> std::uint32_t {
    if (name.is_id) return name.id;
    const std::size_t at = next_string;
    AppendU16(string_bytes, static_cast<std::uint16_t>(name.text.size()));
    for (char16_t c : name.text) AppendU16(string_bytes, static_cast<std::uint16_t>(c));
    next_string += 2 + 2 * name.text.size();
    return static_cast<std::uint32_t>(at) | kHighBit;
  };

  // Directory tables breadth first: the root, every type's, every name's.
  std::uint16_t named, ids;
  CountKinds(
      tree.types, [](const TypeNode& n) -> const ResourceName& { return n.type; }, &named, &ids);
  AppendDirectoryHeader(out, tree.info, named, ids);
  for (const TypeNode& type : tree.types) {
    AppendU32(out, name_field(type.type));
    AppendU32(out, static_cast<std::uint32_t>(next_table) | kHighBit);
    next_table += TableSize(type.names.size());
  }
  for (const TypeNode& type : tree.types) {
    CountKinds(
        type.names, [](const NameNode& n) -> const ResourceName& { return n.name; }, &named, &ids);
    AppendDirectoryHeader(out, type.info, named, ids);
    for (const NameNode& name : type.names) {
      AppendU32(out, name_field(name.name));
      AppendU32(out, static_cast<std::uint32_t>(next_table) | kHighBit);
      next_table += TableSize(name.languages.size());
    }
  }
  for (const TypeNode& type : tree.types) {
    for (const NameNode& name : type.names) {
      // Languages are numeric, so a constant id serves as the key: `named` comes out 0 while the
      // count is still held to 16 bits.
      CountKinds(
          name.languages, [](const LanguageNode&) { return ResourceName::Id(0); }, &named, &ids);
      AppendDirectoryHeader(out, name.info, named, ids);
      for (const LanguageNode& leaf : name.languages) {
        AppendU32(out, leaf.language);
        AppendU32(out, static_cast<std::uint32_t>(next_leaf));
        next_leaf += kDataEntrySize;
      }
    }
  }

  // Data entries, then the strings, then the bytes themselves. `data_length`
  // counts a hole for bytes that are not held; `data` lacks them.
  Bytes data;
  std::size_t data_length = 0;
  std::size_t hole_at = 0;
  std::size_t hole_size = 0;
  // Visits the leaves in the same order as the language tables above, so that each data entry
  // lands at the offset next_leaf gave for it.
  for (const TypeNode& type : tree.types) {
    for (const NameNode& name : type.names) {
      for (const LanguageNode& leaf : name.languages) {
        const std::size_t size = leaf.outside_size ? *leaf.outside_size : leaf.bytes.size();
        // This is an rva, not an offset from the root. With section_rva 0x5000, data_at 0x58 and a
        // first leaf of 10 bytes, the first two leaves lie at 0x5058 and 0x5068, as 10 is padded
        // to 16.
        AppendU32(out, static_cast<std::uint32_t>(section_rva + data_at + data_length));
        AppendU32(out, static_cast<std::uint32_t>(size));
        AppendU32(out, leaf.code_page);
        AppendU32(out, 0);
        if (leaf.outside_size) {
          if (hole_size != 0) throw std::logic_error("two resources whose bytes are not held");
          // No hole bytes have been counted yet, so data.size() equals data_length here and the
          // position agrees with the address just written.
          hole_at = data_at + data.size();
          hole_size = size;
        } else {
          data.insert(data.end(), leaf.bytes.begin(), leaf.bytes.end());
        }
        data_length += size;
        const std::size_t padded = (data_length + 7) & ~std::size_t{7};
        // Padding after a hole is made of real bytes in `data`: a 13-byte hole is followed by 3
        // zeros that are not part of hole_size.
        data.resize(data.size() + (padded - data_length));
        data_length = padded;
      }
    }
  }
  out.insert(out.end(), string_bytes.begin(), string_bytes.end());
  out.resize(data_at);
  out.insert(out.end(), data.begin(), data.end());
  // This comes after the casts to 32 bits above, so a layout that is too large throws before its
  // shortened addresses leave the function.
  if (out.size() + hole_size > 0xFFFFFFFFu - section_rva) {
    throw std::runtime_error("the resources would not fit in a 32-bit address space");
  }
  return SplitBytes{std::move(out), hole_at, hole_size};
}

// Replaces all languages of the name with the one given. A missing type or name is added at the
// end with an empty DirectoryInfo, since order does not matter until serializing.
void SetResource(ResourceTree& tree, const ResourceName& type, const ResourceName& name,
                 std::uint16_t language, Bytes bytes) {
  auto type_it = std::find_if(tree.types.begin(), tree.types.end(),
                              [&](const TypeNode& node) { return node.type == type; });
  if (type_it == tree.types.end()) {
    tree.types.push_back(TypeNode{type, {}, {}});
    // push_back may move the vector's storage, so the iterator is taken anew.
    type_it = tree.types.end() - 1;
  }
  auto name_it = std::find_if(type_it->names.begin(), type_it->names.end(),
                              [&](const NameNode& node) { return node.name == name; });
  if (name_it == type_it->names.end()) {
    type_it->names.push_back(NameNode{name, {}, {}});
    name_it = type_it->names.end() - 1;
  }
  if (bytes.size() > 0xFFFFFFFFu) throw std::runtime_error("a resource of 4 GiB or more");
  // Leaves exactly one language in place, which SetOutsideResource counts on when it marks the
  // front one.
  name_it->languages.clear();
  name_it->languages.push_back(LanguageNode{language, 0, std::move(bytes), std::nullopt});
}

void SetOutsideResource(ResourceTree& tree, const ResourceName& type, const ResourceName& name,
                        std::uint16_t language, std::uint32_t size) {
  // The node is created with empty bytes and then marked; serializing takes outside_size over the
  // vector's size and leaves the hole. Two such resources with nonzero sizes make
  // SerializeResourceTreeAround throw.
  SetResource(tree, type, name, language, Bytes());
  for (TypeNode& type_node : tree.types) {
    if (type_node.type != type) continue;
    for (NameNode& name_node : type_node.names) {
      if (name_node.name == name) name_node.languages.front().outside_size = size;
    }
  }
}

}  // namespace patchpack::pe
