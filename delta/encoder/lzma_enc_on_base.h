#ifndef PATCHER_DELTA_ENCODER_LZMA_ENC_ON_BASE_H
#define PATCHER_DELTA_ENCODER_LZMA_ENC_ON_BASE_H

/* The one thing the delta encoder needs of the LZMA SDK's encoder that its
   interface lacks: coding data after a preset dictionary. Compiled inside
   the SDK's encoder library, with its flags, from lzma_enc_on_base.c. */

#include "LzmaEnc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Encodes data[base_size, size) as raw LZMA data (no properties, no end
   marker) as if data[0, base_size) had been coded before it: the match
   finder has seen those bytes, positions go on from base_size and the byte
   before the first is data[base_size - 1]. The dictionary is exactly
   props->dictSize (props->reduceSize is ignored). On SZ_OK *dest_size is the
   data's size; SZ_ERROR_OUTPUT_EOF when it does not fit. */
SRes LzmaEncodeOnBase(Byte* dest, SizeT* dest_size, const Byte* data, SizeT base_size, SizeT size,
                      const CLzmaEncProps* props, ISzAllocPtr alloc, ISzAllocPtr alloc_big);

#ifdef __cplusplus
}
#endif

#endif
