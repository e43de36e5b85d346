#include "tools/patchpack/authoring/delta_making.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "payload/lane_digests.h"
#include "tools/patchpack/authoring/container_size.h"
#include "tools/patchpack/authoring/progress_meter.h"
#include "tools/patchpack/writer/envelope_stream.h"

namespace patchpack {

namespace {

namespace delta = patcher::delta;

// The pass that compares a delta with the whole bytes: hash chains and a
// 1 MiB dictionary (the SDK's level 3), one thread, since several records
// are compared at once.
constexpr int kEstimateLevel = 3;

// Counts the compressed bytes; refuses them once there are more than
// `limit`, which ends the pass early.
class CountingSink : public PayloadSink {
 public:
  explicit CountingSink(std::uint64_t limit) : limit_(limit) {}
  bool Write(const std::uint8_t*, std::size_t size) override {
    count_ += size;
    return count_ <= limit_;
  }
  std::uint64_t count() const { return count_; }
  bool over() const { return count_ > limit_; }

 private:
  std::uint64_t limit_;
  std::uint64_t count_ = 0;
};

EnvelopeOptions EstimateOptions() {
  EnvelopeOptions options;
  options.level = kEstimateLevel;
  options.threads = 1;
  return options;
}

// One record to encode, and where its delta goes.
struct Job {
  const ByteSource* base = nullptr;
  const ByteSource* result = nullptr;
  std::shared_ptr<const DeltaPart>* into = nullptr;
  std::uint64_t cost = 0;  // base and result bytes
  bool alone = false;      // encoded with nothing else in flight
  std::string where;       // what could not be read, for the error
  std::string error;
};

bool RunJob(Job& job, const DeltaSettings& settings, unsigned threads) {
  DeltaSide base, result;
  job.where = job.base->Describe();
  if (!PrepareDeltaSide(*job.base, settings.limits, &base, &job.error)) return false;
  job.where = job.result->Describe();
  if (!PrepareDeltaSide(*job.result, settings.limits, &result, &job.error)) return false;
  auto part = std::make_shared<DeltaPart>();
  delta::EncoderOptions options;
  options.threads = threads;
  std::string reason;
  if (!delta::MakeDelta(*base.input, *result.input, options, &part->stream, &reason)) {
    job.error = "no delta could be made: " + reason;
    return false;
  }
  // The record's count is 32-bit.
  if (part->stream.size() >= kMaxContainerBytes) return true;
  part->base_size = base.size;
  part->base_sha1 = base.sha1;
  part->result_size = result.size;
  part->result_sha1 = result.sha1;
  part->result_crc = result.crc;
  // A large base or result is checked by lanes, on several cores at once.
  if (base.size >= patcher::kLanedDeltaSize || result.size >= patcher::kLanedDeltaSize) {
    part->lanes = patcher::kDefaultDeltaLanes;
    part->lane_block_shift = patcher::kDefaultLaneBlockShift;
    part->base_lane_sha1 = base.lane_sha1;
    part->result_lane_sha1 = result.lane_sha1;
  }
  if (settings.only_when_smaller) {
    try {
      MemoryReader stream(part->stream.data(), part->stream.size());
      const std::uint64_t as_delta = CompressedEstimate(stream, part->stream.size()) +
                                     (part->RecordSize() - part->stream.size());
      std::unique_ptr<ByteReader> whole = job.result->Open(&reason);
      if (!whole) {
        job.error = reason;
        return false;
      }
      // The whole bytes' pass stops as soon as it is known to be larger, which
      // for a small delta of a large file is almost at once.
      if (!CompressedOver(*whole, result.size, as_delta - 4)) return true;
    } catch (const EnvelopeError& failure) {
      job.error = failure.what();
      return false;
    }
  }
  // A large stream waits for the container in a temporary file, so that the
  // streams of many large records are not all held at once.
  if (part->stream.size() > settings.limits.memory_limit) {
    part->stream_source =
        SpillToTemporaryFile(part->stream, settings.limits.temporary_folder, &job.error);
    if (!part->stream_source) return false;
    std::vector<std::uint8_t>().swap(part->stream);
  }
  *job.into = std::move(part);
  return true;
}

// Runs the jobs on `workers` threads within the memory budget; the calling
// thread shows the progress.
void RunJobs(std::vector<Job>& jobs, const DeltaSettings& settings, unsigned workers) {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0, finished = 0;
  std::uint64_t in_flight = 0, done_bytes = 0, total_bytes = 0;
  unsigned running = 0;
  bool alone_running = false;
  for (const Job& job : jobs) total_bytes += job.cost;
  const unsigned small_threads = workers > 1 ? 1 : 0;

  // The jobs start in order: the first waiting one starts once it fits.
  const auto can_start = [&](const Job& job) {
    if (job.alone) return running == 0;
    return !alone_running && (running == 0 || in_flight + job.cost <= settings.memory_budget);
  };
  const auto work = [&] {
    std::unique_lock<std::mutex> lock(mutex);
    while (true) {
      changed.wait(lock, [&] { return next == jobs.size() || can_start(jobs[next]); });
      if (next == jobs.size()) return;
      Job& job = jobs[next++];
      ++running;
      in_flight += job.cost;
      alone_running = job.alone;
      lock.unlock();
      try {
        RunJob(job, settings, job.alone ? 0 : small_threads);
      } catch (const std::exception& failure) {
        // Out of memory, most likely: the record cannot go as a delta.
        job.error = std::string("no delta could be made: ") + failure.what();
      }
      lock.lock();
      --running;
      in_flight -= job.cost;
      if (job.alone) alone_running = false;
      done_bytes += job.cost;
      ++finished;
      changed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < workers; ++i) threads.emplace_back(work);
  {
    ProgressMeter progress("making deltas");
    std::unique_lock<std::mutex> lock(mutex);
    while (finished < jobs.size()) {
      changed.wait_for(lock, std::chrono::milliseconds(200));
      if (settings.progress) progress.Update(done_bytes, total_bytes);
    }
    if (settings.progress) progress.Finish(total_bytes);
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace

std::uint64_t CompressedEstimate(ByteReader& reader, std::uint64_t size) {
  CountingSink sink(~std::uint64_t{0});
  StreamEnvelope(reader, size, EstimateOptions(), sink);
  return sink.count();
}

bool CompressedOver(ByteReader& reader, std::uint64_t size, std::uint64_t limit) {
  CountingSink sink(limit);
  try {
    StreamEnvelope(reader, size, EstimateOptions(), sink);
  } catch (const EnvelopeError& failure) {
    if (failure.kind() != EnvelopeError::Kind::kWriting || !sink.over()) throw;
  }
  return sink.over();
}

void MakeDeltas(PatchContents& contents, const DeltaSettings& settings, Diagnostics& diagnostics) {
  std::vector<Job> jobs;
  const auto add = [&](const auto& record, std::shared_ptr<const DeltaPart>* into) {
    if (!record.base || !record.source) return;
    Job job;
    job.base = record.base.get();
    job.result = record.source.get();
    job.into = into;
    job.cost = record.base->Size() + record.source->Size();
    job.alone = job.cost > settings.memory_budget / 2;
    jobs.push_back(std::move(job));
  };
  for (WholeFile& file : contents.files) add(file, &file.delta);
  for (ArchiveEdit& archive : contents.archives) {
    for (NewEntry& entry : archive.new_entries) add(entry, &entry.delta);
  }
  if (jobs.empty()) return;
  unsigned workers = settings.workers;
  if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  workers = static_cast<unsigned>(std::min<std::size_t>(workers, jobs.size()));
  RunJobs(jobs, settings, workers);
  for (const Job& job : jobs) {
    if (!job.error.empty()) diagnostics.Error(job.where, 0, job.error);
  }
  const std::uint64_t size = ContainerSize(contents);
  if (size > kMaxContainerBytes) {
    diagnostics.Error("NEW", 0,
                      "the container would be " + std::to_string(size) +
                          " bytes; it can hold at most " + std::to_string(kMaxContainerBytes));
  }
}

}  // namespace patchpack
