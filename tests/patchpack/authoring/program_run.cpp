/*
 * Runs a child program and captures what it prints: stdout goes to a temporary file, and stderr to
 * a second one or to a pseudo-terminal. The parent forks, drains the terminal if there is one,
 * waits for the child, and then reads the files back by name. Descriptor closes the handles
 * whether RunProgram returns or throws.
 */
#include "tests/patchpack/authoring/program_run.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace patchpack::testing {

namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Closes a file descriptor when it goes.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         bool stderr_on_terminal) {
  char out_name[] = "/tmp/patchpack-out-XXXXXX";
  char err_name[] = "/tmp/patchpack-err-XXXXXX";
  Descriptor out{::mkstemp(out_name)};
  Descriptor err{::mkstemp(err_name)};
  if (out.fd < 0 || err.fd < 0) throw std::runtime_error("mkstemp failed");
  Descriptor terminal, terminal_peer;
  if (stderr_on_terminal &&
      ::openpty(&terminal.fd, &terminal_peer.fd, nullptr, nullptr, nullptr) != 0) {
    throw std::runtime_error("openpty failed");
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::dup2(out.fd, 1);
    ::dup2(stderr_on_terminal ? terminal_peer.fd : err.fd, 2);
    // An empty stdin gives a child that reads it end of file instead of a wait.
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::execv(program.c_str(), argv.data());
    // Reached when execv fails; _Exit skips the exit handlers and stdio buffers copied from the
    // parent.
    std::_Exit(127);
  }
  ::close(terminal_peer.fd);
  // With the parent's copy left open, the read below would never see the end. The -1 keeps the
  // destructor from closing it twice.
  terminal_peer.fd = -1;

  ProgramResult result;
  if (stderr_on_terminal) {
    // Read until the child closes its side; the pty reports EIO then.
    char block[4096];
    // Draining comes before waitpid, since a child that fills the terminal's buffer blocks until
    // someone reads.
    while (true) {
      const ssize_t got = ::read(terminal.fd, block, sizeof block);
      if (got > 0) {
        result.err.append(block, static_cast<std::size_t>(got));
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  result.out = ReadWhole(out_name);
  if (!stderr_on_terminal) result.err = ReadWhole(err_name);
  ::unlink(out_name);
  ::unlink(err_name);
  return result;
}

}  // namespace patchpack::testing
