#include "install/entry_deflater.h"

#include <algorithm>

namespace patcher {

EntryDeflater::~EntryDeflater() { Drop(); }

void EntryDeflater::Drop() {
  if (set_up_) deflateEnd(&stream_);
  stream_ = z_stream{};
  set_up_ = false;
  used_ = false;
}

bool EntryDeflater::Begin() {
  if (set_up_ && used_) {
    if (deflateReset(&stream_) == Z_OK) {
      used_ = false;
      return true;
    }
    Drop();  // a state zlib no longer takes is set up afresh
  }
  if (!set_up_) {
    if (deflateInit2(&stream_, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      stream_ = z_stream{};
      return false;
    }
    set_up_ = true;
  }
  return true;
}

std::size_t EntryDeflater::Bound(std::uint32_t size) {
  // The bound depends on the parameters only, which a reset keeps.
  if (!set_up_ && !Begin()) return 0;
  return deflateBound(&stream_, size);
}

bool EntryDeflater::Deflate(const std::uint8_t* data, std::uint32_t size, std::uint8_t* out,
                            CompressedEntry* entry) {
  if (!Begin()) return false;
  used_ = true;
  stream_.next_in = const_cast<Bytef*>(data);
  stream_.avail_in = size;
  stream_.next_out = out;
  stream_.avail_out = static_cast<uInt>(deflateBound(&stream_, size));
  int result = Z_OK;
  while (result == Z_OK && stream_.avail_in > 0) result = deflate(&stream_, Z_NO_FLUSH);
  while (result == Z_OK) result = deflate(&stream_, Z_FINISH);
  if (result != Z_STREAM_END) return false;

  entry->bytes = out;
  entry->compressed_size = static_cast<std::uint32_t>(stream_.total_out);
  entry->uncompressed_size = size;
  entry->crc = static_cast<std::uint32_t>(crc32(0, data, size));
  entry->text = stream_.data_type == Z_TEXT;
  return true;
}

StreamedDeflate EntryDeflater::DeflateInBlocks(
    const std::uint8_t* data, std::uint32_t size, std::uint8_t* block, std::size_t block_size,
    const std::function<bool(const std::uint8_t*, std::size_t)>& take) {
  StreamedDeflate deflated;
  if (!Begin()) return deflated;
  used_ = true;
  stream_.next_in = const_cast<Bytef*>(data);
  stream_.avail_in = size;
  int result = Z_OK;
  for (int flush = Z_NO_FLUSH; result == Z_OK;) {
    stream_.next_out = block;
    stream_.avail_out = static_cast<uInt>(block_size);
    if (stream_.avail_in == 0) flush = Z_FINISH;
    result = deflate(&stream_, flush);
    const std::size_t produced = block_size - stream_.avail_out;
    if ((result == Z_OK || result == Z_STREAM_END) && produced > 0 && !take(block, produced)) {
      result = Z_ERRNO;
    }
  }
  deflated.ok = result == Z_STREAM_END;
  deflated.size = stream_.total_out;
  deflated.text = stream_.data_type == Z_TEXT;
  return deflated;
}

bool EntryDeflater::BeginParts() {
  if (!Begin()) return false;
  used_ = true;
  return true;
}

int EntryDeflater::Drain(int flush, std::uint8_t* block, std::size_t block_size, const Take& take) {
  int result = Z_OK;
  do {
    stream_.next_out = block;
    stream_.avail_out = static_cast<uInt>(block_size);
    result = deflate(&stream_, flush);
    const std::size_t produced = block_size - stream_.avail_out;
    if ((result == Z_OK || result == Z_STREAM_END) && produced > 0 && !take(block, produced)) {
      return Z_ERRNO;
    }
    // Without flushing, deflate is done with the input once it leaves
    // output space unused.
  } while (result == Z_OK && (flush == Z_FINISH || stream_.avail_out == 0));
  return result == Z_BUF_ERROR ? Z_OK : result;
}

bool EntryDeflater::DeflatePart(const std::uint8_t* data, std::size_t size, std::uint8_t* block,
                                std::size_t block_size, const Take& take) {
  while (size != 0) {
    const auto piece = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = piece;
    if (Drain(Z_NO_FLUSH, block, block_size, take) != Z_OK || stream_.avail_in != 0) return false;
    data += piece;
    size -= piece;
  }
  return true;
}

StreamedDeflate EntryDeflater::EndParts(std::uint8_t* block, std::size_t block_size,
                                        const Take& take) {
  StreamedDeflate deflated;
  stream_.next_in = nullptr;
  stream_.avail_in = 0;
  deflated.ok = Drain(Z_FINISH, block, block_size, take) == Z_STREAM_END;
  deflated.size = stream_.total_out;
  deflated.text = stream_.data_type == Z_TEXT;
  return deflated;
}

}  // namespace patcher
