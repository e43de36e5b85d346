// The payload appended to the Linux executable behind its 16-byte trailer.
// LoadPayloadResource reads the running program itself, so each case copies
// this test program, appends bytes to the copy and runs it; the copy's
// PayloadSourceChild test then checks what LoadPayloadResource found.
#include "payload/payload_source.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "payload/failure.h"
#include "tests/support/temp_folder.h"

extern char** environ;

namespace patcher {
namespace {

constexpr char kExpectVariable[] = "PATCHER_PAYLOAD_SOURCE_EXPECT";
constexpr char kUnknown[] = "unknown";

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// In the copy: the variable names a file holding the payload it must find,
// or says that no payload may be found.
TEST(PayloadSourceChild, FindsWhatTheParentAppended) {
  const char* expect = std::getenv(kExpectVariable);
  if (expect == nullptr) GTEST_SKIP() << "runs only in a copy made by PayloadSourcePosix";
  if (std::strcmp(expect, kUnknown) == 0) {
    EXPECT_THROW(LoadPayloadResource(), UnknownFailure);
    return;
  }
  const std::string expected = ReadHostFile(expect);
  const PayloadBytes payload = LoadPayloadResource();
  ASSERT_EQ(payload.size, expected.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(payload.data), payload.size), expected);
  // The same mapping on every call: the payload is never copied or released.
  EXPECT_EQ(LoadPayloadResource().data, payload.data);
}

std::string Trailer(std::uint64_t length, const char magic[8] = "GFPATCH1") {
  std::string trailer;
  for (int i = 0; i < 8; ++i) trailer.push_back(static_cast<char>(length >> (8 * i)));
  return trailer + std::string(magic, 8);
}

struct CopyRun {
  int status = -1;     // the copy's exit status, 0 when its child test passed
  std::string output;  // what the copy printed, to show when it failed
};

// Runs a copy of this program with `tail` appended.
CopyRun RunCopy(const std::string& tail, const std::string& expectation) {
  CopyRun run;
  testing::TempFolder folder;
  const std::string copy = folder.path() + "/copy";
  testing::WriteHostFile(copy, ReadHostFile("/proc/self/exe") + tail);
  if (::chmod(copy.c_str(), 0755) != 0) return run;

  std::string expect;
  if (expectation == kUnknown) {
    expect = kUnknown;
  } else {
    expect = folder.path() + "/expected";
    testing::WriteHostFile(expect, expectation);
  }
  const std::string variable = std::string(kExpectVariable) + "=" + expect;
  std::vector<char*> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.push_back(*e);
  environment.push_back(const_cast<char*>(variable.c_str()));
  environment.push_back(nullptr);
  std::string filter = "--gtest_filter=PayloadSourceChild.*";
  char* argv[] = {const_cast<char*>(copy.c_str()), filter.data(), nullptr};

  const std::string log = folder.path() + "/output";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t child = 0;
  const int spawned =
      ::posix_spawn(&child, copy.c_str(), &actions, nullptr, argv, environment.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return run;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.output = ReadHostFile(log);
  return run;
}

TEST(PayloadSourcePosix, PayloadInFrontOfTheTrailerIsFound) {
  const std::string payload = std::string("payload\0bytes\xFF", 14);
  const CopyRun run = RunCopy(payload + Trailer(payload.size()), payload);
  EXPECT_EQ(run.status, 0) << run.output;
}

TEST(PayloadSourcePosix, EmptyPayloadIsFoundEmpty) {
  const CopyRun run = RunCopy(Trailer(0), "");
  EXPECT_EQ(run.status, 0) << run.output;
}

TEST(PayloadSourcePosix, LengthReachingTheStartOfTheFileTakesTheWholeProgram) {
  const std::string self = ReadHostFile("/proc/self/exe");
  const std::string payload = "tail";
  const CopyRun run = RunCopy(payload + Trailer(self.size() + payload.size()), self + payload);
  EXPECT_EQ(run.status, 0) << run.output;
}

TEST(PayloadSourcePosix, BrokenTrailersAreUnknownFailures) {
  const std::uint64_t self = ReadHostFile("/proc/self/exe").size();
  const struct {
    const char* name;
    std::string tail;
  } cases[] = {
      {"no trailer at all", ""},
      {"wrong magic", "abc" + Trailer(3, "GFPATCH2")},
      {"length one past the start of the file", "abc" + Trailer(self + 4)},
      {"length that would wrap the address", "abc" + Trailer(~std::uint64_t{0} - 2)},
  };
  for (const auto& c : cases) {
    const CopyRun run = RunCopy(c.tail, kUnknown);
    EXPECT_EQ(run.status, 0) << c.name << "\n" << run.output;
  }
}

}  // namespace
}  // namespace patcher
