#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <minizip/ioapi.h>

#include "install/dialog.h"
#include "install/install_worker.h"
#include "payload/container_cursor.h"
#include "tools/patchpack/writer/payload_writer.h"

namespace patcher::testing {

// One archive record inside a container of its own (built with the payload
// writer), with a cursor standing at the record's first new entry, as the
// install worker leaves it for RebuildArchive.
class RecordCursor {
 public:
  // `readable`, when not 0, cuts the bytes decoding "produced" short, so that
  // a read inside the record fails.
  RecordCursor(const std::vector<patchpack::NewEntry>& new_entries,
               const std::vector<std::string>& excluded_names, std::uint32_t readable = 0);

  ContainerCursor& cursor() { return *cursor_; }
  // The position just past the empty name ending the excluded names.
  std::uint32_t record_end() const { return record_end_; }
  // Where the record starts: the first new entry's name.
  std::uint32_t record_start() const { return record_start_; }

 private:
  std::unique_ptr<ContainerCursor> cursor_;
  std::uint32_t record_start_ = 0;
  std::uint32_t record_end_ = 0;
};

// How a rebuild ended.
enum class Outcome { kSuccess, kWriteError, kUnknownFailure, kQuietAbort, kOtherMessage };

const char* OutcomeName(Outcome outcome);
inline std::ostream& operator<<(std::ostream& out, Outcome outcome) {
  return out << OutcomeName(outcome);
}

// Runs `rebuild` and turns what it raised into an Outcome.
Outcome CatchOutcome(const std::function<void()>& rebuild);

// Runs RebuildArchive("a.zip" unless told otherwise) in the current directory
// and turns what it raised into an Outcome. `functions` null means minizip's
// own fopen functions.
Outcome RunRebuild(ContainerCursor& cursor, const DialogFlags& flags,
                   zlib_filefunc_def* functions = nullptr, LowerCaseName lower_case_name = nullptr,
                   const std::string& path = "a.zip");

}  // namespace patcher::testing
