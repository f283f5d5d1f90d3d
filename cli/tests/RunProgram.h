// Runs the built addrconv binary as a child process, the way a shell would,
// and captures what it writes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace addrconv::testing {

struct ProgramResult {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or 128 + the signal that ended it
};

struct ProgramRun {
  std::vector<std::string> args;
  std::string in = {};       // fed from a file, so the child may read it or not
  std::string stdout_path = {};  // when set, standard output is this file, not a pipe
  // Close the reading end of standard output after this many bytes, as
  // `| head -c N` would.
  std::size_t close_stdout_after = static_cast<std::size_t>(-1);
  // When set, args[0] is a script that /bin/sh runs in this directory, with
  // $A the binary under test, instead of the binary itself.
  std::string shell_dir = {};
};

// The path of the binary under test, from the environment variable ADDRCONV
// (set by CTest); empty when unset.
std::string ProgramPath();

ProgramResult RunProgram(const ProgramRun& run);

// The binary under test started with `args` and environment `env`, its
// standard input a pipe that the test writes to and closes; its output and
// errors go where the test's own go. For tests that signal a running filter.
struct RunningProgram {
  pid_t pid = -1;
  int input = -1;  // the pipe's writing end
};
RunningProgram StartProgram(const std::vector<std::string>& args,
                            const std::vector<std::string>& env);

}  // namespace addrconv::testing
