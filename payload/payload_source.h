#pragma once

#include <cstddef>
#include <cstdint>

namespace patcher {

// The payload bytes where the platform keeps them: read-only and valid for the
// life of the process; never copied or released.
struct PayloadBytes {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// The payload of the running executable: resource "PATCHDATA" 101 on Windows;
// on other systems the bytes appended to the executable behind a trailer (see
// payload_source_posix.cpp). Raises UnknownFailure when there is none.
PayloadBytes LoadPayloadResource();

}  // namespace patcher
