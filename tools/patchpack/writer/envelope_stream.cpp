#include "tools/patchpack/writer/envelope_stream.h"

#include <memory>
#include <optional>

#include "LzmaEnc.h"
#include "tools/patchpack/writer/encoder_memory.h"
#include "tools/patchpack/writer/x86_filter_reader.h"

namespace patchpack {

namespace {

constexpr std::size_t kHeaderSize = 14;
constexpr std::uint32_t kMinDictionary = 1u << 12;
constexpr std::uint32_t kMaxDictionary = 1u << 27;

struct EncoderDeleter {
  void operator()(CLzmaEnc* encoder) const {
    LzmaEnc_Destroy(encoder, EncoderStateMemory(), MatchFinderMemory());
  }
};

// The encoder reads on its match-finder thread when it has two; only one
// thread reads at a time, and the state is looked at after encoding ends.
struct InputState {
  ByteReader* reader;
  std::uint64_t expected;
  std::uint64_t count = 0;
  std::string error;
};
struct InputAdapter {
  ISeqInStream vt;
  InputState* state;
};

SRes ReadInput(ISeqInStreamPtr p, void* buffer, size_t* size) {
  InputState& in = *reinterpret_cast<const InputAdapter*>(p)->state;
  std::size_t got = 0;
  if (!in.reader->Read(static_cast<std::uint8_t*>(buffer), *size, &got, &in.error)) {
    *size = 0;
    return SZ_ERROR_READ;
  }
  in.count += got;
  if (in.count > in.expected) {
    in.error = "the container is longer than the " + std::to_string(in.expected) +
               " bytes worked out for it";
    *size = 0;
    return SZ_ERROR_READ;
  }
  *size = got;
  return SZ_OK;
}

struct OutputState {
  PayloadSink* sink;
  Sha1Digest envelope;  // what the trailer holds
  Sha1Digest whole;     // the payload's identity, trailer included
  std::uint64_t size = 0;
  bool failed = false;

  bool Put(const std::uint8_t* data, std::size_t count, bool covered) {
    if (failed) return false;
    if (covered) envelope.Update(data, count);
    whole.Update(data, count);
    size += count;
    if (!sink->Write(data, count)) failed = true;
    return !failed;
  }
};
struct OutputAdapter {
  ISeqOutStream vt;
  OutputState* state;
};

size_t WriteOutput(ISeqOutStreamPtr p, const void* data, size_t size) {
  OutputState& out = *reinterpret_cast<const OutputAdapter*>(p)->state;
  return out.Put(static_cast<const std::uint8_t*>(data), size, true) ? size : 0;
}

struct ProgressState {
  const EnvelopeOptions* options;
  std::uint64_t total;
};
struct ProgressAdapter {
  ICompressProgress vt;
  ProgressState* state;
};

SRes ReportProgress(ICompressProgressPtr p, UInt64 in_size, UInt64) {
  const ProgressState& progress = *reinterpret_cast<const ProgressAdapter*>(p)->state;
  if (in_size != static_cast<UInt64>(-1)) progress.options->progress(in_size, progress.total);
  return SZ_OK;
}

CLzmaEncProps EncoderProps(const EnvelopeOptions& options, std::uint64_t container_size) {
  if (options.level < 0 || options.level > 9) {
    throw EnvelopeError(EnvelopeError::Kind::kEncoding,
                        "level " + std::to_string(options.level) + " is not 0 to 9");
  }
  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = options.level;
  // The level's own dictionary, to cap the one asked for at the fast levels.
  CLzmaEncProps level_defaults = props;
  LzmaEncProps_Normalize(&level_defaults);

  props.lc = options.properties % 9;
  props.lp = (options.properties / 9) % 5;
  props.pb = options.properties / 45;
  // The encoder needs a dictionary it can use; the header keeps the value asked for.
  std::uint32_t dictionary = options.dictionary_size;
  if (options.level < 5 && dictionary > level_defaults.dictSize)
    dictionary = level_defaults.dictSize;
  if (dictionary < kMinDictionary) dictionary = kMinDictionary;
  if (dictionary > kMaxDictionary) dictionary = kMaxDictionary;
  props.dictSize = dictionary;
  props.reduceSize = container_size;
  props.writeEndMark = options.end_marker ? 1 : 0;
  props.numThreads = options.threads > 1 ? 2 : 1;
  // The binary trees are keyed on five bytes instead of the SDK's four. Their
  // walks wait on memory at every step, and a finer key ends them sooner;
  // matches of two to four bytes are still found through the small hash
  // tables. On scripts, executables and game data the payload stays within
  // half a percent of the four-byte trees' (smaller as often as larger), and
  // the encoding takes up to 15% less time.
  if (options.level >= 5) props.numHashBytes = 5;
  if (options.longest_matches && options.level == 9) props.fb = 273;
  return props;
}

}  // namespace

PayloadInfo StreamEnvelope(ByteReader& container, std::uint64_t container_size,
                           const EnvelopeOptions& options, PayloadSink& sink) {
  using Kind = EnvelopeError::Kind;
  if (options.properties > 224) throw EnvelopeError(Kind::kEncoding, "properties byte above 224");
  if (container_size > 0xFFFFFFFFu)
    throw EnvelopeError(Kind::kEncoding, "container larger than 4 GiB");
  const CLzmaEncProps props = EncoderProps(options, container_size);

  std::optional<X86FilterReader> filter;
  if (options.x86_filter) filter.emplace(container);
  InputState input{filter ? static_cast<ByteReader*>(&*filter) : &container, container_size};
  InputAdapter input_adapter{{ReadInput}, &input};
  OutputState output{&sink};
  OutputAdapter output_adapter{{WriteOutput}, &output};
  ProgressState progress{&options, container_size};
  ProgressAdapter progress_adapter{{ReportProgress}, &progress};

  std::uint8_t header[kHeaderSize] = {};
  header[0] = options.x86_filter ? 1 : 0;
  header[1] = options.properties;
  for (int i = 0; i < 4; ++i) {
    header[2 + i] = static_cast<std::uint8_t>(options.dictionary_size >> (8 * i));
    header[6 + i] = static_cast<std::uint8_t>(container_size >> (8 * i));
  }
  if (!output.Put(header, kHeaderSize, true)) throw EnvelopeError(Kind::kWriting, "");

  std::unique_ptr<CLzmaEnc, EncoderDeleter> encoder(LzmaEnc_Create(EncoderStateMemory()));
  if (!encoder) throw EnvelopeError(Kind::kEncoding, "out of memory");
  SRes result = LzmaEnc_SetProps(encoder.get(), &props);
  if (result == SZ_OK) {
    result = LzmaEnc_Encode(encoder.get(), &output_adapter.vt, &input_adapter.vt,
                            options.progress ? &progress_adapter.vt : nullptr, EncoderStateMemory(),
                            MatchFinderMemory());
  }
  // The match finder's tables go before the trailer is written.
  encoder.reset();
  if (!input.error.empty()) throw EnvelopeError(Kind::kReading, input.error);
  if (output.failed) throw EnvelopeError(Kind::kWriting, "");
  if (result == SZ_ERROR_MEM) throw EnvelopeError(Kind::kEncoding, "out of memory");
  if (result != SZ_OK) {
    throw EnvelopeError(Kind::kEncoding, "LZMA encoder failed with code " + std::to_string(result));
  }
  if (input.count != container_size) {
    throw EnvelopeError(Kind::kReading, "the container ended after " + std::to_string(input.count) +
                                            " of the " + std::to_string(container_size) +
                                            " bytes worked out for it");
  }

  const Sha1Bytes trailer = output.envelope.Final();
  if (!output.Put(trailer.data(), trailer.size(), false)) throw EnvelopeError(Kind::kWriting, "");
  return {output.size, output.whole.Final()};
}

}  // namespace patchpack
