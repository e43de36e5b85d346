/*
 * Packs a container into an envelope with a 1 MiB dictionary at level 5. The overload for patch
 * contents builds the container and hands it on, so both use the same settings.
 */
#include "tests/support/test_payload.h"

namespace patcher::testing {

std::vector<std::uint8_t> MakePayload(const std::vector<std::uint8_t>& container) {
  patchpack::EnvelopeOptions options;
  options.dictionary_size = 1u << 20;
  options.level = 5;
  return patchpack::WriteEnvelope(container, options);
}

std::vector<std::uint8_t> MakePayload(const patchpack::PatchContents& contents) {
  return MakePayload(patchpack::BuildContainer(contents));
}

}  // namespace patcher::testing
