#include "delta/encoder/lzma_estimate.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "LzmaEnc.h"

namespace patcher::delta {

namespace {

void* Allocate(ISzAllocPtr, size_t size) { return std::malloc(size); }
void Release(ISzAllocPtr, void* address) { std::free(address); }
const ISzAlloc kAllocator = {Allocate, Release};

}  // namespace

std::uint64_t CompressedSize(const std::uint8_t* data, std::size_t size) {
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = 9;
  props.lc = 3;
  props.lp = 0;
  props.pb = 2;
  props.fb = 273;  // as the payload writer's top level
  props.dictSize = static_cast<std::uint32_t>(
      std::clamp<std::size_t>(size, std::size_t{1} << 16, kEstimateDictionary));
  props.reduceSize = size;
  props.numThreads = 2;
  // As the payload writer keys its binary trees.
  props.numHashBytes = 5;
  std::vector<std::uint8_t> out(size + size / 2 + (1u << 16));
  SizeT out_size = out.size();
  Byte encoded_props[LZMA_PROPS_SIZE];
  SizeT props_size = LZMA_PROPS_SIZE;
  if (LzmaEncode(out.data(), &out_size, data, size, &props, encoded_props, &props_size, 0, nullptr,
                 &kAllocator, &kAllocator) != SZ_OK) {
    return size;  // too little room means it would not shrink
  }
  return out_size;
}

}  // namespace patcher::delta
