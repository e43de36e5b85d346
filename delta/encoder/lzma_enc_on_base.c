/* The SDK's encoder, compiled here with one function added that reaches into
   its state (this file stands in for LzmaEnc.c in the encoder library). */
#include "LzmaEnc.c"

#include "delta/encoder/lzma_enc_on_base.h"

SRes LzmaEncodeOnBase(Byte* dest, SizeT* dest_size, const Byte* data, SizeT base_size, SizeT size,
                      const CLzmaEncProps* props, ISzAllocPtr alloc, ISzAllocPtr alloc_big) {
  CLzmaEncProps exact = *props;
  CLzmaEnc_SeqOutStreamBuf out;
  CLzmaEnc* p;
  SRes res;
  const SizeT capacity = *dest_size;
  *dest_size = 0;
  if (base_size > size || base_size > (UInt32)0xFFFFFFFF) return SZ_ERROR_PARAM;
  exact.reduceSize = (UInt64)(Int64)-1;
  out.vt.Write = SeqOutStreamBuf_Write;
  out.data = dest;
  out.rem = capacity;
  out.overflow = False;

  p = (CLzmaEnc*)LzmaEnc_Create(alloc);
  if (!p) return SZ_ERROR_MEM;
  res = LzmaEnc_SetProps(p, &exact);
  if (res == SZ_OK) {
    p->writeEndMark = 0;
    p->rc.outStream = &out.vt;
    res = LzmaEnc_MemPrepare(p, data, size, 0, alloc, alloc_big);
  }
  /* What the first LzmaEnc_CodeOneBlock would do, then the base's bytes
     through the match finder, so that coding starts at the result's first
     byte on the general path (nowPos64 != 0): its first literal is coded
     with the base's last byte as the previous one, as the decoder does. */
  if (res == SZ_OK) {
#ifndef Z7_ST
    if (p->mtMode) res = MatchFinderMt_InitMt(&p->matchFinderMt);
#endif
  }
  if (res == SZ_OK) {
    SizeT left = base_size;
    p->matchFinder.Init(p->matchFinderObj);
    p->needInit = 0;
    while (left != 0) {
      /* Skip takes at least one byte and at most 2^32 - 1. */
      const UInt32 step = left > ((UInt32)1 << 30) ? ((UInt32)1 << 30) : (UInt32)left;
      p->matchFinder.Skip(p->matchFinderObj, step);
      left -= step;
    }
    p->nowPos64 = base_size;
    res = LzmaEnc_Encode2(p, NULL);
    if (res == SZ_OK && p->nowPos64 != size) res = SZ_ERROR_FAIL;
  }
  if (res == SZ_OK || out.overflow) {
    *dest_size = capacity - out.rem;
    if (out.overflow) res = SZ_ERROR_OUTPUT_EOF;
  }
  LzmaEnc_Destroy(p, alloc, alloc_big);
  return res;
}
