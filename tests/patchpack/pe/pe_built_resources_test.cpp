// The resources of the built patcher.exe (build/win32 and build/win64), read
// back with the PE reader and held against what the program needs: dialog 101
// field by field, icon group 102 and its four images, the manifest, the
// message table and the payload. Also: only Windows' own DLLs are imported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>
#include <string>

#include "tests/patchpack/pe/pe_test_support.h"

namespace patchpack::pe::testing {
namespace {

constexpr std::uint16_t kRussian = 1049;
constexpr std::uint16_t kEnglishUs = 1033;
constexpr std::uint16_t kTypeIcon = 3;
constexpr std::uint16_t kTypeDialog = 5;
constexpr std::uint16_t kTypeGroupIcon = 14;
constexpr std::uint16_t kTypeManifest = 24;

class BuiltPatcher : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    PATCHER_READ_BUILT_OR_SKIP(GetParam(), exe_);
    resources_ = ListResources(exe_);
  }

  const PeResource& Get(const ResourceName& type, const ResourceName& name) {
    const PeResource* resource = FindResource(resources_, type, name);
    if (resource == nullptr) {
      ADD_FAILURE() << "resource missing";
      static const PeResource kNone;
      return kNone;
    }
    return *resource;
  }

  Bytes exe_;
  std::vector<PeResource> resources_;
};

INSTANTIATE_TEST_SUITE_P(Presets, BuiltPatcher, ::testing::ValuesIn(kWindowsPresets));

// Reads a dialog template's fields in order.
class TemplateReader {
 public:
  explicit TemplateReader(const Bytes& bytes) : bytes_(bytes) {}
  std::uint16_t Word() {
    const std::uint16_t value = ReadU16(bytes_, at_, "dialog template");
    at_ += 2;
    return value;
  }
  std::uint32_t Dword() {
    const std::uint32_t value = ReadU32(bytes_, at_, "dialog template");
    at_ += 4;
    return value;
  }
  std::uint8_t Byte() {
    CheckRange(bytes_.size(), at_, 1, "dialog template");
    return bytes_[at_++];
  }
  // A string or, after 0xFFFF, an ordinal, rendered as "#N".
  std::u16string SzOrOrd() {
    const std::uint16_t first = Word();
    if (first == 0xFFFF) {
      const std::string number = "#" + std::to_string(Word());
      return std::u16string(number.begin(), number.end());
    }
    std::u16string text;
    for (std::uint16_t c = first; c != 0; c = Word()) text.push_back(static_cast<char16_t>(c));
    return text;
  }
  void AlignToDword() { at_ = (at_ + 3) & ~std::size_t{3}; }
  std::size_t Position() const { return at_; }

 private:
  const Bytes& bytes_;
  std::size_t at_ = 0;
};

struct ExpectedControl {
  std::u16string window_class;  // "#128" button, "#129" edit
  std::uint32_t id;
  std::uint32_t style;
  std::int16_t x, y, cx, cy;
};

TEST_P(BuiltPatcher, DialogTemplateHasTheProgressDialogsFields) {
  const PeResource& dialog = Get(ResourceName::Id(kTypeDialog), ResourceName::Id(101));
  EXPECT_EQ(dialog.language, kRussian);
  TemplateReader t(dialog.bytes);
  EXPECT_EQ(t.Word(), 1);       // template version
  EXPECT_EQ(t.Word(), 0xFFFF);  // extended template
  EXPECT_EQ(t.Dword(), 0u);     // help id
  EXPECT_EQ(t.Dword(), 0x00020000u);
  EXPECT_EQ(t.Dword(), 0x800008CCu);
  const std::uint16_t controls = t.Word();
  EXPECT_EQ(controls, 2);
  EXPECT_EQ(static_cast<std::int16_t>(t.Word()), 0);
  EXPECT_EQ(static_cast<std::int16_t>(t.Word()), 0);
  EXPECT_EQ(static_cast<std::int16_t>(t.Word()), 155);
  EXPECT_EQ(static_cast<std::int16_t>(t.Word()), 51);
  EXPECT_EQ(t.SzOrOrd(), u"");  // menu
  EXPECT_EQ(t.SzOrOrd(), u"");  // window class: the standard dialog class
  EXPECT_EQ(t.SzOrOrd(), u"");  // title
  EXPECT_EQ(t.Word(), 8);       // point size
  EXPECT_EQ(t.Word(), 400);     // weight
  EXPECT_EQ(t.Byte(), 0);       // not italic
  EXPECT_EQ(t.Byte(), 1);       // DEFAULT_CHARSET
  EXPECT_EQ(t.SzOrOrd(), u"MS Shell Dlg");

  const ExpectedControl expected[] = {
      {u"#128", 2, 0x50010000u, 53, 30, 50, 14},
      {u"#129", 1005, 0x50010805u, 7, 7, 141, 21},
  };
  ASSERT_EQ(controls, std::size(expected));
  for (const ExpectedControl& control : expected) {
    SCOPED_TRACE(control.id);
    t.AlignToDword();
    EXPECT_EQ(t.Dword(), 0u);  // help id
    EXPECT_EQ(t.Dword(), 0u);  // extended style
    EXPECT_EQ(t.Dword(), control.style);
    EXPECT_EQ(static_cast<std::int16_t>(t.Word()), control.x);
    EXPECT_EQ(static_cast<std::int16_t>(t.Word()), control.y);
    EXPECT_EQ(static_cast<std::int16_t>(t.Word()), control.cx);
    EXPECT_EQ(static_cast<std::int16_t>(t.Word()), control.cy);
    EXPECT_EQ(t.Dword(), control.id);
    EXPECT_EQ(t.SzOrOrd(), control.window_class);
    EXPECT_EQ(t.SzOrOrd(), u"");  // text
    EXPECT_EQ(t.Word(), 0);       // no creation data
  }
  EXPECT_EQ(t.Position(), dialog.bytes.size());
}

TEST_P(BuiltPatcher, IconGroupHoldsFour32BitImages) {
  const PeResource& group = Get(ResourceName::Id(kTypeGroupIcon), ResourceName::Id(102));
  EXPECT_EQ(group.language, kRussian);
  ASSERT_GE(group.bytes.size(), 6u);
  EXPECT_EQ(ReadU16(group.bytes, 0, ""), 0);
  EXPECT_EQ(ReadU16(group.bytes, 2, ""), 1);  // icons
  ASSERT_EQ(ReadU16(group.bytes, 4, ""), 4);
  ASSERT_EQ(group.bytes.size(), 6u + 4 * 14);

  const int sizes[] = {16, 24, 32, 48};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(sizes[i]);
    const std::size_t entry = 6 + 14 * i;
    EXPECT_EQ(group.bytes[entry], sizes[i]);      // width
    EXPECT_EQ(group.bytes[entry + 1], sizes[i]);  // height
    EXPECT_EQ(ReadU16(group.bytes, entry + 4, ""), 1);
    EXPECT_EQ(ReadU16(group.bytes, entry + 6, ""), 32);
    const std::uint32_t bytes_in_resource = ReadU32(group.bytes, entry + 8, "");
    const std::uint16_t icon_id = ReadU16(group.bytes, entry + 12, "");
    EXPECT_EQ(icon_id, i + 1);

    const PeResource& image = Get(ResourceName::Id(kTypeIcon), ResourceName::Id(icon_id));
    EXPECT_EQ(image.language, kRussian);
    EXPECT_EQ(image.bytes.size(), bytes_in_resource);
    // A device-independent bitmap: header, height doubled for the mask.
    ASSERT_GE(image.bytes.size(), 40u);
    EXPECT_EQ(ReadU32(image.bytes, 0, ""), 40u);
    EXPECT_EQ(static_cast<std::int32_t>(ReadU32(image.bytes, 4, "")), sizes[i]);
    EXPECT_EQ(static_cast<std::int32_t>(ReadU32(image.bytes, 8, "")), 2 * sizes[i]);
    EXPECT_EQ(ReadU16(image.bytes, 14, ""), 32);
    const std::size_t mask_stride = ((sizes[i] + 31) / 32) * 4;
    EXPECT_EQ(image.bytes.size(), 40u + 4u * sizes[i] * sizes[i] + mask_stride * sizes[i]);
  }
}

TEST_P(BuiltPatcher, TheIconGroupIsTheOnlyOne) {
  int groups = 0;
  for (const PeResource& r : resources_) groups += r.type == ResourceName::Id(kTypeGroupIcon);
  EXPECT_EQ(groups, 1);
}

TEST_P(BuiltPatcher, ManifestAsksForAdministratorRightsCommonControlsAndDpiAwareness) {
  const PeResource& manifest = Get(ResourceName::Id(kTypeManifest), ResourceName::Id(1));
  EXPECT_EQ(manifest.language, kEnglishUs);
  const std::string text(manifest.bytes.begin(), manifest.bytes.end());
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(<assembly\b[^>]*\bmanifestVersion="1\.0")")));
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(<requestedExecutionLevel\s+level="requireAdministrator"\s+)"
                       R"(uiAccess="false"\s*/>)")));
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(<assemblyIdentity\s+type="win32"\s+)"
                       R"(name="Microsoft\.Windows\.Common-Controls"\s+version="6\.0\.0\.0"\s+)"
                       R"(processorArchitecture="\*"\s+publicKeyToken="6595b64144ccf1df"\s+)"
                       R"(language="\*"\s*/>)")));
  EXPECT_TRUE(std::regex_search(text, std::regex(R"(<dpiAware\b[^>]*>true</dpiAware>)")));
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(<dpiAwareness\b[^>]*>PerMonitorV2, System</dpiAwareness>)")));
  // Vista, 7, 8, 8.1 and 10/11, in that order.
  std::vector<std::string> systems;
  const std::regex supported(R"re(<supportedOS\s+Id="(\{[0-9a-f-]{36}\})"\s*/>)re");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), supported);
       it != std::sregex_iterator(); ++it) {
    systems.push_back((*it)[1]);
  }
  EXPECT_EQ(systems,
            (std::vector<std::string>{
                "{e2011457-1546-43c5-a5fe-008deee3d3f0}", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
                "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}));
  // The elements, in document order.
  std::vector<std::string> elements;
  const std::regex open_tag(R"(<([A-Za-z][A-Za-z0-9:]*))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), open_tag);
       it != std::sregex_iterator(); ++it) {
    elements.push_back((*it)[1]);
  }
  EXPECT_EQ(elements,
            (std::vector<std::string>{
                "assembly", "dependency", "dependentAssembly", "assemblyIdentity", "trustInfo",
                "security", "requestedPrivileges", "requestedExecutionLevel", "compatibility",
                "application", "supportedOS", "supportedOS", "supportedOS", "supportedOS",
                "supportedOS", "application", "windowsSettings", "dpiAware", "dpiAwareness"}));
}

TEST_P(BuiltPatcher, MessageTableIsTheShippedText) {
  Bytes messages;
  ASSERT_TRUE(ReadFileBytes(SourcePath("resources/messages.txt"), &messages));
  const PeResource& table = Get(ResourceName::Text(u"LOCAL"), ResourceName::Id(103));
  EXPECT_EQ(table.language, kRussian);
  EXPECT_EQ(table.bytes, messages);
}

TEST_P(BuiltPatcher, PayloadIsTheOneTheBuildEmbedded) {
  Bytes embedded;
  ASSERT_TRUE(ReadFileBytes(BuildTree(GetParam()) + "/resources/patchdata.bin", &embedded));
  const PeResource& payload = Get(ResourceName::Text(u"PATCHDATA"), ResourceName::Id(101));
  EXPECT_EQ(payload.language, 0);
  EXPECT_EQ(payload.bytes, embedded);
}

TEST_P(BuiltPatcher, HoldsNoOtherResources) {
  std::set<std::string> seen;
  for (const PeResource& r : resources_) {
    const std::string type = r.type.is_id ? std::to_string(r.type.id)
                                          : std::string(r.type.text.begin(), r.type.text.end());
    seen.insert(type + "/" + std::to_string(r.name.id) + "/" + std::to_string(r.language));
  }
  EXPECT_EQ(seen, (std::set<std::string>{"LOCAL/103/1049", "PATCHDATA/101/0", "3/1/1049",
                                         "3/2/1049", "3/3/1049", "3/4/1049", "5/101/1049",
                                         "14/102/1049", "24/1/1033"}));
}

TEST_P(BuiltPatcher, IsAGuiProgramForItsMachineWithTheLinkersChecksum) {
  const Image image = ParseImage(exe_);
  const bool x64 = std::string(GetParam()) == "win64";
  EXPECT_EQ(image.pe32_plus, x64);
  EXPECT_EQ(Machine(exe_, image), x64 ? 0x8664 : 0x014C);
  EXPECT_EQ(PeTargetName(exe_), GetParam());
  EXPECT_EQ(ReadU16(exe_, image.optional_header_offset + 68, "subsystem"), 2);  // GUI
  // Large-address-aware (the file header's characteristics): the x86 program
  // has 4 GB on 64-bit Windows; the x64 one has it from the linker anyway.
  const std::size_t file_header = image.optional_header_offset - 20;
  EXPECT_NE(ReadU16(exe_, file_header + 18, "characteristics") & 0x0020, 0);
  // The linker's checksum is an independent check of ours.
  EXPECT_EQ(ReadU32(exe_, image.CheckSumOffset(), "checksum"),
            ComputeChecksum(exe_, image.CheckSumOffset()));
  ExpectConsistentLayout(exe_);
}

// The names of the DLLs the import directory names.
std::vector<std::string> ImportedDlls(const Bytes& exe) {
  const Image image = ParseImage(exe);
  const DataDirectory imports = image.Directory(exe, 1);
  std::vector<std::string> names;
  for (std::uint32_t at = imports.rva;; at += 20) {
    const std::size_t descriptor = image.FileOffset(at, 20, "import descriptor");
    const std::uint32_t name_rva = ReadU32(exe, descriptor + 12, "import descriptor");
    if (name_rva == 0) break;
    std::string name;
    for (std::size_t c = image.FileOffset(name_rva, 1, "DLL name"); exe.at(c) != 0; ++c) {
      name.push_back(static_cast<char>(std::tolower(exe[c])));
    }
    names.push_back(name);
  }
  return names;
}

// The loader resolves these imports before WinMain can restrict the DLL
// search, with the program's folder searched first for each DLL (and for
// each DLL those import) that is not a Known DLL. So only kernel32, advapi32
// and msvcrt, Known DLLs whose own imports are too, are imported; user32 and
// shell32 are loaded at run time from the system folder (under Wine, user32
// imports version.dll), and comctl32, uxtheme, version and the like never
// directly.
TEST_P(BuiltPatcher, ImportsOnlyWhatIsSafeBeforeWinMain) {
  const std::set<std::string> windows_own = {"kernel32.dll", "advapi32.dll", "msvcrt.dll"};
  const std::vector<std::string> dlls = ImportedDlls(exe_);
  EXPECT_FALSE(dlls.empty());
  for (const std::string& dll : dlls) EXPECT_TRUE(windows_own.count(dll)) << dll;
}

}  // namespace
}  // namespace patchpack::pe::testing
