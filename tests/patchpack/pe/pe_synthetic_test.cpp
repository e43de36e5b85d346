// The PE resource writer on small synthetic images, PE32 and PE32+: what it
// keeps, what it moves, and which malformed inputs it refuses and why.
#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/patchpack/pe/pe_test_support.h"

namespace patchpack::pe::testing {
namespace {

// The bool parameter picks the header format: false builds PE32, true builds PE32+. The tests take
// field offsets from the parsed image and not from constants, because fields such as the directory
// table sit at different places in the two formats.
class SyntheticImage : public ::testing::TestWithParam<bool> {
 protected:
  // A test that needs more than the format changes its own copy, so the parameter still decides
  // pe32_plus.
  SyntheticOptions Options() const {
    SyntheticOptions options;
    options.pe32_plus = GetParam();
    return options;
  }
};

INSTANTIATE_TEST_SUITE_P(Formats, SyntheticImage, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, and they must differ within the suite.
                           return info.param ? "Pe32Plus" : "Pe32";
                         });

TEST_P(SyntheticImage, ReadsBackTheTreeItWasBuiltFrom) {
  const Bytes exe = BuildSyntheticExe(SampleTree(), Options());
  ExpectConsistentLayout(exe);
  const std::vector<PeResource> resources = ListResources(exe);
  // Fatal on a mismatch, because the fixed indices below would read past the end of a shorter
  // list.
  ASSERT_EQ(resources.size(), 4u);
  // Named types first, then ids in ascending order.
  EXPECT_EQ(resources[0].type, ResourceName::Text(u"LOCAL"));
  EXPECT_EQ(resources[1].type, ResourceName::Id(5));
  // SampleTree sets type 24 before type 10, so finding 10 first shows that the order comes from
  // sorting, not from insertion.
  EXPECT_EQ(resources[2].type, ResourceName::Id(10));
  EXPECT_EQ(resources[2].name, ResourceName::Text(u"NAMED"));
  EXPECT_EQ(resources[3].type, ResourceName::Id(24));
  EXPECT_EQ(resources[3].language, 1033);
  EXPECT_EQ(resources[3].bytes, Filled(381, 3));
}

// Compares the lists before and after by position, so a reordered resource fails as well as a lost
// or changed one. The stub holds no PATCHDATA, so the list must grow by exactly one.
TEST_P(SyntheticImage, AddsAMissingPayloadAndKeepsEveryOtherResource) {
  const Bytes stub = BuildSyntheticExe(SampleTree(), Options());
  const Bytes payload = Filled(70000, 9);
  const Bytes wrapped = ReplacePayloadResource(stub, payload);
  ExpectConsistentLayout(wrapped);

  const std::vector<PeResource> before = ListResources(stub);
  const std::vector<PeResource> after = ListResources(wrapped);
  ASSERT_EQ(after.size(), before.size() + 1);
  // "LOCAL" < "PATCHDATA": the new named type goes second.
  EXPECT_TRUE(IsPayload(after[1]));
  EXPECT_EQ(after[1].language, 0);
  EXPECT_EQ(after[1].bytes, payload);
  std::vector<PeResource> others = after;
  // With the payload taken out, index i stands for the same resource in both lists.
  others.erase(others.begin() + 1);
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_TRUE(KeyOf(others[i]) == KeyOf(before[i])) << i;
    EXPECT_EQ(others[i].bytes, before[i].bytes) << i;
    EXPECT_EQ(others[i].code_page, before[i].code_page) << i;
  }
}

// The stub already carries the payload in languages 1049 and 1033, with different bytes in each. A
// single entry must remain, in language 0 with the new bytes; a leftover would let a lookup by
// language find an old payload.
TEST_P(SyntheticImage, ReplacesEveryLanguageOfThePayloadWithOneNeutralOne) {
  ResourceTree tree = SampleTree();
  SetResource(tree, ResourceName::Text(u"PATCHDATA"), ResourceName::Id(101), 1049, Filled(10, 5));
  // A second language beside the first.
  for (TypeNode& type : tree.types) {
    if (type.type == ResourceName::Text(u"PATCHDATA")) {
      // Pushed straight into the node that SetResource has just made, whose single name is 101.
      type.names[0].languages.push_back(LanguageNode{1033, 0, Filled(20, 6)});
    }
  }
  const Bytes stub = BuildSyntheticExe(tree, Options());
  const Bytes wrapped = ReplacePayloadResource(stub, Filled(3, 7));
  int payloads = 0;
  for (const PeResource& r : ListResources(wrapped)) {
    if (!IsPayload(r)) continue;
    ++payloads;
    EXPECT_EQ(r.language, 0);
    EXPECT_EQ(r.bytes, Filled(3, 7));
  }
  EXPECT_EQ(payloads, 1);
}

// The payload is 12293 bytes, just over three 0x1000 pages. In the stub .rsrc starts at 0x2000 and
// .reloc at 0x3000; afterwards .rsrc reaches past 0x5005, so .reloc can start at 0x6000 at the
// earliest. Its bytes must not change, since they name a page of .text, which stays in place; only
// the directory entry follows the move.
TEST_P(SyntheticImage, MovesTheRelocationsBehindTheGrownResources) {
  const Bytes stub = BuildSyntheticExe(SampleTree(), Options());
  const Image old_image = ParseImage(stub);
  const Bytes wrapped = ReplacePayloadResource(stub, Filled(3 * 0x1000 + 5, 8));
  const Image new_image = ParseImage(wrapped);
  ExpectConsistentLayout(wrapped);

  const Section* old_reloc = FindSection(old_image, ".reloc");
  const Section* new_reloc = FindSection(new_image, ".reloc");
  ASSERT_NE(old_reloc, nullptr);
  ASSERT_NE(new_reloc, nullptr);
  EXPECT_GT(new_reloc->virtual_address, old_reloc->virtual_address);
  EXPECT_EQ(SectionData(wrapped, *new_reloc), SectionData(stub, *old_reloc));
  const DataDirectory relocations = new_image.Directory(wrapped, kBaseRelocationDirectory);
  EXPECT_EQ(relocations.rva, new_reloc->virtual_address);
  EXPECT_EQ(relocations.size, old_image.Directory(stub, kBaseRelocationDirectory).size);

  // The sections before the resources keep their place and bytes.
  const Section* old_text = FindSection(old_image, ".text");
  const Section* new_text = FindSection(new_image, ".text");
  EXPECT_EQ(new_text->virtual_address, old_text->virtual_address);
  EXPECT_EQ(SectionData(wrapped, *new_text), SectionData(stub, *old_text));
  // The initialised-data total follows the resource section's growth.
  const Section* old_rsrc = FindSection(old_image, ".rsrc");
  const Section* new_rsrc = FindSection(new_image, ".rsrc");
  // Compares growth, not totals: the builder sums padded raw sizes, so the header field must rise
  // by the same padded amount as .rsrc.
  EXPECT_EQ(ReadU32(wrapped, new_image.SizeOfInitializedDataOffset(), "") -
                ReadU32(stub, old_image.SizeOfInitializedDataOffset(), ""),
            new_rsrc->raw_size - old_rsrc->raw_size);
}

TEST_P(SyntheticImage, WorksWhenTheResourcesAreTheLastSection) {
  SyntheticOptions options = Options();
  // Nothing follows .rsrc now, so no section has to move and the image size depends on the end of
  // .rsrc itself.
  options.with_relocations = false;
  const Bytes wrapped =
      ReplacePayloadResource(BuildSyntheticExe(SampleTree(), options), Filled(12345, 1));
  ExpectConsistentLayout(wrapped);
  EXPECT_EQ(ParseImage(wrapped).sections.back().name, ".rsrc");
}

// The detour through 90000 bytes makes .rsrc grow by many pages and then shrink again. Equality of
// the whole file demands that nothing of the larger version survives, neither in addresses and
// padding nor in header totals and the checksum.
TEST_P(SyntheticImage, WrappingAgainEqualsWrappingOnce) {
  const Bytes stub = BuildSyntheticExe(SampleTree(), Options());
  const Bytes once = ReplacePayloadResource(stub, Filled(5000, 2));
  const Bytes twice =
      ReplacePayloadResource(ReplacePayloadResource(stub, Filled(90000, 3)), Filled(5000, 2));
  EXPECT_EQ(twice, once);
}

// The COFF header stores the symbol table's place as a file offset, so the field must shift when
// the sections before it grow. The 300 bytes are no multiple of the file alignment, so the exact
// end check also catches padding added behind them.
TEST_P(SyntheticImage, KeepsASymbolTableBehindTheSections) {
  SyntheticOptions options = Options();
  options.overlay = Filled(300, 4);
  options.overlay_is_symbols = true;
  const Bytes stub = BuildSyntheticExe(SampleTree(), options);
  const Bytes wrapped = ReplacePayloadResource(stub, Filled(7000, 5));
  ExpectConsistentLayout(wrapped);
  const Image image = ParseImage(wrapped);
  const std::uint32_t symbols = ReadU32(wrapped, image.PointerToSymbolTableOffset(), "");
  ASSERT_EQ(std::size_t{symbols} + options.overlay.size(), wrapped.size());
  EXPECT_EQ(Bytes(wrapped.begin() + symbols, wrapped.end()), options.overlay);
}

// A signature covers the bytes of the image, so it cannot match once the resources change. Both
// halves of the directory entry must be zero, and the file must end with its last section, which
// shows that the 256 certificate bytes are gone too.
TEST_P(SyntheticImage, DropsACertificateThatNoLongerMatches) {
  SyntheticOptions options = Options();
  options.overlay = Filled(256, 6);
  options.overlay_is_certificate = true;
  const Bytes stub = BuildSyntheticExe(SampleTree(), options);
  const Bytes wrapped = ReplacePayloadResource(stub, Filled(100, 7));
  ExpectConsistentLayout(wrapped);
  const Image image = ParseImage(wrapped);
  const DataDirectory certificate = image.Directory(wrapped, kCertificateDirectory);
  EXPECT_EQ(certificate.rva, 0u);
  EXPECT_EQ(certificate.size, 0u);
  const Section& last = image.sections.back();
  EXPECT_EQ(wrapped.size(), std::size_t{last.raw_pointer} + last.raw_size);
}

// An empty payload must still give an entry of length zero, which differs from a missing resource.
TEST_P(SyntheticImage, AnEmptyPayloadIsAnEmptyResource) {
  const Bytes wrapped = ReplacePayloadResource(BuildSyntheticExe(SampleTree(), Options()), {});
  // Held in a named variable because FindResource returns a pointer into this vector.
  const std::vector<PeResource> resources = ListResources(wrapped);
  const PeResource* payload =
      FindResource(resources, ResourceName::Text(u"PATCHDATA"), ResourceName::Id(101));
  ASSERT_NE(payload, nullptr);
  EXPECT_TRUE(payload->bytes.empty());
}

TEST_P(SyntheticImage, NamesTheTargetItIsBuiltFor) {
  Bytes exe = BuildSyntheticExe(SampleTree(), Options());
  EXPECT_EQ(PeTargetName(exe), GetParam() ? "win64" : "win32");
  // The other machine with this header kind fits neither target.
  WriteU16(exe, ParseImage(exe).coff_header_offset, GetParam() ? 0x014C : 0x8664);
  // PE32+ now claims machine 0x014C, or PE32 claims 0x8664, so a target name taken from either
  // field alone would hide the contradiction.
  EXPECT_THROW(PeTargetName(exe), std::runtime_error);
}

// --- Refused inputs -----------------------------------------------------------

struct Damage {
  const char* name;
  // A plain function pointer, so the lambdas below cannot capture; each works out its offsets from
  // the image it is given.
  void (*apply)(Bytes& exe);
  const char* reason;  // part of the error message
};

std::size_t ResourceFileOffset(const Bytes& exe) {
  const Image image = ParseImage(exe);
  return FindSection(image, ".rsrc")->raw_pointer;
}

// The fixed offsets follow BuildSyntheticExe: PE signature at 0x40, section count at 0x46,
// optional header at 0x58. The cut at 0x500 falls inside .text, whose raw data runs from 0x400 to
// 0x800. A resource directory has a 16-byte header and 8-byte entries, so 16 + 4 is the offset
// field of the first entry, whose top bit marks a subdirectory.
const Damage kDamages[] = {
    {"NoMzHeader", [](Bytes& exe) { exe[0] = 'X'; }, "no MZ header"},
    {"NoPeSignature", [](Bytes& exe) { exe[0x41] = 'X'; }, "no PE signature"},
    {"PeHeaderPastTheEnd", [](Bytes& exe) { WriteU32(exe, 0x3C, 0xFFFFFFF0u); }, "PE signature"},
    {"UnknownOptionalHeader", [](Bytes& exe) { WriteU16(exe, 0x58, 0x999); }, "neither PE32"},
    {"SectionTablePastTheEnd", [](Bytes& exe) { WriteU16(exe, 0x46, 0xFFFF); }, "section table"},
    {"TruncatedFile", [](Bytes& exe) { exe.resize(0x500); }, "truncated"},
    {"DirectoryLoop",
     [](Bytes& exe) {
       // The first type's entry points back at the root.
       WriteU32(exe, ResourceFileOffset(exe) + 16 + 4, 0x80000000u);
     },
     "reached twice"},
    {"DataOutsideEverySection",
     [](Bytes& exe) {
       // The first data entry of the sample tree (four directory levels in).
       const std::size_t rsrc = ResourceFileOffset(exe);
       // Each step masks off the subdirectory bit and goes one level down, from type to name to
       // language. The language entry points at a data entry, so its offset has no such bit to
       // remove.
       const std::size_t type = ReadU32(exe, rsrc + 16 + 4, "") & 0x7FFFFFFF;
       const std::size_t name = ReadU32(exe, rsrc + type + 16 + 4, "") & 0x7FFFFFFF;
       const std::size_t leaf = ReadU32(exe, rsrc + name + 16 + 4, "");
       // The first field of a data entry is the address of its bytes, and no section of this small
       // image reaches 0x7FFF0000.
       WriteU32(exe, rsrc + leaf, 0x7FFF0000u);
     },
     "outside every section"},
    {"DataLongerThanItsSection",
     [](Bytes& exe) {
       const std::size_t rsrc = ResourceFileOffset(exe);
       const std::size_t type = ReadU32(exe, rsrc + 16 + 4, "") & 0x7FFFFFFF;
       const std::size_t name = ReadU32(exe, rsrc + type + 16 + 4, "") & 0x7FFFFFFF;
       const std::size_t leaf = ReadU32(exe, rsrc + name + 16 + 4, "");
       // The second field is the length. The address stays valid, but 0x100000 bytes are far more
       // than the sample's .rsrc holds.
       WriteU32(exe, rsrc + leaf + 4, 0x100000u);
     },
     "runs past"},
    {"LeafAtTheTypeLevel",
     [](Bytes& exe) {
       const std::size_t rsrc = ResourceFileOffset(exe);
       // Clearing the top bit keeps the offset but makes the entry point at data instead of a
       // directory.
       WriteU32(exe, rsrc + 16 + 4, ReadU32(exe, rsrc + 16 + 4, "") & 0x7FFFFFFF);
     },
     "data where a name directory belongs"},
    {"NoResources",
     [](Bytes& exe) {
       const Image image = ParseImage(exe);
       // Address and size are both cleared, while the .rsrc section itself stays in the section
       // table.
       WriteU32(exe, image.DirectoryOffset(kResourceDirectory), 0);
       WriteU32(exe, image.DirectoryOffset(kResourceDirectory) + 4, 0);
     },
     "no resources"},
    {"ResourcesInsideASection",
     [](Bytes& exe) {
       const Image image = ParseImage(exe);
       // The directory address becomes 0x2010, still inside .rsrc but no longer at its start.
       WriteU32(exe, image.DirectoryOffset(kResourceDirectory),
                FindSection(image, ".rsrc")->virtual_address + 16);
     },
     "do not start a section"},
};

class RefusedImage : public ::testing::TestWithParam<Damage> {};

INSTANTIATE_TEST_SUITE_P(Damages, RefusedImage, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& info) {
                           return info.param.name;
                         });

// The message must contain the expected reason, so an image refused by some other check than the
// intended one still fails the test.
TEST_P(RefusedImage, SaysWhy) {
  Bytes exe = BuildSyntheticExe(SampleTree());
  GetParam().apply(exe);
  try {
    ReplacePayloadResource(exe, Filled(10, 1));
    FAIL() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().reason), std::string::npos) << error.what();
  }
}

// Code refers to data by address, so a section like .data2 cannot simply move when .rsrc grows, as
// .reloc can. The message must name the section in the way.
TEST(RefusedLayout, ASectionOtherThanRelocationsAfterTheResources) {
  SyntheticOptions options;
  options.after_resources = ".data2";
  try {
    ReplacePayloadResource(BuildSyntheticExe(SampleTree(), options), Filled(10, 1));
    FAIL() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(".data2"), std::string::npos) << error.what();
  }
}

// The inputs are an empty file, one that ends before the header offset at 0x3C, and 4096 generated
// bytes. Reading and writing must both refuse them with the same exception type.
TEST(RefusedLayout, NothingButAnExecutable) {
  for (const Bytes& input : {Bytes{}, Bytes{'M', 'Z'}, Filled(4096, 3)}) {
    EXPECT_THROW(ListResources(input), std::runtime_error);
    EXPECT_THROW(ReplacePayloadResource(input, Filled(10, 1)), std::runtime_error);
  }
}

}  // namespace
}  // namespace patchpack::pe::testing
