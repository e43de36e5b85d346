#pragma once

// Runs a program the way a user or a script would: in a chosen folder, with
// a chosen environment, its standard input fed from a text and its standard
// output captured.

#include <string>
#include <vector>

#include <sys/types.h>

namespace patcher::testing {

struct ProgramRun {
  std::string program;
  std::vector<std::string> args;  // after the program's name
  std::string folder;             // the current directory it starts in
  std::vector<std::string> env;   // "NAME=value" each; nothing else is passed
  std::string input;              // written to standard input at the start
  bool keep_input_open = false;   // else standard input is closed after `input`
  bool capture_errors = false;    // standard error joins the captured output
};

struct ProgramResult {
  int exit_status = -1;  // the exit code, or -signal when a signal ended it
  std::string output;    // everything written to standard output (and error)
  std::vector<std::string> Lines() const;
};

// A started program. Destroying it kills and reaps the process if needed.
class RunningProgram {
 public:
  explicit RunningProgram(const ProgramRun& run);
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  ~RunningProgram();

  // Reads output until it contains `text` or the program closes its output;
  // true when the text came.
  bool ReadUntil(const std::string& text);
  void Signal(int signal_number);
  // Waits until the program has taken `signal_number` (it is no longer
  // pending); false when it still is after a generous while.
  bool WaitUntilTaken(int signal_number);
  // Writes more of standard input, then closes it.
  void FinishInput(const std::string& text);
  // Reads the rest of the output and waits for the program to end.
  ProgramResult Wait();

 private:
  pid_t pid_ = -1;
  int output_fd_ = -1;
  int input_fd_ = -1;
  std::string output_;
  bool output_closed_ = false;

  bool ReadSome();
};

// Runs the program to its end.
ProgramResult RunToEnd(const ProgramRun& run);

}  // namespace patcher::testing
