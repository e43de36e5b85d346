// What `check` says the rebuild makes of a kept entry's name, at the edges
// of the rule: which names are only renamed and which are damaged. (That
// the names agree with a real rebuild is check_agreement_test's.)
#include <gtest/gtest.h>

#include <string>

#include "tests/support/zip_fixtures.h"
#include "tools/patchpack/check/kept_entry_name.h"
#include "ui/text_encoding.h"

namespace patchpack {
namespace {

struct NameCase {
  const char* what;
  std::string stored;
  std::uint16_t flag;
  std::string central_extra;
  KeptNameChange change;
};

TEST(DescribeKeptName, RenamesTextAndDamagesOtherEncodings) {
  const std::string utf8 = "Дуб.dds";  // this file is UTF-8
  // Its UTF-8 bytes hold no Windows-1251 capital (Cyrillic ones all do).
  const std::string unchanged_utf8 = "€.dds";
  const std::string unicode_path =
      patcher::testing::ExtraField(0x7075, std::string("\x01\0\0\0\0", 5) + utf8);
  const NameCase cases[] = {
      {"lower-case ASCII", "a/b.txt", 0, "", KeptNameChange::kUnchanged},
      {"upper-case ASCII", "A/B.TXT", 0, "", KeptNameChange::kRenamed},
      {"ASCII flagged UTF-8 reads the same", "A.TXT", 0x0800, "", KeptNameChange::kRenamed},
      {"Windows-1251 text", patcher::Utf8ToCp1251("Дуб.dds"), 0, "", KeptNameChange::kRenamed},
      {"UTF-8 without marks", utf8, 0, "", KeptNameChange::kDamaged},
      {"flagged UTF-8", utf8, 0x0800, "", KeptNameChange::kDamaged},
      {"flagged UTF-8 loses the flag even unchanged", unchanged_utf8, 0x0800, "",
       KeptNameChange::kDamaged},
      {"a Unicode path field", utf8, 0, unicode_path, KeptNameChange::kDamaged},
      {"unmarked UTF-8 the lower-casing leaves alone", unchanged_utf8, 0, "",
       KeptNameChange::kUnchanged},
      {"a byte Windows-1251 text never holds", "A\x98\x01.dds", 0, "", KeptNameChange::kDamaged},
  };
  for (const NameCase& c : cases) {
    const KeptName kept =
        DescribeKeptName(c.stored, c.flag, c.central_extra, patcher::LowerCaseCp1251);
    EXPECT_EQ(kept.change, c.change) << c.what;
    std::string lowered = c.stored;
    patcher::LowerCaseCp1251(lowered.data());
    EXPECT_EQ(kept.written, lowered) << c.what;
    EXPECT_EQ(kept.why.empty(), c.change != KeptNameChange::kDamaged) << c.what;
  }
}

}  // namespace
}  // namespace patchpack
