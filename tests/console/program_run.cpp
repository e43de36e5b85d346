/*
 * Starts a child process with its standard streams on pipes, collects what it prints and turns its
 * end into one number. The constructor feeds the first input before any output is read. ReadUntil
 * and Wait share one buffer, which ReadSome fills, and Wait reaps the child and clears pid_ so
 * that the destructor leaves it alone.
 */
#include "tests/console/program_run.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace patcher::testing {

namespace {

// The pointers lead into the given strings, so the vector must outlive them unchanged; execve
// needs the null at the end.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

void WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return;  // the program went away without reading
    done += static_cast<std::size_t>(wrote);
  }
}

}  // namespace

// A line break at the end adds no empty line, while an empty line in the middle is kept. Text
// after the last break counts as a line.
std::vector<std::string> ProgramResult::Lines() const {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

RunningProgram::RunningProgram(const ProgramRun& run) {
  int input[2], output[2];
  // Close-on-exec keeps the program from holding its own copy of the write end of its input, which
  // would hide the end of input from it. The copies that dup2 makes do not carry the flag.
  if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> argv_strings{run.program};
  argv_strings.insert(argv_strings.end(), run.args.begin(), run.args.end());
  std::vector<std::string> env_strings = run.env;
  std::vector<char*> argv = CStrings(argv_strings);
  std::vector<char*> envp = CStrings(env_strings);
  // A write to a program that has stopped reading must not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(input[0], 0);
    ::dup2(output[1], 1);
    if (run.capture_errors) ::dup2(output[1], 2);
    // The child starts with default signal actions and nothing blocked.
    std::signal(SIGPIPE, SIG_DFL);
    // Exit status 126 means the folder could not be entered, 127 below that the program could not
    // be started.
    if (::chdir(run.folder.c_str()) != 0) ::_exit(126);
    ::execve(run.program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(input[0]);
  ::close(output[1]);
  WriteAll(input[1], run.input);
  if (run.keep_input_open) {
    input_fd_ = input[1];
  } else {
    ::close(input[1]);
  }
  output_fd_ = output[0];
}

RunningProgram::~RunningProgram() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (output_fd_ >= 0) ::close(output_fd_);
  if (input_fd_ >= 0) ::close(input_fd_);
}

void RunningProgram::FinishInput(const std::string& text) {
  if (input_fd_ < 0) return;
  WriteAll(input_fd_, text);
  ::close(input_fd_);
  input_fd_ = -1;
}

bool RunningProgram::WaitUntilTaken(int signal_number) {
  const std::string status_path = "/proc/" + std::to_string(pid_) + "/status";
  // Signal n is bit n-1 of the mask: SIGINT, 2, gives 0x2.
  const unsigned long long bit = 1ull << (signal_number - 1);
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::ifstream status(status_path);
    std::string line;
    bool pending = false;
    while (std::getline(status, line)) {
      // Signals pending for the process (ShdPnd) or for one thread (SigPnd).
      if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0) {
        pending = pending || (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
      }
    }
    if (!pending) return true;
    ::usleep(1000);
  }
  return false;
}

bool RunningProgram::ReadSome() {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(output_fd_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      output_closed_ = true;
      return false;
    }
    output_.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
}

bool RunningProgram::ReadUntil(const std::string& text) {
  while (output_.find(text) == std::string::npos) {
    if (output_closed_ || !ReadSome()) return false;
  }
  return true;
}

void RunningProgram::Signal(int signal_number) { ::kill(pid_, signal_number); }

ProgramResult RunningProgram::Wait() {
  // A program still waiting for input sees its end here. The output is then read to its end before
  // waitpid, as a full pipe would keep the program from exiting.
  FinishInput("");
  while (!output_closed_ && ReadSome()) {
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  ProgramResult result;
  result.output = output_;
  // Exit code 1 gives 1, an end by SIGKILL gives -9.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return result;
}

ProgramResult RunToEnd(const ProgramRun& run) { return RunningProgram(run).Wait(); }

}  // namespace patcher::testing
