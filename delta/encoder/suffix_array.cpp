#include "delta/encoder/suffix_array.h"

#include <algorithm>

namespace patcher::delta {

namespace {

// Suffix types: S when the suffix is smaller than the one after it, L when
// larger. A virtual sentinel, smaller than every symbol, follows the string,
// so the last suffix is L.
constexpr std::uint8_t kL = 0;
constexpr std::uint8_t kS = 1;

bool IsLms(const std::vector<std::uint8_t>& types, std::int32_t i) {
  return i > 0 && types[i] == kS && types[i - 1] == kL;
}

// The start (or the end) of each symbol's bucket in the suffix array.
template <typename Symbol>
void FindBuckets(const Symbol* s, std::int32_t n, std::int32_t k,
                 std::vector<std::int32_t>* buckets, bool ends) {
  std::fill(buckets->begin(), buckets->end(), 0);
  for (std::int32_t i = 0; i < n; ++i) ++(*buckets)[s[i]];
  std::int32_t sum = 0;
  for (std::int32_t c = 0; c < k; ++c) {
    sum += (*buckets)[c];
    (*buckets)[c] = ends ? sum : sum - (*buckets)[c];
  }
}

// From the LMS suffixes placed at their buckets' ends, sorts the L suffixes
// (left to right) and then the S suffixes (right to left).
template <typename Symbol>
void Induce(const Symbol* s, std::int32_t* sa, std::int32_t n, std::int32_t k,
            const std::vector<std::uint8_t>& types, std::vector<std::int32_t>* buckets) {
  FindBuckets(s, n, k, buckets, false);
  std::int32_t* b = buckets->data();
  // The sentinel comes first; the last suffix, before it, is L.
  sa[b[s[n - 1]]++] = n - 1;
  for (std::int32_t i = 0; i < n; ++i) {
    const std::int32_t j = sa[i] - 1;
    if (sa[i] > 0 && types[j] == kL) sa[b[s[j]]++] = j;
  }
  FindBuckets(s, n, k, buckets, true);
  for (std::int32_t i = n - 1; i >= 0; --i) {
    const std::int32_t j = sa[i] - 1;
    if (sa[i] > 0 && types[j] == kS) sa[--b[s[j]]] = j;
  }
}

template <typename Symbol>
void Sais(const Symbol* s, std::int32_t* sa, std::int32_t n, std::int32_t k) {
  if (n == 0) return;
  if (n == 1) {
    sa[0] = 0;
    return;
  }
  std::vector<std::uint8_t> types(n);
  types[n - 1] = kL;
  for (std::int32_t i = n - 2; i >= 0; --i) {
    types[i] = s[i] < s[i + 1] || (s[i] == s[i + 1] && types[i + 1] == kS) ? kS : kL;
  }
  std::vector<std::int32_t> buckets(k);

  // Sort the LMS substrings.
  FindBuckets(s, n, k, &buckets, true);
  std::fill(sa, sa + n, -1);
  for (std::int32_t i = 1; i < n; ++i) {
    if (IsLms(types, i)) sa[--buckets[s[i]]] = i;
  }
  Induce(s, sa, n, k, types, &buckets);

  // Name them in their order; equal substrings share a name.
  std::int32_t lms_count = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    if (IsLms(types, sa[i])) sa[lms_count++] = sa[i];
  }
  std::fill(sa + lms_count, sa + n, -1);
  std::int32_t names = 0;
  std::int32_t previous = -1;
  for (std::int32_t i = 0; i < lms_count; ++i) {
    const std::int32_t position = sa[i];
    bool differs = previous < 0;
    for (std::int32_t d = 0; !differs; ++d) {
      if (position + d == n || previous + d == n || s[position + d] != s[previous + d] ||
          types[position + d] != types[previous + d]) {
        differs = true;
      } else if (d > 0 && (IsLms(types, position + d) || IsLms(types, previous + d))) {
        break;
      }
    }
    if (differs) {
      ++names;
      previous = position;
    }
    sa[lms_count + position / 2] = names - 1;
  }
  for (std::int32_t i = n - 1, j = n - 1; i >= lms_count; --i) {
    if (sa[i] >= 0) sa[j--] = sa[i];
  }

  // Order the LMS suffixes: directly when the names are unique, else by
  // sorting the string of names.
  std::int32_t* reduced = sa + n - lms_count;
  if (names < lms_count) {
    Sais<std::int32_t>(reduced, sa, lms_count, names);
  } else {
    for (std::int32_t i = 0; i < lms_count; ++i) sa[reduced[i]] = i;
  }
  for (std::int32_t i = 1, j = 0; i < n; ++i) {
    if (IsLms(types, i)) reduced[j++] = i;
  }
  for (std::int32_t i = 0; i < lms_count; ++i) sa[i] = reduced[sa[i]];
  std::fill(sa + lms_count, sa + n, -1);

  // Place them at their buckets' ends in that order and induce the rest.
  FindBuckets(s, n, k, &buckets, true);
  for (std::int32_t i = lms_count - 1; i >= 0; --i) {
    const std::int32_t j = sa[i];
    sa[i] = -1;
    sa[--buckets[s[j]]] = j;
  }
  Induce(s, sa, n, k, types, &buckets);
}

}  // namespace

std::vector<std::int32_t> BuildSuffixArray(const std::uint8_t* data, std::int32_t size) {
  std::vector<std::int32_t> sa(static_cast<std::size_t>(size));
  Sais<std::uint8_t>(data, sa.data(), size, 256);
  return sa;
}

}  // namespace patcher::delta
