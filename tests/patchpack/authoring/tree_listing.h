#pragma once

// What a game tree holds, in the terms a patch can reproduce: every file's
// bytes, except that a zip archive (recognised by its content) is listed as
// its entries, names lower-cased as the rebuild lower-cases them and sorted,
// since a rebuilt archive keeps neither the case of names nor their order.
// Folders are left out: a patch creates them only for its files.

#include <map>
#include <string>

namespace patchpack::testing {

// Relative host path ('/' separated) -> bytes, or an archive's listing.
using TreeListing = std::map<std::string, std::string>;

TreeListing ListTree(const std::string& root);

}  // namespace patchpack::testing
