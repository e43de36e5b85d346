/*
 * Adds one entry to an archive, either deflating its bytes through minizip or, when the
 * precompressor can supply the finished form, handing that over; the first failing result goes
 * back to the caller.
 */
#include "install/new_entry_writer.h"

namespace patcher {

namespace {

int CompressAndWrite(zipFile archive, const std::string& name, ByteView bytes) {
  int result = zipOpenNewFileInZip(archive, name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr,
                                   Z_DEFLATED, 9);
  if (result != ZIP_OK) return result;
  result = zipWriteInFileInZip(archive, bytes.data, bytes.size);
  if (result != ZIP_OK) return result;
  return zipCloseFileInZip(archive);
}

}  // namespace

int WriteNewEntry(zipFile archive, const std::string& name, ContainerCursor& cursor,
                  EntryPrecompressor* precompressed) {
  // On this path the bytes leave the cursor before the archive is touched, because Take needs
  // them. The cursor then stands past them, so when Take returns false the fallback compresses
  // this same view instead of reading again.
  if (precompressed != nullptr) {
    const std::uint32_t size = cursor.ReadUInt32();
    const ByteView bytes = cursor.TakeBytes(size);
    CompressedEntry entry;
    if (precompressed->Take(bytes.data, bytes.size, &entry)) {
      return WriteCompressedEntry(archive, name.c_str(), entry);
    }
    return CompressAndWrite(archive, name, bytes);
  }
  int result = zipOpenNewFileInZip(archive, name.c_str(), nullptr, nullptr, 0, nullptr, 0, nullptr,
                                   Z_DEFLATED, 9);
  if (result != ZIP_OK) return result;
  const std::uint32_t size = cursor.ReadUInt32();
  const ByteView bytes = cursor.TakeBytes(size);
  result = zipWriteInFileInZip(archive, bytes.data, bytes.size);
  if (result != ZIP_OK) return result;
  return zipCloseFileInZip(archive);
}

}  // namespace patcher
