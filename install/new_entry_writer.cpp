#include "install/new_entry_writer.h"

namespace patcher {

int WriteNewEntry(zipFile archive, const std::string& name, ContainerCursor& cursor) {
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
