/*
 * Helpers for programs that write benchmark data: reading options, laying out folders and building
 * patches. ParseOptionPairs and WriteFile report failure by throwing std::runtime_error, which
 * RunGenerator, wrapped around the whole work, turns into a message and an exit code. WritePatch
 * holds the container and then the payload whole in memory before it writes the payload out.
 */
#include "bench/maker_tools.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace bench {

namespace fs = std::filesystem;

void ParseOptionPairs(
    int argc, char** argv,
    const std::function<bool(const std::string& name, const char* value)>& option) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The value is looked for before the name is judged, so an unknown name in last place is
    // reported as missing its value.
    if (i + 1 >= argc) throw std::runtime_error("missing value after " + arg);
    if (!option(arg, argv[++i])) throw std::runtime_error("unknown option " + arg);
  }
}

std::uint64_t ParseCount(const char* value) { return std::strtoull(value, nullptr, 10); }

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  // Binary mode keeps the "\r\n" in the settings text as it is; text mode on Windows would write
  // "\r\r\n".
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so this one test covers both the open
  // and the write.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

void WriteGameSettingsAndStamp(const fs::path& game) {
  WriteFile(game / "data" / "game.ini", "[game]\r\nlanguage=ru\r\n");
  WriteFile(game / "curver.txt", "11\r\n");
}

void WriteGameMarkers(const fs::path& game, const std::string& executable) {
  WriteFile(game / "gf.exe", executable);
  WriteGameSettingsAndStamp(game);
}

void FreshFolder(const fs::path& out) {
  fs::remove_all(out);
  fs::create_directories(out);
}

WrittenPatch WritePatch(const fs::path& out, const patchpack::PatchContents& contents,
                        const patchpack::EnvelopeOptions& envelope, const char* tool) {
  const std::vector<std::uint8_t> container = patchpack::BuildContainer(contents);
  if (tool != nullptr) {
    std::fprintf(stderr, "%s: compressing a %zu-byte container\n", tool, container.size());
  }
  const std::vector<std::uint8_t> payload = patchpack::WriteEnvelope(container, envelope);
  WriteFile(out / "payload.bin", payload);
  return {container.size(), payload.size()};
}

EditCounts CountEdits(const patchpack::PatchContents& contents) {
  EditCounts counts;
  for (const patchpack::ArchiveEdit& archive : contents.archives) {
    counts.new_entries += archive.new_entries.size();
    counts.excluded_names += archive.excluded_names.size();
  }
  return counts;
}

void RunOnThreads(std::size_t count, const std::function<void(std::size_t index)>& job) {
  // One slot per index: each thread writes only its own, so no lock is needed.
  std::vector<std::exception_ptr> errors(count);
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < count; ++k) {
    // k is copied because the loop goes on changing it; the references stay valid because the
    // threads are joined before this function returns.
    threads.emplace_back([&, k] {
      try {
        job(k);
      } catch (...) {
        // An exception leaving a thread's function would end the process through std::terminate,
        // so it is carried to the calling thread instead.
        errors[k] = std::current_exception();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

// Only exceptions derived from std::exception become a 1; others pass on to the caller.
int RunGenerator(const char* tool, const std::function<void()>& body) {
  try {
    body();
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", tool, error.what());
    return 1;
  }
}

}  // namespace bench
