#include "delta/encoder/hash_matcher.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "delta/encoder/match_length.h"

namespace patcher::delta {

namespace {

constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
// Changed bytes that a match may step over and go on (as kAdd).
constexpr std::size_t kResyncReach = 32;
// Equal bytes after them that take the match up again.
constexpr std::size_t kResyncLength = 16;

// The inputs, read under one lock.
class SharedInput {
 public:
  SharedInput(EncoderInput& input, std::mutex& lock) : input_(input), lock_(lock) {}
  std::uint64_t Size() const { return input_.Size(); }
  bool Read(std::uint64_t offset, std::uint8_t* data, std::size_t size, std::string* error) {
    std::lock_guard<std::mutex> hold(lock_);
    return input_.ReadAt(offset, data, size, error);
  }

 private:
  EncoderInput& input_;
  std::mutex& lock_;
};

// The hash of `length` bytes, one that rolls: the next position's is
// Roll(hash, leaving byte, entering byte).
std::uint64_t HashOf(const std::uint8_t* data, std::size_t length) {
  std::uint64_t hash = 0;
  for (std::size_t i = 0; i < length; ++i) hash = hash * kMultiplier + data[i];
  return hash;
}

// Block offsets of the base by their hash: open addressing, a few probes,
// the first block of each hash kept (so runs of one block do not flood it).
class BlockIndex {
 public:
  BlockIndex(std::uint64_t blocks) {
    std::uint64_t slots = 1;
    shift_ = 64;
    while (slots < blocks * 2) {
      slots <<= 1;
      --shift_;
    }
    slots_.assign(slots, Slot{});
  }
  void Insert(std::uint64_t hash, std::uint32_t block) {
    const auto check = static_cast<std::uint32_t>(hash >> 32) | 1u;
    std::size_t slot = SlotOf(hash);
    for (int probe = 0; probe < kProbes; ++probe, slot = (slot + 1) & (slots_.size() - 1)) {
      if (slots_[slot].check == check) return;
      if (slots_[slot].check == 0) {
        slots_[slot] = {check, block};
        return;
      }
    }
  }
  // The block with this hash, or -1.
  std::int64_t Find(std::uint64_t hash) const {
    const auto check = static_cast<std::uint32_t>(hash >> 32) | 1u;
    std::size_t slot = SlotOf(hash);
    for (int probe = 0; probe < kProbes; ++probe, slot = (slot + 1) & (slots_.size() - 1)) {
      if (slots_[slot].check == check) return slots_[slot].block;
      if (slots_[slot].check == 0) return -1;
    }
    return -1;
  }

 private:
  static constexpr int kProbes = 8;
  struct Slot {
    std::uint32_t check = 0;  // 0: empty
    std::uint32_t block = 0;
  };
  std::size_t SlotOf(std::uint64_t hash) const {
    return shift_ == 64 ? 0 : static_cast<std::size_t>((hash * kMultiplier) >> shift_);
  }
  std::vector<Slot> slots_;
  int shift_;
};

// The base read by offset through a few cached blocks.
class BaseCache {
 public:
  explicit BaseCache(SharedInput& base) : base_(base), blocks_(kSlots) {}

  // How many bytes from `at` in the base equal `data`, at most `most`.
  bool Forward(std::uint64_t at, const std::uint8_t* data, std::size_t most, std::size_t* equal,
               std::string* error) {
    most = static_cast<std::size_t>(std::min<std::uint64_t>(most, base_.Size() - at));
    std::size_t n = 0;
    while (n < most) {
      const std::uint8_t* bytes = nullptr;
      std::size_t held = 0;
      if (!Hold(at + n, &bytes, &held, error)) return false;
      const std::size_t piece = std::min(held, most - n);
      const std::size_t same = MatchLength(bytes, data + n, piece);
      n += same;
      if (same < piece) break;
    }
    *equal = n;
    return true;
  }

  // How many bytes before `at` in the base equal those before `data`.
  bool Backward(std::uint64_t at, const std::uint8_t* data, std::size_t most, std::size_t* equal,
                std::string* error) {
    most = static_cast<std::size_t>(std::min<std::uint64_t>(most, at));
    std::size_t n = 0;
    while (n < most) {
      const std::uint64_t last = at - n - 1;
      const std::uint8_t* bytes = nullptr;
      std::size_t held = 0;
      if (!Hold(last - last % kBlock, &bytes, &held, error)) return false;
      const std::size_t within = static_cast<std::size_t>(last % kBlock) + 1;
      const std::size_t piece = std::min(within, most - n);
      const std::size_t same = MatchLengthBackward(bytes + within, data - n, piece);
      n += same;
      if (same < piece) break;
    }
    *equal = n;
    return true;
  }

  // The base bytes from `at` to the end of its block.
  bool Hold(std::uint64_t at, const std::uint8_t** bytes, std::size_t* held, std::string* error) {
    const std::uint64_t block = at / kBlock;
    Block& slot = blocks_[block % kSlots];
    if (slot.index != block || slot.bytes.empty()) {
      const std::uint64_t start = block * kBlock;
      const auto size =
          static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, base_.Size() - start));
      slot.bytes.resize(size);
      slot.index = block;
      if (!base_.Read(start, slot.bytes.data(), size, error)) {
        slot.bytes.clear();
        return false;
      }
    }
    const auto within = static_cast<std::size_t>(at - block * kBlock);
    *bytes = slot.bytes.data() + within;
    *held = slot.bytes.size() - within;
    return true;
  }

 private:
  static constexpr std::uint64_t kBlock = 1u << 18;
  static constexpr std::size_t kSlots = 64;
  struct Block {
    std::uint64_t index = 0;
    std::vector<std::uint8_t> bytes;
  };
  SharedInput& base_;
  std::vector<Block> blocks_;
};

// A window of the result, [start, end), moved on as the scan goes.
class ResultWindow {
 public:
  ResultWindow(SharedInput& result, std::uint64_t stop) : result_(result), stop_(stop) {}

  // Holds [keep, to) (`to` cut at the stretch's end), keeping what is held
  // from `keep` on.
  bool Hold(std::uint64_t keep, std::uint64_t to, std::string* error) {
    to = std::min(to, stop_);
    if (keep >= start_ && to <= end_) return true;
    const std::uint64_t wanted = std::max<std::uint64_t>(kSize, to - keep);
    const std::uint64_t new_end = std::min(stop_, keep + wanted);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(new_end - keep));
    std::uint64_t read_from = keep;
    if (keep >= start_ && keep < end_) {
      std::copy(At(keep), At(end_), bytes.begin());
      read_from = end_;
    }
    if (new_end > read_from &&
        !result_.Read(read_from, bytes.data() + (read_from - keep),
                      static_cast<std::size_t>(new_end - read_from), error)) {
      return false;
    }
    bytes_.swap(bytes);
    start_ = keep;
    end_ = new_end;
    return true;
  }
  const std::uint8_t* At(std::uint64_t at) const { return bytes_.data() + (at - start_); }
  std::uint64_t end() const { return end_; }

 private:
  static constexpr std::uint64_t kSize = 8u << 20;
  SharedInput& result_;
  std::uint64_t stop_;
  std::vector<std::uint8_t> bytes_;
  std::uint64_t start_ = 0;
  std::uint64_t end_ = 0;
};

struct Setup {
  std::size_t block = 0;       // bytes a hashed block holds
  std::uint64_t roll_out = 0;  // kMultiplier^(block - 1): what the leaving byte weighs
  BlockIndex* index = nullptr;
};

class StretchScanner {
 public:
  StretchScanner(SharedInput& base, SharedInput& result, const Setup& setup, std::uint64_t end,
                 PieceList* out)
      : base_size_(base.Size()),
        cache_(base),
        window_(result, end),
        setup_(setup),
        end_(end),
        out_(out) {}

  bool Run(std::uint64_t begin, std::string* error) {
    position_ = begin;
    pending_ = begin;
    // The same offset in both is the first guess.
    bool aligned = true;
    std::int64_t offset = 0;
    while (position_ < end_) {
      if (aligned) {
        if (!FollowAlignment(offset, &aligned, error)) return false;
        continue;
      }
      std::uint64_t found = 0;
      bool hit = false;
      if (!Search(&found, &hit, error)) return false;
      if (!hit) break;
      offset = static_cast<std::int64_t>(found - position_);
      // Take back what matches before it.
      std::size_t back = 0;
      if (!cache_.Backward(found, window_.At(position_),
                           static_cast<std::size_t>(position_ - pending_), &back, error)) {
        return false;
      }
      position_ -= back;
      aligned = true;
    }
    return FlushInsert(end_, error);
  }

 private:
  static constexpr std::uint64_t kMostPending = 2u << 20;

  // Inserts [pending_, to).
  bool FlushInsert(std::uint64_t to, std::string* error) {
    while (pending_ < to) {
      const std::uint64_t piece = std::min<std::uint64_t>(to - pending_, kMostPending);
      if (!window_.Hold(pending_, pending_ + piece, error)) return false;
      out_->Insert(window_.At(pending_), static_cast<std::size_t>(piece));
      pending_ += piece;
    }
    return true;
  }

  // Copies while the base at `offset` matches; across a few changed bytes
  // adds them and goes on; clears `aligned` where the match ends.
  bool FollowAlignment(std::int64_t offset, bool* aligned, std::string* error) {
    if (!FlushInsert(position_, error)) return false;
    const auto in_base = static_cast<std::uint64_t>(static_cast<std::int64_t>(position_) + offset);
    if (static_cast<std::int64_t>(position_) + offset < 0 || in_base >= base_size_) {
      *aligned = false;
      return true;
    }
    if (!window_.Hold(position_, position_ + kMostPending, error)) return false;
    const auto available = static_cast<std::size_t>(window_.end() - position_);
    std::size_t equal = 0;
    if (!cache_.Forward(in_base, window_.At(position_), available, &equal, error)) return false;
    if (equal != 0) {
      out_->Copy(in_base, equal);
      position_ += equal;
      pending_ = position_;
      return true;
    }
    // The match goes on after a few changed bytes?
    if (!window_.Hold(position_, position_ + kResyncReach + kResyncLength, error)) return false;
    const auto reach = static_cast<std::size_t>(
        std::min<std::uint64_t>({kResyncReach, window_.end() - position_, base_size_ - in_base}));
    for (std::size_t skip = 1; skip < reach; ++skip) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(
          {kResyncLength, window_.end() - position_ - skip, base_size_ - in_base - skip}));
      std::size_t same = 0;
      if (!cache_.Forward(in_base + skip, window_.At(position_ + skip), want, &same, error)) {
        return false;
      }
      if (same == want && want != 0) {
        const std::uint8_t* bytes = nullptr;
        std::size_t held = 0;
        diff_.resize(skip);
        for (std::size_t i = 0; i < skip; i += held) {
          if (!cache_.Hold(in_base + i, &bytes, &held, error)) return false;
          held = std::min(held, skip - i);
          for (std::size_t j = 0; j < held; ++j) {
            diff_[i + j] = static_cast<std::uint8_t>(window_.At(position_)[i + j] - bytes[j]);
          }
        }
        out_->Add(in_base, diff_.data(), skip);
        position_ += skip;
        pending_ = position_;
        return true;
      }
    }
    *aligned = false;
    return true;
  }

  // Hashes on from position_ until a block of the base matches there;
  // `found` is the block's offset. Without one, position_ is where the
  // stretch has too few bytes left.
  bool Search(std::uint64_t* found, bool* hit, std::string* error) {
    const std::size_t block = setup_.block;
    *hit = false;
    if (end_ - position_ < block) return true;
    if (!window_.Hold(pending_, position_ + block, error)) return false;
    std::uint64_t hash = HashOf(window_.At(position_), block);
    while (true) {
      const std::int64_t candidate = setup_.index->Find(hash);
      if (candidate >= 0) {
        const std::uint64_t at = static_cast<std::uint64_t>(candidate) * block;
        std::size_t same = 0;
        if (!cache_.Forward(at, window_.At(position_), block, &same, error)) return false;
        if (same == block) {
          *found = at;
          *hit = true;
          return true;
        }
      }
      if (end_ - position_ <= block) return true;
      // Keep the window within bounds: long unmatched stretches go out as
      // literals, all but what a match found later may take back.
      if (position_ - pending_ > kMostPending) {
        if (!FlushInsert(position_ - block, error)) return false;
      }
      if (position_ + block + 1 > window_.end() &&
          !window_.Hold(pending_, position_ + block + 1 + kMostPending, error)) {
        return false;
      }
      const std::uint8_t* bytes = window_.At(position_);
      hash = (hash - bytes[0] * setup_.roll_out) * kMultiplier + bytes[block];
      ++position_;
    }
  }

  std::uint64_t base_size_;
  BaseCache cache_;
  ResultWindow window_;
  const Setup& setup_;
  std::uint64_t end_;
  PieceList* out_;
  std::uint64_t position_ = 0;
  std::uint64_t pending_ = 0;  // where the bytes not yet written start
  std::vector<std::uint8_t> diff_;
};

// Hashes the base's blocks, reading it in large pieces on several threads.
bool IndexBase(SharedInput& base, std::size_t block, unsigned threads, BlockIndex* index,
               std::string* error) {
  const std::uint64_t blocks = base.Size() / block;
  std::vector<std::uint64_t> hashes(static_cast<std::size_t>(blocks));
  const std::uint64_t per_read = std::max<std::uint64_t>(1, (4u << 20) / block);
  std::atomic<std::uint64_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex error_lock;
  auto work = [&] {
    std::vector<std::uint8_t> bytes;
    std::string reason;
    while (!failed) {
      const std::uint64_t first = next.fetch_add(per_read);
      if (first >= blocks) return;
      const std::uint64_t count = std::min(per_read, blocks - first);
      bytes.resize(static_cast<std::size_t>(count * block));
      if (!base.Read(first * block, bytes.data(), bytes.size(), &reason)) {
        std::lock_guard<std::mutex> hold(error_lock);
        if (!failed.exchange(true)) *error = reason;
        return;
      }
      for (std::uint64_t k = 0; k < count; ++k) {
        hashes[static_cast<std::size_t>(first + k)] = HashOf(bytes.data() + k * block, block);
      }
    }
  };
  std::vector<std::thread> workers;
  for (unsigned k = 1; k < threads; ++k) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();
  if (failed) return false;
  for (std::uint64_t k = 0; k < blocks; ++k) {
    index->Insert(hashes[static_cast<std::size_t>(k)], static_cast<std::uint32_t>(k));
  }
  return true;
}

}  // namespace

bool MatchWithHashes(EncoderInput& base_input, EncoderInput& result_input, unsigned threads,
                     std::vector<PieceList>* lists, std::string* error) {
  std::mutex lock;
  SharedInput base(base_input, lock);
  SharedInput result(result_input, lock);
  threads = std::max(1u, threads);

  // Blocks of 32 bytes and more, at most 2^24 of them (with 8 bytes a slot
  // and half the slots used, 256 MiB of index).
  Setup setup;
  setup.block = 32;
  while (base.Size() / setup.block > (1u << 24)) setup.block *= 2;
  setup.roll_out = 1;
  for (std::size_t i = 1; i < setup.block; ++i) setup.roll_out *= kMultiplier;
  BlockIndex index(std::max<std::uint64_t>(1, base.Size() / setup.block));
  setup.index = &index;
  if (!IndexBase(base, setup.block, threads, &index, error)) return false;

  // Stretches of at least 16 MiB, scanned at once.
  const std::uint64_t size = result.Size();
  const std::uint64_t count =
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(threads, size >> 24));
  lists->assign(static_cast<std::size_t>(count), PieceList{});
  std::vector<std::string> errors(static_cast<std::size_t>(count));
  std::vector<char> done(static_cast<std::size_t>(count), 0);
  auto run = [&](std::uint64_t k) {
    const std::uint64_t begin = size * k / count;
    const std::uint64_t end = size * (k + 1) / count;
    StretchScanner scanner(base, result, setup, end, &(*lists)[static_cast<std::size_t>(k)]);
    done[static_cast<std::size_t>(k)] = scanner.Run(begin, &errors[static_cast<std::size_t>(k)]);
  };
  std::vector<std::thread> workers;
  for (std::uint64_t k = 1; k < count; ++k) workers.emplace_back(run, k);
  run(0);
  for (std::thread& worker : workers) worker.join();
  for (std::size_t k = 0; k < done.size(); ++k) {
    if (!done[k]) {
      *error = errors[k];
      return false;
    }
  }
  return true;
}

}  // namespace patcher::delta
