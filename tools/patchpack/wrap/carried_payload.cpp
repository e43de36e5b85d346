#include "tools/patchpack/wrap/carried_payload.h"

#include <utility>

#include "tools/patchpack/wrap/linux_trailer.h"
#include "tools/patchpack/wrap/pe_resources.h"

namespace patchpack {

namespace {

bool StartsLikePe(const std::vector<std::uint8_t>& file) {
  return file.size() >= 2 && file[0] == 'M' && file[1] == 'Z';
}

}  // namespace

CarriedPayload FindCarriedPayload(std::vector<std::uint8_t> file) {
  CarriedPayload found;
  if (IsElfExecutable(file)) {
    found.carrier = "linux program";
    const std::size_t stub_length = LinuxStubLength(file);
    if (stub_length == file.size()) {
      found.missing = "it is a Linux program that carries no payload (no GFPATCH1 trailer)";
      return found;
    }
    found.payload.assign(file.begin() + static_cast<long>(stub_length),
                         file.end() - static_cast<long>(kLinuxTrailerSize));
    return found;
  }
  if (StartsLikePe(file)) {
    found.carrier = PeTargetName(file) + " program";
    // The patcher asks for "PATCHDATA" 101 without a language; wrap writes
    // exactly one, language-neutral.
    for (PeResource& resource : ListResources(file)) {
      if (resource.type == pe::ResourceName::Text(u"PATCHDATA") &&
          resource.name == pe::ResourceName::Id(101)) {
        found.payload = std::move(resource.bytes);
        return found;
      }
    }
    found.missing = "it is a Windows program without a \"PATCHDATA\" 101 resource";
    return found;
  }
  found.carrier = "payload";
  found.payload = std::move(file);
  return found;
}

}  // namespace patchpack
