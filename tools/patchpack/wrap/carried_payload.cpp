/*
 * Tells a Linux program, a Windows program and a bare payload apart by their first bytes and finds
 * the payload in each. One entry point takes the whole file in memory and returns the payload's
 * bytes; the other reads only the parts it needs from an open file and returns an offset and size.
 * Both test for ELF first, then "MZ", and take anything else as a bare payload. A program without
 * a payload is no exception: the result then carries a reason in `missing`.
 */
#include "tools/patchpack/wrap/carried_payload.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "tools/patchpack/wrap/linux_trailer.h"
#include "tools/patchpack/wrap/pe_image.h"
#include "tools/patchpack/wrap/pe_resources.h"
#include "tools/patchpack/wrap/version_resource.h"

namespace patchpack {

namespace {

// The size test comes first because the caller may pass fewer than two bytes from a very short
// file.
bool StartsLikePe(const std::vector<std::uint8_t>& file) {
  return file.size() >= 2 && file[0] == 'M' && file[1] == 'Z';
}

bool IsPayloadResource(const pe::ResourceName& type, const pe::ResourceName& name) {
  // The patcher asks for "PATCHDATA" 101 without a language; wrap writes
  // exactly one, language-neutral.
  return type == pe::ResourceName::Text(u"PATCHDATA") && name == pe::ResourceName::Id(101);
}

constexpr char kNoTrailer[] = "it is a Linux program that carries no payload (no GFPATCH1 trailer)";
constexpr char kNoResource[] = "it is a Windows program without a \"PATCHDATA\" 101 resource";

constexpr std::size_t kLargestHeaders = 16u << 20;

// An executable's fields read from its file where they lie.
class FileImageReader : public pe::ImageReader {
 public:
  // Keeps only a reference, so the InputFile must outlive the reader.
  explicit FileImageReader(const InputFile& file) : file_(file) {}
  std::uint16_t U16(std::size_t offset, const char* what) const override {
    std::uint8_t bytes[2];
    Read(offset, bytes, 2, what);
    // Fields are little-endian: the bytes 4D 5A give 0x5A4D.
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
  }
  std::uint32_t U32(std::size_t offset, const char* what) const override {
    std::uint8_t bytes[4];
    Read(offset, bytes, 4, what);
    // Each byte is widened before its shift; as an int, a top byte of 0x80 or more would not fit
    // after a shift by 24.
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
           static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
  }
  pe::Bytes Slice(std::size_t offset, std::size_t size, const char* what) const {
    pe::Bytes bytes(size);
    Read(offset, bytes.data(), size, what);
    return bytes;
  }

 private:
  void Read(std::size_t offset, std::uint8_t* out, std::size_t size, const char* what) const {
    // Checked before the read, so a field that lies outside the file is reported under the name in
    // `what`.
    pe::CheckRange(static_cast<std::size_t>(file_.size()), offset, size, what);
    file_.ReadAt(offset, out, size);
  }
  const InputFile& file_;
};

// The first bytes of the file up to the end of its section table (or the
// whole file when it is shorter).
pe::Bytes ReadHeaders(const InputFile& file) {
  pe::Bytes headers;
  // Reads a prefix, asks how far the headers extend and reads again from the start if that is
  // further. If 64 bytes show that 1024 are needed, the next pass reads 1024, or all 500 of a
  // 500-byte file. Each pass is longer than the last and capped at the file's size, so the loop
  // ends.
  for (std::size_t wanted = 64;;) {
    // A file shorter than its headers claim is read whole: the parse says
    // what lies past its end.
    if (wanted >= file.size()) wanted = static_cast<std::size_t>(file.size());
    // Headers are a few KiB; an offset that sends them further is no
    // executable to read further.
    if (wanted > kLargestHeaders) {
      throw std::runtime_error("unsupported executable: its headers would end " +
                               std::to_string(wanted) + " bytes into the file");
    }
    headers.resize(wanted);
    file.ReadAt(0, headers.data(), wanted);
    if (wanted == file.size()) return headers;
    const std::size_t needed = pe::HeadersExtent(headers);
    if (needed <= wanted) return headers;
    wanted = needed;
  }
}

void AddFacts(const FileImageReader& reader, const pe::Bytes& headers, const pe::Image& image,
              const std::vector<pe::ResourceLocation>& resources, WindowsProgramFacts& facts) {
  const pe::DataDirectory certificate = image.Directory(headers, pe::kCertificateDirectory);
  facts.has_certificate_table = certificate.rva != 0 || certificate.size != 0;
  facts.certificate_size = certificate.size;
  for (const pe::ResourceLocation& resource : resources) {
    if (resource.type != pe::ResourceName::Id(kVersionResourceType) ||
        resource.name != pe::ResourceName::Id(kVersionResourceName)) {
      continue;
    }
    facts.has_version_resource = true;
    // A version resource that cannot be read is recorded, not passed on, so the payload can still
    // be located and inspected.
    try {
      // A version tree's length is a 16-bit field: nothing past 64 KiB is read.
      const std::size_t readable = std::min<std::size_t>(resource.size, 0xFFFF);
      facts.version_strings =
          ReadVersionStrings(reader.Slice(resource.offset, readable, "a resource's data"));
    } catch (const std::runtime_error& error) {
      facts.version_problem = error.what();
    }
    // Only the first matching version resource counts, even if its reading failed.
    break;
  }
}

}  // namespace

// Takes the file by value so that a bare payload can be moved into the result without a copy.
CarriedPayload FindCarriedPayload(std::vector<std::uint8_t> file) {
  CarriedPayload found;
  if (IsElfExecutable(file)) {
    found.carrier = "linux program";
    const std::size_t stub_length = LinuxStubLength(file);
    // A stub as long as the whole file means that no trailer follows it.
    if (stub_length == file.size()) {
      found.missing = kNoTrailer;
      return found;
    }
    // The payload is what lies between the stub and the fixed-size trailer at the end.
    found.payload.assign(file.begin() + static_cast<long>(stub_length),
                         file.end() - static_cast<long>(kLinuxTrailerSize));
    return found;
  }
  if (StartsLikePe(file)) {
    found.carrier = PeTargetName(file) + " program";
    for (PeResource& resource : ListResources(file)) {
      if (IsPayloadResource(resource.type, resource.name)) {
        found.payload = std::move(resource.bytes);
        return found;
      }
    }
    found.missing = kNoResource;
    return found;
  }
  found.carrier = "payload";
  found.payload = std::move(file);
  return found;
}

CarriedPayloadPlace LocateCarriedPayload(const InputFile& file) {
  CarriedPayloadPlace found;
  // Four bytes are enough for both tests below; a shorter file gives a shorter buffer, an empty
  // one none.
  std::vector<std::uint8_t> start(
      static_cast<std::size_t>(std::min<std::uint64_t>(4, file.size())));
  file.ReadAt(0, start.data(), start.size());
  if (IsElfExecutable(start)) {
    found.carrier = "linux program";
    std::uint8_t trailer[kLinuxTrailerSize] = {};
    // A file too short for a trailer leaves the buffer zeroed instead of making the offset below
    // wrap around.
    if (file.size() >= kLinuxTrailerSize) {
      file.ReadAt(file.size() - kLinuxTrailerSize, trailer, sizeof trailer);
    }
    if (!HasLinuxTrailer(trailer, file.size())) {
      found.missing = kNoTrailer;
      return found;
    }
    found.range.size = CarriedPayloadLength(trailer, file.size());
    // Counts back from the end, so the size must be known first: a 300-byte payload in a 1000-byte
    // file starts at 700 minus the trailer's size.
    found.range.offset = file.size() - kLinuxTrailerSize - found.range.size;
    return found;
  }
  if (StartsLikePe(start)) {
    const pe::Bytes headers = ReadHeaders(file);
    const pe::Image image = pe::ParseImageHeaders(headers, file.size());
    found.windows = WindowsProgramFacts();
    found.windows->target = pe::TargetName(headers, image);
    found.carrier = found.windows->target + " program";
    const FileImageReader reader(file);
    const std::vector<pe::ResourceLocation> resources =
        pe::LocateResources(reader, image, image.Directory(headers, pe::kResourceDirectory));
    // Gathered before the search for the payload, so the facts are there even when none is found.
    AddFacts(reader, headers, image, resources, *found.windows);
    for (const pe::ResourceLocation& resource : resources) {
      if (IsPayloadResource(resource.type, resource.name)) {
        found.range = FileRange{resource.offset, resource.size};
        return found;
      }
    }
    found.missing = kNoResource;
    return found;
  }
  found.carrier = "payload";
  // No check of the content here: whatever is not a program is handed on whole, and a damaged
  // payload is left for the later check to report.
  found.range = FileRange{0, file.size()};
  return found;
}

}  // namespace patchpack
