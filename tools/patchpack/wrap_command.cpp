// patchpack wrap PAYLOAD --target linux|win32|win64 -o OUT [--stub FILE]
//                [--description TEXT] [--product TEXT] [--company TEXT]
//                [--copyright TEXT]
//
// Makes a ready program that carries PAYLOAD: for linux, the Linux patcher
// with the payload appended behind its trailer; for win32 and win64, the
// Windows patcher.exe with the payload as its "PATCHDATA" 101 resource and a
// version resource naming the patch. The payload is first checked as the
// patcher would check it, and a damaged one is refused.
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "resources/embedded_messages.h"
#include "tools/patchpack/authoring/command_line.h"
#include "tools/patchpack/commands.h"
#include "tools/patchpack/wrap/linux_trailer.h"
#include "tools/patchpack/wrap/payload_check.h"
#include "tools/patchpack/wrap/pe_image.h"
#include "tools/patchpack/wrap/pe_resources.h"
#include "tools/patchpack/wrap/program_file.h"
#include "tools/patchpack/wrap/version_resource.h"
#include "ui/message_table.h"

namespace patchpack {

namespace {

constexpr char kSynopsis[] = "PAYLOAD --target linux|win32|win64 -o OUT [OPTIONS]";

constexpr char kHelp[] =
    "usage: patchpack wrap PAYLOAD --target linux|win32|win64 -o OUT [OPTIONS]\n"
    "\n"
    "Makes a ready patcher program that carries PAYLOAD. The payload is checked\n"
    "as the patcher checks it; a damaged one is refused.\n"
    "\n"
    "  --target linux   the Linux patcher with the payload appended (OUT is made\n"
    "                   executable)\n"
    "  --target win32   patcher.exe for x86 with the payload as its resource\n"
    "  --target win64   the same for x64\n"
    "  --stub FILE      the program to start from instead of the default; a\n"
    "                   payload it already carries is replaced\n"
    "  -o OUT           where to write the program\n"
    "\n"
    "Default stubs, the first that exists, FOLDER being patchpack's own folder:\n"
    "  linux: FOLDER/patcher, FOLDER/linux/patcher\n"
    "  win32: FOLDER/../win32/patcher.exe (a build tree), FOLDER/win32/patcher.exe\n"
    "  win64: FOLDER/../win64/patcher.exe, FOLDER/win64/patcher.exe\n"
    "\n"
    "The Windows program gets a version resource (Explorer's Details tab and the\n"
    "elevation prompt show it); N is the payload's patch version:\n"
    "  --description TEXT  FileDescription (default \"Glimmerfen patch N installer\")\n"
    "  --product TEXT      ProductName (default \"Glimmerfen patch N\")\n"
    "  --company TEXT      CompanyName (default \"Morrowvane\")\n"
    "  --copyright TEXT    LegalCopyright (default none)\n"
    "FileVersion and ProductVersion are \"N\" (binary N.0.0.0), OriginalFilename\n"
    "the name of OUT. A signature the stub carries is removed (it would not match\n"
    "the new program): sign OUT after wrapping.\n"
    "\n"
    "exit status: 0 written; 1 refused or failed (nothing written); 2 wrong\n"
    "arguments.\n";

const char* const kValueOptions[] = {"--target",  "-o",        "--stub",     "--description",
                                     "--product", "--company", "--copyright"};

struct WrapOptions {
  std::string payload;
  std::string target;
  std::string out;
  std::string stub;
  std::string description, product, company, copyright;
  bool company_given = false;
};

// Fills `options`; an error message when the arguments do not make sense.
std::string ParseArguments(const std::vector<std::string>& args, WrapOptions& options) {
  const CommandLine line = ParseCommandLine(
      args, std::set<std::string>(std::begin(kValueOptions), std::end(kValueOptions)), {});
  if (!line.error.empty()) return line.error;
  if (line.positional.empty()) return "no PAYLOAD given";
  if (line.positional.size() > 1) return "more than one PAYLOAD given";
  options.payload = line.positional[0];
  const auto value = [&](const char* option) {
    const auto found = line.values.find(option);
    return found == line.values.end() ? std::string() : found->second;
  };
  options.target = value("--target");
  options.out = value("-o");
  options.stub = value("--stub");
  options.description = value("--description");
  options.product = value("--product");
  options.company = value("--company");
  options.company_given = line.values.count("--company") > 0;
  options.copyright = value("--copyright");
  if (options.target.empty()) return "no --target given";
  if (options.target != "linux" && options.target != "win32" && options.target != "win64") {
    return "unknown target '" + options.target + "'";
  }
  if (options.out.empty()) return "no -o OUT given";
  if (options.target == "linux") {
    for (const char* option : {"--description", "--product", "--company", "--copyright"}) {
      if (line.values.count(option)) {
        return std::string(option) +
               " is for the Windows targets (a Linux program has no version resource)";
      }
    }
  }
  return std::string();
}

std::vector<std::string> DefaultStubs(const std::string& target) {
  const std::string folder = RunningProgramFolder();
  if (target == "linux") return {folder + "/patcher", folder + "/linux/patcher"};
  return {folder + "/../" + target + "/patcher.exe", folder + "/" + target + "/patcher.exe"};
}

VersionFields VersionFieldsFor(const WrapOptions& options, std::int32_t patch_version) {
  VersionFields fields = DefaultVersionFields(patch_version);
  if (!options.description.empty()) fields.description = options.description;
  if (!options.product.empty()) fields.product = options.product;
  if (options.company_given) fields.company = options.company;
  fields.copyright = options.copyright;
  fields.original_filename = std::filesystem::u8path(options.out).filename().u8string();
  return fields;
}

// A stub built for the other Windows target would still wrap, and then fail
// on the machines the author meant it for.
std::vector<std::uint8_t> WrapForWindows(const WrapOptions& options,
                                         const std::vector<std::uint8_t>& stub,
                                         const std::vector<std::uint8_t>& payload,
                                         std::int32_t patch_version) {
  const std::string built_for = PeTargetName(stub);
  if (built_for != options.target) {
    throw std::runtime_error(options.stub + " is a " + built_for + " program, not " +
                             options.target);
  }
  const pe::Image image = pe::ParseImage(stub);
  const pe::DataDirectory certificate = image.Directory(stub, pe::kCertificateDirectory);
  if (certificate.rva != 0 || certificate.size != 0) {
    std::fprintf(stderr,
                 "patchpack wrap: warning: %s carries a signature, which wrapping removes (it "
                 "would not match the new program); sign %s after wrapping\n",
                 options.stub.c_str(), options.out.c_str());
  }
  const std::vector<std::uint8_t> with_payload = ReplacePayloadResource(stub, payload);
  return ReplaceResource(with_payload, pe::ResourceName::Id(kVersionResourceType),
                         pe::ResourceName::Id(kVersionResourceName), kVersionResourceLanguage,
                         BuildVersionResource(VersionFieldsFor(options, patch_version)));
}

std::vector<std::uint8_t> ReadStub(WrapOptions& options) {
  if (!options.stub.empty()) return ReadBinaryFile(options.stub);
  const std::vector<std::string> candidates = DefaultStubs(options.target);
  for (const std::string& candidate : candidates) {
    if (std::filesystem::is_regular_file(std::filesystem::u8path(candidate))) {
      options.stub = candidate;
      return ReadBinaryFile(candidate);
    }
  }
  std::string tried;
  for (const std::string& candidate : candidates) tried += (tried.empty() ? "" : ", ") + candidate;
  throw std::runtime_error("no " + options.target + " stub found (looked for " + tried +
                           "): build the " + options.target +
                           " preset first, or name a stub with --stub");
}

}  // namespace

int WrapCommand(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    }
  }
  WrapOptions options;
  const std::string usage_problem = ParseArguments(args, options);
  if (!usage_problem.empty()) return ReportUsageError("wrap", usage_problem, kSynopsis);

  try {
    const std::vector<std::uint8_t> payload = ReadBinaryFile(options.payload);
    const patcher::MessageTable messages = patcher::LoadMessageTable(
        patcher::embedded::message_table_bytes, patcher::embedded::message_table_bytes_size);
    const PayloadCheck check = CheckPayload(payload, messages);
    if (check.problem) {
      std::fprintf(stderr,
                   "patchpack wrap: %s is not a usable payload: %s\n"
                   "  (the patcher would refuse it with \"%s\")\n",
                   options.payload.c_str(), check.problem->reason.c_str(),
                   check.problem->player_text.c_str());
      return 1;
    }
    const std::vector<std::uint8_t> stub = ReadStub(options);
    if (options.target == "linux") {
      if (!IsElfExecutable(stub)) {
        throw std::runtime_error(options.stub + " is not a Linux executable");
      }
      WriteProgramFile(options.out, AttachLinuxPayload(stub, payload), true);
    } else {
      WriteProgramFile(options.out, WrapForWindows(options, stub, payload, check.version), false);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "patchpack wrap: %s\n", error.what());
    return 1;
  }
  return 0;
}

}  // namespace patchpack
