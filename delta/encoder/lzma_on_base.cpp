#include "delta/encoder/lzma_on_base.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Bra.h"
#include "delta/delta_format.h"
#include "delta/encoder/lzma_enc_on_base.h"
#include "delta/x64_filter.h"

namespace patcher::delta {

namespace {

void* Allocate(ISzAllocPtr, size_t size) { return std::malloc(size); }
void Release(ISzAllocPtr, void* address) { std::free(address); }
const ISzAlloc kAllocator = {Allocate, Release};

// The conversion the applier makes of the base and undoes on the result.
void Convert(std::uint8_t* data, std::size_t size, std::uint8_t filter) {
  if (filter == kFilterNone || size == 0) return;
  if (filter == kFilterX64) ConvertX64(data, size, 0, true);
  std::uint32_t state = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
  z7_BranchConvSt_X86_Enc(data, size, 0, &state);
}

}  // namespace

std::uint32_t LzmaOnBaseDictionary(std::uint64_t base_size, std::uint64_t result_size) {
  const std::uint64_t limit = kLzmaOnBaseDictionaryLimit;
  if (base_size > limit - kLzmaOnBaseMargin || result_size > limit - kLzmaOnBaseMargin) return 0;
  const std::uint64_t step = std::uint64_t{1} << 16;
  // The base and the result so far, but no more of the base than a
  // near-copy reaches back to: the margin beyond the larger of the two.
  const std::uint64_t reach =
      std::min(base_size + result_size, std::max(base_size, result_size) + kLzmaOnBaseMargin);
  const std::uint64_t wanted = (reach + step - 1) / step * step;
  return static_cast<std::uint32_t>(
      std::clamp<std::uint64_t>(wanted, kLzmaOnBaseDictionaryMin, limit));
}

bool MakeLzmaOnBase(const std::uint8_t* base, std::size_t base_size, const std::uint8_t* result,
                    std::size_t result_size, std::uint8_t filter, std::uint32_t dictionary,
                    const LzmaOnBaseSettings& settings, std::vector<std::uint8_t>* stream) {
  if (dictionary < kLzmaOnBaseDictionaryMin || dictionary > kLzmaOnBaseDictionaryLimit)
    return false;
  // The encoder reads the base and the result as one run of bytes, each
  // part converted on its own from offset 0.
  std::vector<std::uint8_t> joined(base_size + result_size);
  if (base_size != 0) std::memcpy(joined.data(), base, base_size);
  if (result_size != 0) std::memcpy(joined.data() + base_size, result, result_size);
  Convert(joined.data(), base_size, filter);
  Convert(joined.data() + base_size, result_size, filter);

  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = 9;
  props.dictSize = dictionary;
  props.lc = static_cast<int>(settings.lc);
  props.lp = static_cast<int>(settings.lp);
  props.pb = static_cast<int>(settings.pb);
  props.fb = 273;
  // Binary trees keyed by 5-byte hashes, as the payload writer's: on
  // typescript.js 29,571 bytes in 10.8 s against 29,755 in 12.4 s with
  // 4-byte ones; on the swc x86 DLL 0.25 % larger and a fifth faster.
  props.btMode = 1;
  props.numHashBytes = 5;
  props.numThreads = 2;

  std::vector<std::uint8_t> out(kLzmaOnBaseHeaderSize + result_size + result_size / 2 + 4096);
  SizeT size = out.size() - kLzmaOnBaseHeaderSize;
  if (LzmaEncodeOnBase(out.data() + kLzmaOnBaseHeaderSize, &size, joined.data(), base_size,
                       joined.size(), &props, &kAllocator, &kAllocator) != SZ_OK) {
    return false;
  }
  out[0] = kLzmaOnBase;
  out[1] = filter;
  out[2] = static_cast<std::uint8_t>((settings.pb * 5 + settings.lp) * 9 + settings.lc);
  for (int k = 0; k < 4; ++k) out[3 + k] = static_cast<std::uint8_t>(dictionary >> (8 * k));
  out.resize(kLzmaOnBaseHeaderSize + size);
  *stream = std::move(out);
  return true;
}

}  // namespace patcher::delta
