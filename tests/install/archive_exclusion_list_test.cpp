/*
 * Checks the lookup of names in an exclusion list against members, near misses and a larger
 * generated set. Each test adds its names, sorts the list once and only then searches it. The
 * strings must outlive the list, so they are kept in vectors declared before it.
 */
#include "install/archive_exclusion_list.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace patcher {
namespace {

// Passes the length explicitly, so a zero byte inside a name counts as part of it.
bool Contains(const ExclusionList& list, const std::string& name) {
  return list.Contains(name.data(), name.size());
}

// Names with bytes above 127 among ASCII ones, prefixes of each other and
// duplicates: a search that compared bytes as signed chars, or that treated
// a prefix as equal, would miss or invent members.
TEST(ExclusionListTest, FindsExactlyItsMembers) {
  const std::vector<std::string> members = {"textures\\\xE0\xE1.dds",
                                            "a",
                                            "ab",
                                            "abc",
                                            "\xFF",
                                            "\x80",
                                            "\x7F",
                                            "z",
                                            "\x01",
                                            "\xE0",
                                            "b",
                                            "b",
                                            "ab\xE0",
                                            "sounds\\x.wav"};
  // Near misses of the members: one byte changed, a last byte dropped or added, or another letter
  // case. The two-byte name E0 00 would be taken for the member E0 by a comparison that stopped at
  // a zero byte.
  const std::vector<std::string> strangers = {"",
                                              "A",
                                              "abcd",
                                              "\xFE",
                                              "\x81",
                                              "\x7E",
                                              "textures\\\xE0\xE1.dd",
                                              "ab\xE1",
                                              "aa",
                                              std::string("\xE0\0", 2),
                                              "sounds\\x.WAV"};
  ExclusionList list;
  for (const std::string& name : members) list.Add(name);
  list.Sort();
  for (const std::string& name : members) EXPECT_TRUE(Contains(list, name)) << name;
  for (const std::string& name : strangers) EXPECT_FALSE(Contains(list, name)) << name;
}

TEST(ExclusionListTest, EmptyListHoldsNothing) {
  ExclusionList list;
  list.Sort();
  EXPECT_FALSE(Contains(list, "a"));
  EXPECT_FALSE(Contains(list, ""));
}

TEST(ExclusionListTest, ManyNamesInAnyOrder) {
  // The list holds views: the names live here.
  std::vector<std::string> names;
  // Adds the 1000 odd numbers from 1999 down to 1. Byte order differs from number order, and the
  // trailing C0 makes the sign matter: as unsigned bytes "entry1\xC0" sorts after "entry10...", as
  // signed ones before it.
  for (int i = 1999; i >= 0; i -= 2) names.push_back("entry" + std::to_string(i) + "\xC0");
  ExclusionList list;
  // The reference is needed: a copy made per pass would be gone before the search, leaving the
  // list with a dangling view.
  for (const std::string& name : names) list.Add(name);
  list.Sort();
  // Even numbers were never added, so every second lookup must miss, each between or beside real
  // members.
  for (int i = 0; i < 2000; ++i) {
    EXPECT_EQ(Contains(list, "entry" + std::to_string(i) + "\xC0"), i % 2 == 1) << i;
  }
}

}  // namespace
}  // namespace patcher
