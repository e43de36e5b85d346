#include "install/archive_size.h"

namespace patcher {

namespace {

// One stream of a file-function table, closed when it goes away.
class TableStream {
 public:
  TableStream(const zlib_filefunc_def& functions, const char* path)
      : functions_(functions),
        stream_(functions.zopen_file(functions.opaque, path,
                                     ZLIB_FILEFUNC_MODE_READ | ZLIB_FILEFUNC_MODE_EXISTING)) {}
  TableStream(const TableStream&) = delete;
  TableStream& operator=(const TableStream&) = delete;
  ~TableStream() {
    if (stream_ != nullptr) functions_.zclose_file(functions_.opaque, stream_);
  }
  voidpf get() const { return stream_; }

 private:
  const zlib_filefunc_def& functions_;
  voidpf stream_;
};

}  // namespace

bool MeasureArchiveFile(const zlib_filefunc_def& functions, const char* path, std::uint64_t* size) {
  TableStream stream(functions, path);
  if (stream.get() == nullptr) return false;
  if (functions.zseek_file(functions.opaque, stream.get(), 0, ZLIB_FILEFUNC_SEEK_END) != 0) {
    return false;
  }
  const long end = functions.ztell_file(functions.opaque, stream.get());
  if (end == -1) return false;
  // A 32-bit tell reports offsets up to 4 GiB - 2 as an unsigned long, as
  // minizip itself reads them.
  *size = static_cast<unsigned long>(end);
  return true;
}

}  // namespace patcher
