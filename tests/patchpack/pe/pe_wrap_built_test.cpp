// Wrapping the built patcher.exe (build/win32, build/win64) with payloads of
// several sizes: the payload arrives whole, every other resource and every
// other section keeps its bytes, and the image stays loadable.
#include <gtest/gtest.h>

#include "tests/patchpack/pe/pe_test_support.h"

namespace patchpack::pe::testing {
namespace {

struct WrapCase {
  const char* preset;
  std::size_t payload_size;
};

// gtest accepts only letters, digits and underscores in these names and needs them unique, so
// preset and size together must differ between cases; {"win32", 20000} becomes win32_20000.
std::string CaseName(const ::testing::TestParamInfo<WrapCase>& info) {
  return std::string(info.param.preset) + "_" + std::to_string(info.param.payload_size);
}

class WrapBuilt : public ::testing::TestWithParam<WrapCase> {
 protected:
  void SetUp() override {
    PATCHER_READ_BUILT_OR_SKIP(GetParam().preset, stub_);
    payload_ = Filled(GetParam().payload_size, 42);
    wrapped_ = ReplacePayloadResource(stub_, payload_);
  }
  Bytes stub_, payload_, wrapped_;
};

// Empty, smaller than the sample, a few pages, and several megabytes.
INSTANTIATE_TEST_SUITE_P(Sizes, WrapBuilt,
                         ::testing::Values(WrapCase{"win32", 0}, WrapCase{"win32", 1},
                                           WrapCase{"win32", 20000}, WrapCase{"win32", 6000000},
                                           WrapCase{"win64", 0}, WrapCase{"win64", 1},
                                           WrapCase{"win64", 20000}, WrapCase{"win64", 6000000}),
                         CaseName);

TEST_P(WrapBuilt, PayloadIsReplacedAndEveryOtherResourceKept) {
  const std::vector<PeResource> before = ListResources(stub_);
  const std::vector<PeResource> after = ListResources(wrapped_);
  // A different count ends the test here, because the loop uses one index for both lists.
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    // Keys are compared position by position, so a changed order fails just as a changed key does.
    EXPECT_TRUE(KeyOf(after[i]) == KeyOf(before[i])) << i;
    if (IsPayload(after[i])) {
      EXPECT_EQ(after[i].bytes, payload_);
      // The payload is expected under language 0 whatever language the stub had it under.
      EXPECT_EQ(after[i].language, 0);
    } else {
      EXPECT_EQ(after[i].bytes, before[i].bytes) << i;
      EXPECT_EQ(after[i].code_page, before[i].code_page) << i;
    }
  }
}

TEST_P(WrapBuilt, LayoutStaysLoadable) { ExpectConsistentLayout(wrapped_); }

TEST_P(WrapBuilt, OtherSectionsKeepTheirBytesAndTheCodeItsAddresses) {
  const Image old_image = ParseImage(stub_);
  const Image new_image = ParseImage(wrapped_);
  ASSERT_EQ(new_image.sections.size(), old_image.sections.size());
  for (std::size_t i = 0; i < old_image.sections.size(); ++i) {
    const Section& old_section = old_image.sections[i];
    const Section& new_section = new_image.sections[i];
    SCOPED_TRACE(old_section.name);
    EXPECT_EQ(new_section.name, old_section.name);
    // The payload lives in this section, so its bytes and place may change; its name and its
    // position in the section table were checked above.
    if (old_section.name == ".rsrc") continue;
    EXPECT_EQ(SectionData(wrapped_, new_section), SectionData(stub_, old_section));
    // Only the relocations, which nothing addresses, may move.
    if (old_section.name != ".reloc") {
      EXPECT_EQ(new_section.virtual_address, old_section.virtual_address);
    }
  }
  // The headers differ only in the fields the writer keeps up to date.
  const std::uint32_t header_size =
      ReadU32(stub_, old_image.optional_header_offset + 60, "size of headers");
  // The stub's header size cuts both files. That field is not blanked below, so a wrapped file
  // with another header size still fails.
  Bytes old_headers(stub_.begin(), stub_.begin() + header_size);
  Bytes new_headers(wrapped_.begin(), wrapped_.begin() + header_size);
  // Blanked in both copies before comparing: for the resource directory only its size (+4), for
  // the relocations only their address. The resource address and the relocation size must
  // therefore stay equal.
  for (std::size_t field :
       {old_image.SizeOfInitializedDataOffset(), old_image.SizeOfImageOffset(),
        old_image.CheckSumOffset(), old_image.DirectoryOffset(kResourceDirectory) + 4,
        old_image.DirectoryOffset(kBaseRelocationDirectory)}) {
    WriteU32(old_headers, field, 0);
    WriteU32(new_headers, field, 0);
  }
  for (const Section& section : old_image.sections) {
    // Within a section header these are the virtual size, virtual address, raw size and raw
    // pointer. The name at 0 and the characteristics at 36 are still compared.
    for (std::size_t field : {8, 12, 16, 20}) {
      WriteU32(old_headers, section.header_offset + field, 0);
      WriteU32(new_headers, section.header_offset + field, 0);
    }
  }
  EXPECT_EQ(new_headers, old_headers);
}

// A second wrap has to replace the first payload without leaving a trace of its size, padding or
// layout. The odd size 123457 makes the padding part of the comparison.
TEST_P(WrapBuilt, WrappingAWrappedProgramEqualsWrappingTheStub) {
  const Bytes other = Filled(123457, 7);
  EXPECT_EQ(ReplacePayloadResource(wrapped_, other), ReplacePayloadResource(stub_, other));
}

}  // namespace
}  // namespace patchpack::pe::testing
