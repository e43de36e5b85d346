#include "tools/patchpack/writer/payload_writer.h"

#include <stdexcept>

#include "Bra.h"
#include "LzmaEnc.h"
#include "Sha1.h"

namespace patchpack {

namespace {

void PutString(std::vector<std::uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

void PutUInt32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void PutBlock(std::vector<std::uint8_t>& out, const std::string& bytes) {
  PutUInt32(out, static_cast<std::uint32_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

void* Alloc(ISzAllocPtr, size_t size) { return ::operator new(size, std::nothrow); }
void Free(ISzAllocPtr, void* address) { ::operator delete(address); }
const ISzAlloc kAllocator = {Alloc, Free};

struct ProgressAdapter {
  ICompressProgress vt;
  const EnvelopeOptions* options;
  std::uint64_t total;
};

SRes ReportProgress(ICompressProgressPtr p, UInt64 in_size, UInt64) {
  const auto* adapter = reinterpret_cast<const ProgressAdapter*>(p);
  if (in_size != static_cast<UInt64>(-1)) adapter->options->progress(in_size, adapter->total);
  return SZ_OK;
}

void ComputeSha1(const std::uint8_t* data, std::size_t size, std::uint8_t digest[20]) {
  static const bool prepared = (Sha1Prepare(), true);
  (void)prepared;
  CSha1 sha;
  Sha1_Init(&sha);
  Sha1_Update(&sha, data, size);
  Sha1_Final(&sha, digest);
}

}  // namespace

std::vector<std::uint8_t> BuildContainer(const PatchContents& contents) {
  std::vector<std::uint8_t> out;
  PutUInt32(out, static_cast<std::uint32_t>(contents.version));
  for (const WholeFile& file : contents.files) {
    PutString(out, file.path);
    PutBlock(out, file.bytes);
  }
  out.push_back(0);
  for (const ArchiveEdit& archive : contents.archives) {
    PutString(out, archive.path);
    for (const NewEntry& entry : archive.new_entries) {
      PutString(out, entry.name);
      PutBlock(out, entry.bytes);
    }
    out.push_back(0);
    for (const std::string& name : archive.excluded_names) PutString(out, name);
    out.push_back(0);
  }
  out.push_back(0);
  for (const std::string& path : contents.removals) PutString(out, path);
  out.push_back(0);
  return out;
}

std::vector<std::uint8_t> WriteEnvelope(const std::vector<std::uint8_t>& container,
                                        const EnvelopeOptions& options) {
  if (options.properties > 224) throw std::runtime_error("properties byte above 224");
  if (container.size() > 0xFFFFFFFFu) throw std::runtime_error("container larger than 4 GiB");

  std::vector<std::uint8_t> input = container;
  if (options.x86_filter) {
    UInt32 state = Z7_BRANCH_CONV_ST_X86_STATE_INIT_VAL;
    z7_BranchConvSt_X86_Enc(input.data(), input.size(), 0, &state);
  }

  CLzmaEncProps props;
  LzmaEncProps_Init(&props);
  props.level = options.level;
  props.lc = options.properties % 9;
  props.lp = (options.properties / 9) % 5;
  props.pb = options.properties / 45;
  // The encoder needs a dictionary it can use; the header keeps the value asked for.
  std::uint32_t dictionary = options.dictionary_size;
  if (dictionary < (1u << 12)) dictionary = 1u << 12;
  if (dictionary > (1u << 27)) dictionary = 1u << 27;
  props.dictSize = dictionary;
  props.reduceSize = input.size();
  props.writeEndMark = options.end_marker ? 1 : 0;
  props.numThreads = 1;

  const std::size_t header = 14;
  std::vector<std::uint8_t> out(header + input.size() + input.size() / 2 + (1 << 16));
  SizeT compressed = out.size() - header;
  Byte encoded_props[LZMA_PROPS_SIZE];
  SizeT props_size = LZMA_PROPS_SIZE;
  ProgressAdapter adapter{{ReportProgress}, &options, input.size()};
  const SRes result =
      LzmaEncode(out.data() + header, &compressed, input.data(), input.size(), &props,
                 encoded_props, &props_size, props.writeEndMark,
                 options.progress ? &adapter.vt : nullptr, &kAllocator, &kAllocator);
  if (result != SZ_OK)
    throw std::runtime_error("LZMA encoder failed with code " + std::to_string(result));

  out[0] = options.x86_filter ? 1 : 0;
  out[1] = options.properties;
  for (int i = 0; i < 4; ++i) {
    out[2 + i] = static_cast<std::uint8_t>(options.dictionary_size >> (8 * i));
    out[6 + i] = static_cast<std::uint8_t>(container.size() >> (8 * i));
    out[10 + i] = 0;
  }
  out.resize(header + compressed);
  AppendSha1Trailer(out);
  return out;
}

void AppendSha1Trailer(std::vector<std::uint8_t>& bytes) {
  std::uint8_t digest[20];
  ComputeSha1(bytes.data(), bytes.size(), digest);
  bytes.insert(bytes.end(), digest, digest + 20);
}

std::string Sha1Hex(const std::uint8_t* data, std::size_t size) {
  std::uint8_t digest[20];
  ComputeSha1(data, size, digest);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : digest) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 15]);
  }
  return text;
}

}  // namespace patchpack
