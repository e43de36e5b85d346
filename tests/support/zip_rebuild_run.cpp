/*
 * Sets up and runs one archive rebuild for a test and reduces its end to an Outcome. RecordCursor
 * builds a container with a single archive record and moves a cursor to that record; RunRebuild
 * hands the cursor to RebuildArchive, and CatchOutcome turns the exception, if there is one, into
 * a value. The cursor is passed by reference, so a test can compare its position afterwards with
 * the record's bounds.
 */
#include "tests/support/zip_rebuild_run.h"

#include <cstring>

#include "install/archive_rebuild.h"
#include "payload/failure.h"
#include "tests/support/test_messages.h"
#include "ui/text_encoding.h"

namespace patcher::testing {

RecordCursor::RecordCursor(const std::vector<patchpack::NewEntry>& new_entries,
                           const std::vector<std::string>& excluded_names, std::uint32_t readable) {
  patchpack::PatchContents contents;
  contents.archives.push_back({"a.zip", new_entries, excluded_names});
  const std::vector<std::uint8_t> bytes = patchpack::BuildContainer(contents);
  const auto length = static_cast<std::uint32_t>(bytes.size());
  // The cursor takes over the block, so the bytes are copied out of the vector into an array it
  // can own.
  auto block = std::make_unique<std::uint8_t[]>(bytes.size());
  std::memcpy(block.get(), bytes.data(), bytes.size());
  cursor_ = std::make_unique<ContainerCursor>(std::move(block), length,
                                              readable == 0 ? length : readable);
  // Version, the empty whole-file section, the archive path.
  record_start_ = 4 + 1 + 6;
  // After the record: the ends of the archive and removal sections.
  record_end_ = length - 2;
  // These three reads cover the 11 bytes counted above, so the two must change together.
  cursor_->ReadUInt32();
  cursor_->ReadString();
  cursor_->ReadString();
}

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kSuccess:
      return "success";
    case Outcome::kWriteError:
      return "MsgWriteError";
    case Outcome::kUnknownFailure:
      return "unknown failure";
    case Outcome::kQuietAbort:
      return "quiet abort";
    case Outcome::kOtherMessage:
      return "another message";
  }
  return "?";
}

Outcome CatchOutcome(const std::function<void()>& rebuild) {
  // Fetched outside the try block, so an exception from here is not taken for the rebuild's.
  const MessageTable& messages = TestMessages();
  try {
    rebuild();
    return Outcome::kSuccess;
  } catch (const MessageFailure& failure) {
    // Failures with a message share one type, so the text decides. Exceptions of types not caught
    // here pass on to the test.
    return std::u16string(failure.text) == messages.Text(MsgWriteError) ? Outcome::kWriteError
                                                                        : Outcome::kOtherMessage;
  } catch (const UnknownFailure&) {
    return Outcome::kUnknownFailure;
  } catch (const QuietAbort&) {
    return Outcome::kQuietAbort;
  }
}

Outcome RunRebuild(ContainerCursor& cursor, const DialogFlags& flags, zlib_filefunc_def* functions,
                   LowerCaseName lower_case_name, const std::string& path) {
  const ArchiveRebuildEnv env{flags, functions,
                              lower_case_name != nullptr ? lower_case_name : LowerCaseCp1251,
                              TestMessages()};
  return CatchOutcome([&] { RebuildArchive(path, cursor, env); });
}

}  // namespace patcher::testing
