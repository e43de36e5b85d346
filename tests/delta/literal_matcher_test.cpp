// The encoder's pass that parses literals and copies again by cost: what it
// makes of a few pieces, and that the stream of its pieces applies to the
// exact result.
#include "delta/encoder/literal_matcher.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "delta/delta_stream_writer.h"
#include "delta/encoder/literal_cost.h"
#include "delta/encoder/suffix_matcher.h"
#include "tests/delta/delta_test_inputs.h"

namespace patcher::delta::testing {
namespace {

// Feeds piece lists and their result bytes to MatchLiterals, then checks what comes back in two
// ways: by the pieces themselves, and by writing them as a stream and applying that to the base.
// The table cases build list and result side by side through Input, so each expectation can be
// exact. The text test takes its lists from MatchWithSuffixArray instead and checks only the
// applied result. The last two tests cover the helpers alone: WorthMatchingLiterals on totals of
// copied and inserted bytes, LiteralCosts on a repeat within one buffer.
constexpr std::size_t kBaseSize = 64 << 10;

// The range is not checked: at + size must stay within bytes.
Bytes Slice(const Bytes& bytes, std::size_t at, std::size_t size) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(at),
               bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
}

// Pieces as the matcher would give them, and the result they make.
struct Input {
  PieceList list;
  Bytes result;

  // List and result must grow together and in the same order, since the pass is given both and the
  // list has to describe exactly these result bytes.
  void Copy(const Bytes& base, std::size_t at, std::size_t size) {
    list.Copy(at, size);
    const Bytes bytes = Slice(base, at, size);
    result.insert(result.end(), bytes.begin(), bytes.end());
  }
  void Insert(const Bytes& bytes) {
    list.Insert(bytes.data(), bytes.size());
    result.insert(result.end(), bytes.begin(), bytes.end());
  }
};

struct Case {
  const char* name;
  // Called inside the test, because the base it slices is generated there; the table holds only
  // the recipe.
  std::function<void(const Bytes& base, Input* input)> make;
  // The pieces the pass must make: op, base position (for copies), length.
  std::vector<Piece> expected;
};

// Inserts print no base, so only their length and place in the order are compared.
std::string Describe(const std::vector<Piece>& pieces) {
  std::string out;
  for (const Piece& piece : pieces) {
    out += piece.op == Op::kCopy ? "copy " + std::to_string(piece.base) + "+" : "insert ";
    out += std::to_string(piece.length) + "; ";
  }
  return out;
}

const Case kCases[] = {
    {"an inserted stretch that repeats base text far away becomes a copy of it",
     [](const Bytes& base, Input* input) {
       input->Copy(base, 0, 20000);
       input->Insert(Slice(base, 40000, 400));
       // Goes on at 20000, where the first copy ended, so the 400 bytes from 40000 are a detour
       // there and back.
       input->Copy(base, 20000, 20000);
     },
     {{Op::kCopy, 0, 20000}, {Op::kCopy, 40000, 400}, {Op::kCopy, 20000, 20000}}},
    {"new bytes with nothing like them in the base stay as they were",
     [](const Bytes&, Input* input) { input->Insert(RandomBytes(3000, 7)); },
     {{Op::kInsert, 0, 3000}}},
    {"literals between copies, with nothing like them in the base, stay as they were",
     [](const Bytes& base, Input* input) {
       input->Copy(base, 1000, 5000);
       input->Insert(RandomBytes(200, 8));
       input->Copy(base, 6000, 9000);
     },
     {{Op::kCopy, 1000, 5000}, {Op::kInsert, 0, 200}, {Op::kCopy, 6000, 9000}}},
    {"a short copy from far away costs more in seeks than its bytes as literals",
     [](const Bytes& base, Input* input) {
       input->Copy(base, 0, 1000);
       // The neighbours run 0 to 1000 and 1008 to 2008, at the same alignment. With these 8 bytes
       // as literals the base position only moves forward past the gap; as a copy it jumps to
       // 50000 and back.
       input->Copy(base, 50000, 8);
       input->Copy(base, 1008, 1000);
     },
     {{Op::kCopy, 0, 1000}, {Op::kInsert, 0, 8}, {Op::kCopy, 1008, 1000}}},
    {"a copy the matcher split around a changed byte goes on at the same alignment",
     [](const Bytes& base, Input* input) {
       input->Copy(base, 3000, 500);
       Bytes changed = Slice(base, 3500, 1);
       // XOR with a nonzero value guarantees a byte different from the base's at 3500.
       changed[0] ^= 0x5A;
       input->Insert(changed);
       input->Copy(base, 3501, 700);
     },
     {{Op::kCopy, 3000, 500}, {Op::kInsert, 0, 1}, {Op::kCopy, 3501, 700}}},
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name for the parameter
// in its messages.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class LiteralMatcherTest : public ::testing::TestWithParam<Case> {};

TEST_P(LiteralMatcherTest, MakesTheCheapestPiecesAndTheStreamAppliesExactly) {
  const Bytes base = RandomBytes(kBaseSize, 3);
  Input input;
  GetParam().make(base, &input);
  const SuffixIndex index = BuildSuffixIndex(base.data(), base.size(), kBaseSize, 1, kBaseSize);
  const std::vector<PieceList> lists = MatchLiterals(
      index, input.result.data(), input.result.size(), {input.list}, LiteralMatchOptions{});
  // Must stop the test on failure, as lists[0] is read next.
  ASSERT_EQ(lists.size(), 1u);

  std::vector<Piece> got = lists[0].pieces;
  for (Piece& piece : got) {
    if (piece.op == Op::kInsert) piece.base = 0;
  }
  EXPECT_EQ(Describe(got), Describe(GetParam().expected));

  // Written from lists, not from got, whose insert bases were overwritten for the comparison.
  DeltaStreamWriter writer;
  WritePieces(lists, &writer);
  Bytes made;
  ASSERT_TRUE(Apply(writer.Finish(), base, input.result.size(), &made));
  EXPECT_EQ(made, input.result);
}

INSTANTIATE_TEST_SUITE_P(Cases, LiteralMatcherTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           // GoogleTest does not accept spaces or punctuation in parameter names,
                           // so only letters and digits stay; the index appended below keeps names
                           // unique.
                           for (const char* c = info.param.name; *c != '\0'; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name + std::to_string(info.index);
                         });

// Text parsed again over many lists (threads) still makes the result
// exactly, with the lists' order and base positions kept across them.
TEST(LiteralMatcher, ManyListsOfTextApplyExactly) {
  std::mt19937 random(5);
  const char* words[] = {"function ", "return ", "const ", "value",     "(node)",      ";\n",
                         "{ ",        "} ",      "if (",   "kind === ", "SyntaxKind.", "undefined"};
  Bytes base;
  // The last word may run past 3 MiB, by at most 10 bytes, so the tail below is measured from
  // base.size().
  while (base.size() < (3u << 20)) {
    const std::string word = words[random() % 12];
    base.insert(base.end(), word.begin(), word.end());
  }
  // The result: the base with a stretch moved and a few words changed.
  Bytes result = Slice(base, 1u << 20, 1u << 20);
  // The first two MiB trade places: the result takes base bytes from 1 MiB, then from 0, then from
  // 2 MiB to the end, and has the base's size.
  const Bytes head = Slice(base, 0, 1u << 20);
  result.insert(result.end(), head.begin(), head.end());
  const Bytes tail = Slice(base, 2u << 20, base.size() - (2u << 20));
  result.insert(result.end(), tail.begin(), tail.end());
  // Flips one bit in each of 79 bytes, turning for example 'f' into 'F', so long matches are
  // broken up by small differences.
  for (std::size_t at = 777; at < result.size(); at += 40000) result[at] ^= 0x20;

  const SuffixIndex index =
      BuildSuffixIndex(base.data(), base.size(), std::size_t{1} << 20, 4, std::size_t{4} << 20);
  SuffixMatchOptions match;
  match.threads = 3;
  const std::vector<PieceList> found =
      MatchWithSuffixArray(index, result.data(), result.size(), match);
  // With a single list the test would pass without trying what it is for.
  ASSERT_GT(found.size(), 1u);
  LiteralMatchOptions options;
  options.threads = 3;
  const std::vector<PieceList> lists =
      MatchLiterals(index, result.data(), result.size(), found, options);
  DeltaStreamWriter writer;
  WritePieces(lists, &writer);
  Bytes made;
  ASSERT_TRUE(Apply(writer.Finish(), base, result.size(), &made));
  EXPECT_TRUE(made == result);
}

// The parse is skipped where most of the result is literals.
TEST(LiteralMatcher, WorthItOnlyWhereLiteralsAreAtMostHalf) {
  // As long as the largest insert in the rows, which reads its bytes from here.
  const Bytes literals = RandomBytes(600, 4);
  struct Row {
    std::size_t copied;
    std::size_t inserted;
    bool worth;
  };
  // Exactly half, 500 of 1000, still counts as worth it, and so does an empty result; 600 of 1000
  // does not.
  for (const Row& row : {Row{1000, 400, true}, Row{500, 500, true}, Row{400, 600, false},
                         Row{0, 600, false}, Row{0, 0, true}}) {
    // Copies and literals sit in separate lists, so the answer must come from the sum over both:
    // in the first row the second list alone is all literals.
    std::vector<PieceList> lists(2);
    lists[0].Copy(0, row.copied);
    lists[1].Insert(literals.data(), row.inserted);
    EXPECT_EQ(WorthMatchingLiterals(lists, row.copied + row.inserted), row.worth)
        << row.copied << " copied, " << row.inserted << " inserted";
  }
}

// The estimate of literals' cost: a repeat inside the bytes costs its
// bytes far less than fresh ones do.
TEST(LiteralCost, RepeatsCostLessThanFreshBytes) {
  const Bytes fresh = RandomBytes(4000, 9);
  Bytes bytes = fresh;
  // Positions 4000 to 5999 repeat 1000 to 2999.
  bytes.insert(bytes.end(), fresh.begin() + 1000, fresh.begin() + 3000);
  const std::vector<float> costs = LiteralCosts(bytes.data(), bytes.size(), 6.0);
  ASSERT_EQ(costs.size(), bytes.size());
  // Position 1999 is repeated later at 4999 yet keeps the full 6.0: only a byte with an earlier
  // occurrence gets cheaper.
  for (std::size_t at : {0u, 1999u, 3999u}) EXPECT_FLOAT_EQ(costs[at], 6.0f) << at;
  // Covers the first and last bytes of the repeat, so its start may not carry a higher cost
  // either.
  for (std::size_t at : {4000u, 5000u, 5999u}) EXPECT_LT(costs[at], 0.1f) << at;
}

}  // namespace
}  // namespace patcher::delta::testing
