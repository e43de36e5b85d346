#pragma once

#include <string>

namespace patcher {

// A small zip archive (stored and deflated entries, one upper-case name) used
// as the old archives of the install and rebuild fuzz targets.
const std::string& SeedArchive();

}  // namespace patcher
