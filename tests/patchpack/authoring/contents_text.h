#pragma once

// Patch contents as readable text, so that tests compare whole patches and a
// failure shows exactly which record differs; and the reverse of the writer:
// a payload decoded as the patcher decodes it and read record by record.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/patchpack/writer/payload_writer.h"

namespace patchpack::testing {

// One line per record, in container order:
//   version 12
//   file data\a.txt "bytes"
//   archive data\z.zip
//     add n "bytes"
// (a delta record in the place of the bytes: "delta base N SHA1 result M
// SHA1 crc C stream K bytes, sha1 SHA1")
//     drop o
//   remove b.txt
// Names and bytes are shown with bytes outside printable ASCII as \xNN; long
// contents as their length and SHA-1.
std::string DescribeContents(const PatchContents& contents);

// Checks the payload with OpenPayload and walks its container with the
// cursor. Fails the current test (and returns what was read) when the cursor
// does not end exactly at the container's end.
PatchContents ReadPayload(const std::vector<std::uint8_t>& payload);

}  // namespace patchpack::testing
