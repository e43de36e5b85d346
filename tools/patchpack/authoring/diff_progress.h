#pragma once

// The progress meters of `diff` on stderr: "scanning  N items" while both
// trees are walked, then "comparing  NN%  ... MB, about M:SS left" while
// NEW's files are compared with OLD's (see progress_meter.h for when lines
// appear).

#include <memory>

#include "tools/patchpack/authoring/progress_meter.h"
#include "tools/patchpack/authoring/tree_diff.h"

namespace patchpack {

class DiffProgressMeters {
 public:
  DiffProgressMeters();
  // The hooks for DiffTrees; valid while this object lives.
  const DiffProgress& hooks() const { return hooks_; }

 private:
  std::unique_ptr<ProgressMeter> scanning_;
  std::unique_ptr<ProgressMeter> comparing_;
  DiffProgress hooks_;
};

}  // namespace patchpack
