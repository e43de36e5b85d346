/*
 * Finds the payload among the executable's own resources and returns a view of it in place,
 * raising UnknownFailure at the first lookup that yields null.
 */
#include <windows.h>

#include "payload/failure.h"
#include "payload/payload_source.h"

namespace patcher {

PayloadBytes LoadPayloadResource() {
  // A null module handle means the file that started the process.
  HRSRC resource = FindResourceA(nullptr, MAKEINTRESOURCEA(101), "PATCHDATA");
  if (resource == nullptr) throw UnknownFailure{};
  HGLOBAL data = LoadResource(nullptr, resource);
  if (data == nullptr) throw UnknownFailure{};
  const void* bytes = LockResource(data);
  if (bytes == nullptr) throw UnknownFailure{};
  const DWORD size = SizeofResource(nullptr, resource);
  return PayloadBytes{static_cast<const std::uint8_t*>(bytes), size};
}

}  // namespace patcher
