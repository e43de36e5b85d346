#include "delta/encoder/literal_matcher.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <thread>

#include "delta/delta_format.h"
#include "delta/encoder/literal_cost.h"
#include "delta/encoder/match_length.h"
#include "delta/encoder/suffix_search.h"

namespace patcher::delta {

namespace {

using Index = std::int64_t;

// What a byte of the control part costs after compression, in bits: the
// varints of counts and seeks are close to random, so LZMA saves little.
constexpr double kControlByteBits = 7.0;
// The shortest copy weighed away from the current alignment; nearer ones
// may be a byte long.
constexpr Index kFarCopyLength = 6;
// Copies are weighed at every length up to this one, and at their whole
// length; a match of at least kTakeLength bytes is taken whole, and the
// bytes it covers are not searched again.
constexpr Index kEveryLength = 32;
constexpr Index kTakeLength = 256;
// The base is searched only where no candidate at hand matches this far.
constexpr Index kSearchBelow = 32;
// This many matches on each side of the longest one in the suffix array are
// weighed too: a little shorter but nearer may cost less.
constexpr Index kTieNeighbours = 32;
// The parse runs over windows of at most this many bytes, one after the
// other, each from where the last one's cheapest path ended.
constexpr std::size_t kWindow = std::size_t{1} << 16;

unsigned VarintBytes(std::uint64_t value) {
  unsigned bytes = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++bytes;
  }
  return bytes;
}

double OpBits(std::uint64_t count) { return kControlByteBits * VarintBytes(count << 2); }

double SeekBits(Index move) { return move == 0 ? 0.0 : OpBits(ZigZag(move)); }

struct Match {
  Index position = 0;
  Index length = 0;
};

// The longest match of `target` in one stretch (suffix_search.h); of the
// matches beside it in the array, the one whose seek and length cost least.
Match LongestIn(const SuffixStretchView& stretch, const std::uint8_t* target, Index target_size,
                Index preferred, double literal_bits) {
  const SuffixHit hit = FindLongestSuffix(stretch, target, target_size);
  if (hit.rank < 0) return Match{};
  const Index rank = hit.rank;
  Match best{stretch.suffixes[rank], hit.length};
  // Of the matches next to it in the array, which share most of its
  // length, the one whose seek and length cost least.
  auto worth = [&](Index position, Index length) {
    return static_cast<double>(length) * literal_bits - SeekBits(position - preferred);
  };
  double best_worth = worth(best.position, best.length);
  for (const Index step : {Index{-1}, Index{1}}) {
    Index length = best.length;
    for (Index k = 1; k <= kTieNeighbours; ++k) {
      const Index other = rank + step * k;
      if (other < 0 || other >= stretch.size) break;
      length = std::min(length, stretch.Common(other, target, target_size));
      if (length < kFarCopyLength) break;
      const double other_worth = worth(stretch.suffixes[other], length);
      if (other_worth > best_worth) {
        best_worth = other_worth;
        best = Match{stretch.suffixes[other], length};
      }
    }
  }
  return best;
}

Match Longest(const SuffixIndex& index, const std::uint8_t* target, Index target_size,
              Index preferred, double literal_bits) {
  Match best;
  for (const SuffixIndex::Stretch& stretch : index.stretches) {
    if (stretch.size == 0) continue;
    const auto start = static_cast<Index>(stretch.start);
    const SuffixStretchView view{index.base + stretch.start, static_cast<Index>(stretch.size),
                                 stretch.suffixes.data(),
                                 stretch.first_rank.empty() ? nullptr : stretch.first_rank.data()};
    Match match = LongestIn(view, target, target_size, preferred - start, literal_bits);
    match.position += start;
    const auto worth = [&](const Match& m) {
      return static_cast<double>(m.length) * literal_bits - SeekBits(m.position - preferred);
    };
    if (best.length == 0 || worth(match) > worth(best)) {
      best = match;
    }
  }
  return best;
}

// Where the parse stands: the base position after the last copy, and the
// alignment (base position less result position) that copy ended on.
struct State {
  Index position = 0;
  Index offset = 0;
};

// One of the matcher's pieces inside a stretch: a copy from `base`, or
// (base -1) literals whose costs begin at `cost_at` of the list's costs.
struct Segment {
  Index begin = 0;  // in the result
  Index end = 0;
  Index base = -1;
  std::size_t cost_at = 0;
};

// A stretch of the result to parse again: the matcher's pieces in it, the
// literals' costs, and the state before it.
struct Stretch {
  Index begin = 0;
  Index end = 0;
  std::vector<Segment> segments;
  const float* costs = nullptr;  // of the list's literals, in bits
  float copied_bits = 0;         // the cost of a copied byte as a literal
  State state;
};

class Parser {
 public:
  Parser(const SuffixIndex& index, const std::uint8_t* result, const LiteralMatchOptions& options)
      : index_(index),
        base_(index.base),
        base_size_(static_cast<Index>(index.base_size)),
        result_(result),
        literal_bits_(options.literal_bits) {}

  // Parses `stretch` into `out`; returns the state after it.
  State Parse(const Stretch& stretch, PieceList* out) {
    State state = stretch.state;
    for (Index begin = stretch.begin; begin < stretch.end;) {
      const Index end = std::min<Index>(stretch.end, begin + static_cast<Index>(kWindow));
      state = ParseWindow(stretch, begin, end, state, out);
      begin = end;
    }
    return state;
  }

 private:
  struct Node {
    float cost = std::numeric_limits<float>::infinity();
    std::int32_t from = 0;  // the window position the step came from
    Index source = -1;      // the base position the step copied from; -1: a literal
    State state;
  };

  // The length `at` has in common with the base from `position`.
  Index MatchAt(Index position, Index at, Index end) const {
    if (position < 0 || position >= base_size_) return 0;
    const Index most = std::min(base_size_ - position, end - at);
    return static_cast<Index>(
        MatchLength(base_ + position, result_ + at, static_cast<std::size_t>(most)));
  }

  void Relax(Index to, double cost, Index from, Index source, State state) {
    Node& node = nodes_[static_cast<std::size_t>(to)];
    if (cost < node.cost) {
      node = Node{static_cast<float>(cost), static_cast<std::int32_t>(from), source, state};
    }
  }

  // The copies of `length` bytes at most from `source`, made at window
  // position `i` (result position `at`).
  void Copies(Index i, Index at, Index source, Index length, Index shortest) {
    if (length < shortest) return;
    const Node& node = nodes_[static_cast<std::size_t>(i)];
    const double start = node.cost + SeekBits(source - node.state.position);
    auto step = [&](Index n) {
      Relax(i + n, start + OpBits(static_cast<std::uint64_t>(n)), i, source,
            State{source + n, source - at});
    };
    for (Index n = shortest; n <= std::min(length, kEveryLength); ++n) step(n);
    if (length > kEveryLength) step(length);
  }

  State ParseWindow(const Stretch& stretch, Index begin, Index end, State state, PieceList* out) {
    const Index size = end - begin;
    nodes_.assign(static_cast<std::size_t>(size + 1), Node{});
    nodes_[0].cost = 0;
    nodes_[0].state = state;
    const double insert_bits = OpBits(1);
    Index covered = 0;  // window positions below this are inside a match taken whole
    auto segment = std::upper_bound(stretch.segments.begin(), stretch.segments.end(), begin,
                                    [](Index at, const Segment& s) { return at < s.end; });
    for (Index i = 0; i < size; ++i) {
      const Index at = begin + i;
      while (segment->end <= at) ++segment;
      const Index found = segment->base < 0 ? -1 : segment->base + (at - segment->begin);
      const double literal =
          segment->base < 0
              ? stretch.costs[segment->cost_at + static_cast<std::size_t>(at - segment->begin)]
              : stretch.copied_bits;
      const Node& node = nodes_[static_cast<std::size_t>(i)];
      Relax(i + 1, node.cost + literal + (node.source == -1 && i != 0 ? 0.0 : insert_bits), i, -1,
            node.state);
      if (i < covered) continue;
      const State here = node.state;
      const Index candidates[] = {here.position, at + here.offset, found};
      Index longest = 0;
      for (std::size_t c = 0; c < 3; ++c) {
        const Index source = candidates[c];
        if (source < 0 || (c > 0 && source == candidates[0]) || (c == 2 && source == candidates[1]))
          continue;
        const Index length = MatchAt(source, at, end);
        const bool near = std::abs(source - here.position) < 64;
        Copies(i, at, source, length, near ? 1 : kFarCopyLength);
        longest = std::max(longest, length);
      }
      if (longest < kSearchBelow) {
        const Match match = Longest(index_, result_ + at, end - at, here.position, literal_bits_);
        if (match.length > longest) {
          Copies(i, at, match.position, match.length, kFarCopyLength);
          longest = match.length;
        }
      }
      if (longest >= kTakeLength) covered = i + longest;
    }
    // The cheapest path, back to front, then written front to back.
    steps_.clear();
    for (Index j = size; j > 0;) {
      const Node& node = nodes_[static_cast<std::size_t>(j)];
      steps_.push_back({node.from, j, node.source});
      j = node.from;
    }
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
      const auto length = static_cast<std::size_t>(it->to - it->from);
      if (it->source < 0) {
        out->Insert(result_ + begin + it->from, length);
      } else {
        out->Copy(static_cast<std::uint64_t>(it->source), length);
      }
    }
    return nodes_[static_cast<std::size_t>(size)].state;
  }

  struct Step {
    Index from;
    Index to;
    Index source;
  };

  const SuffixIndex& index_;
  const std::uint8_t* base_;
  Index base_size_;
  const std::uint8_t* result_;
  double literal_bits_;
  std::vector<Node> nodes_;
  std::vector<Step> steps_;
};

bool IsAnchor(const Piece& piece, std::size_t anchor_length) {
  return piece.op == Op::kAdd || (piece.op == Op::kCopy && piece.length >= anchor_length);
}

// One list parsed again: its long pieces kept, the stretches between them
// parsed by `parser`, their bytes' cost as literals estimated all together,
// as the extra part would hold them. `at` is where the list begins in the
// result, `state` where the base position stands before it.
PieceList Reparse(const PieceList& list, const std::uint8_t* result, Index at, State state,
                  Parser& parser, const LiteralMatchOptions& options) {
  // The list cut into its long pieces and the stretches between them.
  struct Part {
    const Piece* anchor = nullptr;        // or a stretch
    const std::uint8_t* bytes = nullptr;  // an anchor's differences
    Index end = 0;                        // where an anchor ends in the result
    Stretch stretch;
  };
  std::vector<Part> parts;
  std::vector<std::uint8_t> literals;
  const std::uint8_t* bytes = list.bytes.data();
  for (const Piece& piece : list.pieces) {
    const auto length = static_cast<Index>(piece.length);
    if (IsAnchor(piece, options.anchor_length)) {
      parts.push_back(Part{&piece, bytes, at + length, {}});
      if (piece.op == Op::kAdd) bytes += length;
      at += length;
      continue;
    }
    if (parts.empty() || parts.back().anchor != nullptr) {
      parts.emplace_back();
      parts.back().stretch.begin = at;
    }
    Stretch& stretch = parts.back().stretch;
    stretch.segments.push_back({at, at + length,
                                piece.op == Op::kCopy ? static_cast<Index>(piece.base) : -1,
                                literals.size()});
    if (piece.op == Op::kInsert) {
      bytes += length;
      literals.insert(literals.end(), result + at, result + at + length);
    }
    at += length;
    stretch.end = at;
  }
  const std::vector<float> costs =
      LiteralCosts(literals.data(), literals.size(), options.literal_bits);
  PieceList out;
  for (Part& part : parts) {
    if (part.anchor == nullptr) {
      Stretch& stretch = part.stretch;
      stretch.costs = costs.data();
      // Bytes the matcher copied are taken to repeat nothing in the part.
      stretch.copied_bits = static_cast<float>(options.literal_bits);
      stretch.state = state;
      state = parser.Parse(stretch, &out);
      continue;
    }
    const Piece& piece = *part.anchor;
    if (piece.op == Op::kAdd) {
      out.Add(piece.base, part.bytes, static_cast<std::size_t>(piece.length));
    } else {
      out.Copy(piece.base, piece.length);
    }
    state.position = static_cast<Index>(piece.base + piece.length);
    state.offset = state.position - part.end;
  }
  return out;
}

}  // namespace

bool WorthMatchingLiterals(const std::vector<PieceList>& lists, std::uint64_t result_size) {
  std::uint64_t inserted = 0;
  for (const PieceList& list : lists) {
    for (const Piece& piece : list.pieces) {
      if (piece.op == Op::kInsert) inserted += piece.length;
    }
  }
  return inserted <= result_size / 2;
}

std::vector<PieceList> MatchLiterals(const SuffixIndex& index, const std::uint8_t* result,
                                     std::size_t result_size, const std::vector<PieceList>& lists,
                                     const LiteralMatchOptions& options) {
  // Where each list begins in the result, and where the base position
  // stands before it as the lists were.
  std::vector<Index> starts(lists.size());
  std::vector<State> states(lists.size());
  Index at = 0;
  State state;
  for (std::size_t k = 0; k < lists.size(); ++k) {
    starts[k] = at;
    states[k] = state;
    for (const Piece& piece : lists[k].pieces) {
      at += static_cast<Index>(piece.length);
      if (piece.op != Op::kInsert) {
        state.position = static_cast<Index>(piece.base + piece.length);
        state.offset = state.position - at;
      }
    }
  }
  (void)result_size;
  std::vector<PieceList> out(lists.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    Parser parser(index, result, options);
    for (std::size_t k = next++; k < lists.size(); k = next++) {
      out[k] = Reparse(lists[k], result, starts[k], states[k], parser, options);
    }
  };
  std::vector<std::thread> workers;
  const std::size_t wanted = std::min<std::size_t>(std::max(1u, options.threads), lists.size());
  for (std::size_t k = 1; k < wanted; ++k) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();
  return out;
}

}  // namespace patcher::delta
