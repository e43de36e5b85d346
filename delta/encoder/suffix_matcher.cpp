#include "delta/encoder/suffix_matcher.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "delta/encoder/suffix_array.h"
#include "delta/encoder/suffix_search.h"

namespace patcher::delta {

namespace {

using Index = std::int64_t;

struct Match {
  Index position = 0;  // in the base
  Index length = 0;
};

// The bytes of the prefix table, and the smallest stretch that has one.
constexpr Index kPrefixBytes = 3;
constexpr std::size_t kPrefixTableFrom = 1u << 16;

// Of as long matches, up to this many on each side of the one found are
// weighed, where they are shorter than kTieLength and longer than the
// caller asks (shorter ones start no alignment).
constexpr Index kTieNeighbours = 16;
constexpr Index kTieLength = 256;

// The longest exact match of `target` in the base (suffix_search.h). Of a
// few as long matches, the one nearest `preferred` (where the current
// alignment reads): a short seek, and the alignment likelier the true one.
Match LongestMatchIn(const SuffixStretchView& stretch, const std::uint8_t* target,
                     Index target_size, Index preferred, Index weigh_above) {
  const SuffixHit hit = FindLongestSuffix(stretch, target, target_size);
  if (hit.rank < 0) return Match{};
  const Index length = hit.length;
  Match best{stretch.suffixes[hit.rank], length};
  if (length <= weigh_above || length >= kTieLength) return best;
  Index distance = std::abs(best.position - preferred);
  for (const Index step : {Index{-1}, Index{1}}) {
    for (Index k = 1; k <= kTieNeighbours; ++k) {
      const Index other = hit.rank + step * k;
      if (other < 0 || other >= stretch.size || stretch.Common(other, target, target_size) < length)
        break;
      const Index other_distance = std::abs(stretch.suffixes[other] - preferred);
      if (other_distance < distance) {
        distance = other_distance;
        best.position = stretch.suffixes[other];
      }
    }
  }
  return best;
}

// The longest match of all stretches'; of equal ones the first found.
Match LongestMatch(const SuffixIndex& index, const std::uint8_t* target, Index target_size,
                   Index preferred, Index weigh_above) {
  Match best;
  for (const SuffixIndex::Stretch& stretch : index.stretches) {
    if (stretch.size == 0) continue;
    const SuffixStretchView view{index.base + stretch.start, static_cast<Index>(stretch.size),
                                 stretch.suffixes.data(),
                                 stretch.first_rank.empty() ? nullptr : stretch.first_rank.data()};
    Match match = LongestMatchIn(view, target, target_size,
                                 preferred - static_cast<Index>(stretch.start), weigh_above);
    match.position += static_cast<Index>(stretch.start);
    if (match.length > best.length) best = match;
  }
  return best;
}

class StretchMatcher {
 public:
  StretchMatcher(const SuffixIndex& index, const std::uint8_t* result,
                 const SuffixMatchOptions& options, PieceList* out)
      : index_(index),
        base_(index.base),
        base_size_(static_cast<Index>(index.base_size)),
        result_(result),
        options_(options),
        out_(out) {}

  // bsdiff's scan: looks for an exact match that the current alignment
  // does not explain nearly as well, then extends the current alignment
  // forward and the new one backward, approximately, over the bytes between.
  void Run(Index begin, Index end) {
    const auto min_gain = static_cast<Index>(options_.min_gain);
    Index scan = begin;
    Index length = 0;
    Index position = 0;
    Index last_scan = begin;
    Index last_position = std::min(begin, base_size_);
    Index last_offset = last_position - begin;
    while (scan < end) {
      Index old_score = 0;
      Index scored = scan += length;
      for (; scan < end; ++scan) {
        const Match match =
            LongestMatch(index_, result_ + scan, end - scan, scan + last_offset, min_gain);
        length = match.length;
        position = match.position;
        for (; scored < scan + length; ++scored) {
          if (SameAt(scored, last_offset)) ++old_score;
        }
        if ((length == old_score && length != 0) || length > old_score + min_gain) break;
        if (SameAt(scan, last_offset)) --old_score;
        // A long match that the current alignment explains almost as well:
        // step over most of it instead of searching at every byte of it.
        if (length > kLongMatch) {
          const Index stop = std::min(scan + length - kLongMatch, end - 1);
          for (++scan; scan < stop; ++scan) {
            if (SameAt(scan, last_offset)) --old_score;
          }
          --scan;
        }
      }
      if (length == old_score && scan != end) continue;

      // How far the current alignment goes on: where half and more match.
      Index score = 0;
      Index best_forward_score = 0;
      Index forward = 0;
      for (Index i = 0; last_scan + i < scan && last_position + i < base_size_;) {
        if (base_[last_position + i] == result_[last_scan + i]) ++score;
        ++i;
        if (score * 2 - i > best_forward_score * 2 - forward) {
          best_forward_score = score;
          forward = i;
        }
      }
      // How far back the new match goes.
      Index backward = 0;
      if (scan < end) {
        score = 0;
        Index best_backward_score = 0;
        for (Index i = 1; scan >= last_scan + i && position >= i; ++i) {
          if (base_[position - i] == result_[scan - i]) ++score;
          if (score * 2 - i > best_backward_score * 2 - backward) {
            best_backward_score = score;
            backward = i;
          }
        }
      }
      // Where they overlap, the split that keeps most equal bytes.
      if (last_scan + forward > scan - backward) {
        const Index overlap = (last_scan + forward) - (scan - backward);
        score = 0;
        Index best_score = 0;
        Index split = 0;
        for (Index i = 0; i < overlap; ++i) {
          if (result_[last_scan + forward - overlap + i] ==
              base_[last_position + forward - overlap + i])
            ++score;
          if (result_[scan - backward + i] == base_[position - backward + i]) --score;
          if (score > best_score) {
            best_score = score;
            split = i + 1;
          }
        }
        forward += split - overlap;
        backward -= split;
      }

      EmitAligned(last_position, last_scan, forward);
      const Index gap_start = last_scan + forward;
      out_->Insert(result_ + gap_start, static_cast<std::size_t>(scan - backward - gap_start));
      last_scan = scan - backward;
      last_position = position - backward;
      last_offset = position - scan;
    }
  }

 private:
  static constexpr Index kLongMatch = 256;

  bool SameAt(Index at, Index offset) const {
    const Index in_base = at + offset;
    return in_base >= 0 && in_base < base_size_ && base_[in_base] == result_[at];
  }

  // `length` result bytes from `at`, made from the base at `position`: the
  // differences, with long runs of equal bytes as copies when asked for.
  void EmitAligned(Index position, Index at, Index length) {
    diff_.resize(static_cast<std::size_t>(length));
    for (Index i = 0; i < length; ++i) {
      diff_[static_cast<std::size_t>(i)] =
          static_cast<std::uint8_t>(result_[at + i] - base_[position + i]);
    }
    const auto run = static_cast<Index>(options_.copy_run);
    Index done = 0;
    Index i = 0;
    while (run != 0 && i < length) {
      if (diff_[static_cast<std::size_t>(i)] != 0) {
        ++i;
        continue;
      }
      Index j = i;
      while (j < length && diff_[static_cast<std::size_t>(j)] == 0) ++j;
      if (j - i >= run) {
        out_->Add(static_cast<std::uint64_t>(position + done), diff_.data() + done,
                  static_cast<std::size_t>(i - done));
        out_->Copy(static_cast<std::uint64_t>(position + i), static_cast<std::uint64_t>(j - i));
        done = j;
      }
      i = j;
    }
    out_->Add(static_cast<std::uint64_t>(position + done), diff_.data() + done,
              static_cast<std::size_t>(length - done));
  }

  const SuffixIndex& index_;
  const std::uint8_t* base_;
  Index base_size_;
  const std::uint8_t* result_;
  const SuffixMatchOptions& options_;
  PieceList* out_;
  std::vector<std::uint8_t> diff_;
};

// The suffixes' padded 3-byte prefixes never fall along the array, so the
// first rank of each is found in one pass.
std::vector<std::uint32_t> PrefixTable(const std::uint8_t* data, std::size_t size,
                                       const std::vector<std::int32_t>& suffixes) {
  std::vector<std::uint32_t> first(std::size_t{1} << (8 * kPrefixBytes));
  first.push_back(static_cast<std::uint32_t>(size));
  std::size_t next = 0;
  for (std::size_t rank = 0; rank < size; ++rank) {
    const auto at = static_cast<std::size_t>(suffixes[rank]);
    std::uint32_t key = 0;
    for (std::size_t i = 0; i < kPrefixBytes; ++i) {
      key = key << 8 | (at + i < size ? data[at + i] : 0);
    }
    while (next <= key) first[next++] = static_cast<std::uint32_t>(rank);
  }
  while (next + 1 < first.size()) first[next++] = static_cast<std::uint32_t>(size);
  return first;
}

}  // namespace

SuffixIndex BuildSuffixIndex(const std::uint8_t* base, std::size_t base_size, std::size_t stretch,
                             unsigned threads, std::size_t prefix_table_from) {
  // Matches across a border are found whole up to this many bytes past it.
  const std::size_t overlap = std::min<std::size_t>(stretch, 1u << 20);
  SuffixIndex index;
  index.base = base;
  index.base_size = base_size;
  for (std::size_t start = 0; start == 0 || start + overlap < base_size; start += stretch) {
    SuffixIndex::Stretch part;
    part.start = start;
    part.size = std::min(base_size - start, stretch + overlap);
    index.stretches.push_back(std::move(part));
    if (part.size == base_size) break;
  }
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t k = next++; k < index.stretches.size(); k = next++) {
      SuffixIndex::Stretch& part = index.stretches[k];
      part.suffixes = BuildSuffixArray(base + part.start, static_cast<std::int32_t>(part.size));
      if (part.size >= std::max(prefix_table_from, kPrefixTableFrom)) {
        part.first_rank = PrefixTable(base + part.start, part.size, part.suffixes);
      }
    }
  };
  std::vector<std::thread> workers;
  const std::size_t wanted = std::min<std::size_t>(std::max(1u, threads), index.stretches.size());
  for (std::size_t k = 1; k < wanted; ++k) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();
  return index;
}

std::vector<PieceList> MatchWithSuffixArray(const SuffixIndex& index, const std::uint8_t* result,
                                            std::size_t result_size,
                                            const SuffixMatchOptions& options) {
  // Stretches of at least 1 MiB, so that cutting loses next to nothing.
  const std::size_t most = std::max<std::size_t>(1, result_size >> 20);
  const std::size_t count = std::max<std::size_t>(1, std::min<std::size_t>(options.threads, most));
  std::vector<PieceList> lists(count);
  auto run = [&](std::size_t k) {
    const auto begin = static_cast<Index>(result_size * k / count);
    const auto end = static_cast<Index>(result_size * (k + 1) / count);
    StretchMatcher(index, result, options, &lists[k]).Run(begin, end);
  };
  std::vector<std::thread> workers;
  for (std::size_t k = 1; k < count; ++k) workers.emplace_back(run, k);
  run(0);
  for (std::thread& worker : workers) worker.join();
  return lists;
}

}  // namespace patcher::delta
