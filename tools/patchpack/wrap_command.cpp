// patchpack wrap PAYLOAD --target linux|win32|win64 -o OUT [--stub FILE]
//
// Makes a ready program that carries PAYLOAD: for linux, the Linux patcher
// with the payload appended behind its trailer; for win32 and win64, the
// Windows patcher.exe with the payload as its "PATCHDATA" resource. The
// payload is first opened as the patcher would open it, and a damaged one is
// refused.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "resources/embedded_messages.h"
#include "tools/patchpack/commands.h"
#include "tools/patchpack/wrap/linux_trailer.h"
#include "tools/patchpack/wrap/payload_check.h"
#include "tools/patchpack/wrap/pe_resources.h"
#include "tools/patchpack/wrap/program_file.h"
#include "ui/message_table.h"

namespace patchpack {

namespace {

constexpr char kUsage[] =
    "usage: patchpack wrap PAYLOAD --target linux|win32|win64 -o OUT [--stub FILE]\n"
    "\n"
    "Makes a ready patcher program that carries PAYLOAD. The payload is checked\n"
    "as the patcher checks it; a damaged one is refused.\n"
    "\n"
    "  --target linux   the Linux patcher with the payload appended (OUT is made\n"
    "                   executable); default stub: the patcher beside patchpack\n"
    "  --target win32   patcher.exe for x86 with the payload as its resource;\n"
    "                   default stub: ../win32/patcher.exe from patchpack's folder\n"
    "  --target win64   the same for x64; default stub: ../win64/patcher.exe\n"
    "  --stub FILE      the program to start from instead of the default; a\n"
    "                   payload it already carries is replaced\n"
    "  -o OUT           where to write the program\n";

struct WrapOptions {
  std::string payload;
  std::string target;
  std::string out;
  std::string stub;
};

int UsageError(const std::string& message) {
  std::fprintf(stderr, "patchpack wrap: %s\n\n%s", message.c_str(), kUsage);
  return 2;
}

// Fills `options`; an error message when the arguments do not make sense.
std::string ParseArguments(const std::vector<std::string>& args, WrapOptions& options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool has_value = i + 1 < args.size();
    if (arg == "--target" || arg == "-o" || arg == "--stub") {
      if (!has_value) return arg + " needs a value";
      std::string& slot = arg == "--target" ? options.target
                          : arg == "-o"     ? options.out
                                            : options.stub;
      slot = args[++i];
    } else if (!arg.empty() && arg[0] == '-') {
      return "unknown option '" + arg + "'";
    } else if (options.payload.empty()) {
      options.payload = arg;
    } else {
      return "more than one PAYLOAD given";
    }
  }
  if (options.payload.empty()) return "no PAYLOAD given";
  if (options.target.empty()) return "no --target given";
  if (options.target != "linux" && options.target != "win32" && options.target != "win64") {
    return "unknown target '" + options.target + "'";
  }
  if (options.out.empty()) return "no -o OUT given";
  return std::string();
}

std::string DefaultStub(const std::string& target) {
  const std::string folder = RunningProgramFolder();
  if (target == "linux") return folder + "/patcher";
  return folder + "/../" + target + "/patcher.exe";
}

// A stub built for the other Windows target would still wrap, and then fail
// on the machines the author meant it for.
std::vector<std::uint8_t> WrapForWindows(const WrapOptions& options,
                                         const std::vector<std::uint8_t>& stub,
                                         const std::vector<std::uint8_t>& payload) {
  const std::string built_for = PeTargetName(stub);
  if (built_for != options.target) {
    throw std::runtime_error(options.stub + " is a " + built_for + " program, not " +
                             options.target);
  }
  return ReplacePayloadResource(stub, payload);
}

}  // namespace

int WrapCommand(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
  }
  WrapOptions options;
  const std::string usage_problem = ParseArguments(args, options);
  if (!usage_problem.empty()) return UsageError(usage_problem);
  const bool default_stub = options.stub.empty();
  if (default_stub) options.stub = DefaultStub(options.target);

  try {
    const std::vector<std::uint8_t> payload = ReadBinaryFile(options.payload);
    const patcher::MessageTable messages = patcher::LoadMessageTable(
        patcher::embedded::message_table_bytes, patcher::embedded::message_table_bytes_size);
    const std::string problem = PayloadProblem(payload, messages);
    if (!problem.empty()) {
      std::fprintf(stderr, "patchpack wrap: %s is not a usable payload: %s\n",
                   options.payload.c_str(), problem.c_str());
      return 1;
    }
    std::vector<std::uint8_t> stub;
    try {
      stub = ReadBinaryFile(options.stub);
    } catch (const std::runtime_error& error) {
      if (!default_stub) throw;
      throw std::runtime_error(std::string(error.what()) + " (build the " + options.target +
                               " preset first, or name a stub with --stub)");
    }
    if (options.target == "linux") {
      if (!IsElfExecutable(stub)) {
        throw std::runtime_error(options.stub + " is not a Linux executable");
      }
      WriteProgramFile(options.out, AttachLinuxPayload(stub, payload), true);
    } else {
      WriteProgramFile(options.out, WrapForWindows(options, stub, payload), false);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "patchpack wrap: %s\n", error.what());
    return 1;
  }
  return 0;
}

}  // namespace patchpack
