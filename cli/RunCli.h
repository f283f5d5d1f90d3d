// The addrconv filter: converts one address per line, from files or standard
// input to standard output or a file.
#pragma once

#include <span>
#include <string>

namespace addrconv::cli {

// Runs the filter with `args` (the command line without the program name),
// reading standard input from `in`, writing results to `out` and
// diagnostics, help aside, to `err`; none of the three is closed. Returns
// the exit status: 0 on success (warnings included, and when `out` is a pipe
// whose reader went away), 1 when an input or the output failed, 2 for a
// usage error.
//
//   RunCli({"-k", "addresses.txt"}, 0, 1, 2);
int RunCli(std::span<const std::string> args, int in, int out, int err);

}  // namespace addrconv::cli
