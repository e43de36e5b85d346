// bench_phases PAYLOAD [--no-sync] [--stream-buffer BYTES]
//   Installs PAYLOAD into the game folder that is the current directory with
//   the real engine and file system, and prints the time of each phase, one
//   "seconds<TAB>phase" a line. The options are experiments that change what
//   the file system does, to weigh its costs; the patcher has neither.
//
// bench_phases PAYLOAD --entries [--threads N]
//   Decodes PAYLOAD and deflates every new entry as the rebuild does (level
//   9), once on this thread and once on the precompression pool, and prints
//   both times.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/phase_recorder.h"
#include "bench/phase_report.h"
#include "install/entry_precompression.h"
#include "install/install_worker.h"
#include "payload/payload_envelope.h"
#include "resources/embedded_messages.h"
#include "ui/console/posix_file_system.h"
#include "ui/message_table.h"
#include "ui/text_encoding.h"

namespace {

struct Options {
  std::string payload;
  bool skip_sync = false;
  std::size_t stream_buffer = 0;
  bool entries = false;
  unsigned threads = 0;
};

// Flags may come in any order, and the first argument without a leading dash is the payload. A
// second bare argument, an unknown option, or a value option that stands last without its value
// makes this return false, and main then prints the usage and exits with 2.
bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--no-sync") {
      options->skip_sync = true;
    } else if (arg == "--entries") {
      options->entries = true;
    } else if (arg == "--stream-buffer" && i + 1 < argc) {
      options->stream_buffer = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--threads" && i + 1 < argc) {
      options->threads = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (options->payload.empty() && arg[0] != '-') {
      options->payload = arg;
    } else {
      return false;
    }
  }
  return !options->payload.empty();
}

double SecondsSince(bench::Clock::time_point start) {
  return std::chrono::duration<double>(bench::Clock::now() - start).count();
}

// Both passes deflate the same spans, so the two times compare directly. A failure in either pass
// returns 1; since the serial line is printed only after the pool has finished, a failed run
// prints no times at all.
int MeasureEntries(const std::vector<std::uint8_t>& payload, const patcher::MessageTable& messages,
                   unsigned threads) {
  patcher::ContainerCursor cursor = patcher::OpenPayload(payload.data(), payload.size(), messages);
  // This cursor is the bench's own: taking the whole block moves nothing else.
  const patcher::ByteView block = cursor.TakeBytes(cursor.Length());
  const std::vector<patcher::EntrySpan> spans = patcher::FindNewEntries(block.data, block.size);

  std::uint64_t in = 0, out = 0;
  auto start = bench::Clock::now();
  // Built after the clock starts, as the pool is below, so each time includes the setup of its own
  // method.
  patcher::EntryDeflater deflater;
  std::vector<std::uint8_t> stream;
  for (const patcher::EntrySpan& span : spans) {
    patcher::CompressedEntry entry;
    // The buffer only ever grows: bounds of 100, 40 and 200 bytes give sizes of 100, 100 and 200.
    // Smaller entries reuse the space, which keeps allocation out of the measured time as far as
    // possible.
    stream.resize(std::max(stream.size(), deflater.Bound(span.size)));
    // The emptiness test comes first so that Deflate is never handed the data pointer of a vector
    // without storage.
    if (stream.empty() || !deflater.Deflate(span.data, span.size, stream.data(), &entry)) return 1;
    in += span.size;
    out += entry.compressed_size;
  }
  const double serial = SecondsSince(start);

  start = bench::Clock::now();
  // The pool gets the whole list up front, and the loop then takes the entries in that same order.
  // Each result is dropped at the end of its turn.
  patcher::EntryPrecompressor pool(spans, patcher::PrecompressionOptions{threads});
  for (const patcher::EntrySpan& span : spans) {
    patcher::CompressedEntry entry;
    if (!pool.Take(span.data, span.size, &entry)) return 1;
  }
  const double parallel = SecondsSince(start);
  std::printf("%.4f\tdeflate of %zu new entries, one thread (%llu -> %llu bytes)\n", serial,
              spans.size(), static_cast<unsigned long long>(in),
              static_cast<unsigned long long>(out));
  // The peaks are read after the last Take, so they cover the whole run.
  std::printf(
      "%.4f\tdeflate of the same on the pool (%u threads), peak window %zu bytes, %zu entries\n",
      parallel, pool.ThreadCount(), pool.PeakBytesAhead(), pool.PeakEntriesAhead());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: bench_phases PAYLOAD [--no-sync] [--stream-buffer BYTES]\n"
                 "       bench_phases PAYLOAD --entries [--threads N]\n");
    return 2;
  }
  std::ifstream in(options.payload, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration. A file that did not open yields no bytes, so the one check below catches both a
  // missing and an empty payload.
  const std::vector<std::uint8_t> payload((std::istreambuf_iterator<char>(in)), {});
  if (payload.empty()) {
    std::fprintf(stderr, "bench_phases: cannot read %s\n", options.payload.c_str());
    return 2;
  }
  const patcher::MessageTable messages = patcher::LoadMessageTable(
      patcher::embedded::message_table_bytes, patcher::embedded::message_table_bytes_size);
  // Leaves before the file system and the worker are set up, so this mode installs nothing.
  if (options.entries) return MeasureEntries(payload, messages, options.threads);

  // Indexed by message id: texts[i] holds the text of the id whose value is i, so the ids have to
  // run from 0 to kMessageCount - 1.
  const char16_t* texts[patcher::kMessageCount];
  for (int i = 0; i < patcher::kMessageCount; ++i) {
    texts[i] = messages.Text(static_cast<patcher::MessageId>(i));
  }
  bench::EventLog log;
  // Room for 65536 events up front, so that a growing log does not add its own reallocations to
  // the phases being timed.
  log.events.reserve(1 << 16);
  bench::RecordingDialog dialog(log, texts, patcher::kMessageCount);
  patcher::PosixFileSystem posix;
  // Wraps the real file system. The context below is given the wrapper and not `posix`, which is
  // how the worker's calls come to be recorded. Both experiment switches have to be set before the
  // worker starts.
  bench::RecordingFileSystem files(posix, log);
  files.set_skip_sync(options.skip_sync);
  files.set_stream_buffer(options.stream_buffer);
  patcher::DialogFlags flags;
  patcher::InstallContext context{dialog,
                                  flags,
                                  files,
                                  messages,
                                  [&payload] {
                                    // Returns a view and not a copy; `payload` belongs to main and
                                    // outlives the worker's run.
                                    return patcher::PayloadBytes{payload.data(), payload.size()};
                                  },
                                  patcher::LowerCaseCp1251};

  // Taken as late as possible: reading the payload and loading the messages are not part of any
  // phase.
  const bench::Clock::time_point start = bench::Clock::now();
  patcher::InstallWorker(context);
  // Times are printed only for an install that set its finished flag and showed no failure; a run
  // that stopped early would give misleading phases.
  if (dialog.failed() || !flags.finished.load(std::memory_order_acquire)) return 1;
  for (const auto& [phase, seconds] : bench::CutIntoPhases(log, start)) {
    std::printf("%.4f\t%s\n", seconds, phase.c_str());
  }
  // The slots are 0 open, 1 read, 2 write, 3 tell, 4 seek, 5 close and 6 for the small reads,
  // which is why 6 is printed right after 1. This goes to stderr so that stdout keeps only the
  // phase lines.
  const std::uint64_t* calls = files.zip_calls();
  std::fprintf(stderr,
               "bench_phases: archive file calls: %llu open, %llu read (%llu of at most 4 bytes), "
               "%llu write, %llu tell, %llu seek, %llu close\n",
               static_cast<unsigned long long>(calls[0]), static_cast<unsigned long long>(calls[1]),
               static_cast<unsigned long long>(calls[6]), static_cast<unsigned long long>(calls[2]),
               static_cast<unsigned long long>(calls[3]), static_cast<unsigned long long>(calls[4]),
               static_cast<unsigned long long>(calls[5]));
  return 0;
}
