#pragma once

// The memory the LZMA SDK's encoder asks for. Its state and small buffers come
// from the heap; the match finder's tables (the binary tree and the hash
// heads, about 200 MiB for a 24 MiB window) are read at random positions
// once per input byte, so on Linux they are asked for in transparent huge
// pages: a 4 KiB page per lookup misses the TLB on nearly every step.
// Where the kernel gives none, they are ordinary pages; the encoder's output
// does not depend on where its memory lies.

#include "7zTypes.h"

namespace patchpack {

// For the encoder's state (LzmaEnc_Create's `alloc`).
const ISzAlloc* EncoderStateMemory();
// For the window and the match finder's tables (the SDK's `allocBig`).
const ISzAlloc* MatchFinderMemory();

}  // namespace patchpack
