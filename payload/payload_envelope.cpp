#include "payload/payload_envelope.h"

#include <cstring>
#include <memory>
#include <new>

#include "payload/failure.h"

#include "Bra.h"
#include "LzmaDec.h"
#include "Sha1.h"
#include "payload/lane_digests.h"

namespace patcher {

const char16_t kLzmaDecompressError[] = u"LZMA Decompress Error";

namespace {

// Envelope layout: filter flag, properties byte, dictionary size (4), unpacked
// size (4), upper half of the unpacked size (4), compressed stream, SHA-1.
constexpr std::size_t kHeaderSize = 14;
constexpr std::size_t kTrailerSize = 20;
constexpr unsigned kLargestPropertiesByte = 9 * 5 * 5 - 1;

void* LzmaAlloc(ISzAllocPtr, size_t size) { return ::operator new(size, std::nothrow); }
void LzmaFree(ISzAllocPtr, void* address) { ::operator delete(address); }
const ISzAlloc kLzmaAllocator = {LzmaAlloc, LzmaFree};

void ComputeSha1(const std::uint8_t* data, std::size_t size, std::uint8_t digest[20]) {
  // Picks the CPU's SHA instructions where it has them, once for every
  // digest of the process.
  PrepareSha1();
  CSha1 sha;
  Sha1_Init(&sha);
  Sha1_Update(&sha, data, size);
  Sha1_Final(&sha, digest);
}

std::uint32_t LittleEndian32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

[[noreturn]] void DecompressFailure() { throw MessageFailure{kLzmaDecompressError}; }

}  // namespace

ContainerCursor OpenPayload(const std::uint8_t* payload, std::size_t size,
                            const MessageTexts& messages) {
  if (size <= kTrailerSize) throw UnknownFailure{};

  const std::size_t enveloped = size - kTrailerSize;
  std::uint8_t digest[20];
  ComputeSha1(payload, enveloped, digest);
  if (std::memcmp(digest, payload + enveloped, kTrailerSize) != 0) {
    throw MessageFailure{messages.Text(MsgDamaged)};
  }

  if (enveloped < kHeaderSize) throw UnknownFailure{};
  const std::uint32_t unpacked_size = LittleEndian32(payload + 6);
  if (LittleEndian32(payload + 10) != 0) throw UnknownFailure{};

  // One block at its final size; an unpacked size that cannot be held ends the
  // install before any decoding.
  std::unique_ptr<std::uint8_t[]> block(new (std::nothrow) std::uint8_t[unpacked_size]);
  if (!block) throw UnknownFailure{};

  const std::uint8_t filter = payload[0];
  const std::uint8_t properties = payload[1];
  if (filter > 1) DecompressFailure();
  if (properties > kLargestPropertiesByte) DecompressFailure();

  // The dictionary size of the header is not consulted: the whole output block
  // is the decoder's history, so a match may reach back to its first byte. The
  // largest size tells the decoder never to limit match distances below that.
  const std::uint8_t decoder_properties[LZMA_PROPS_SIZE] = {properties, 0xFF, 0xFF, 0xFF, 0xFF};
  SizeT produced = unpacked_size;
  SizeT consumed = enveloped - kHeaderSize;
  ELzmaStatus status;
  const SRes result =
      LzmaDecode(block.get(), &produced, payload + kHeaderSize, &consumed, decoder_properties,
                 LZMA_PROPS_SIZE, LZMA_FINISH_ANY, &status, &kLzmaAllocator);
  // A stream that ends (at an end marker) before the unpacked size is reached
  // leaves the container short: that is as much a decoding failure as damage.
  if (result != SZ_OK || produced != unpacked_size) DecompressFailure();

  if (filter == 1) {
    UInt32 state = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
    z7_BranchConvSt_X86_Dec(block.get(), produced, 0, &state);
  }
  return ContainerCursor(std::move(block), unpacked_size, static_cast<std::uint32_t>(produced));
}

}  // namespace patcher
