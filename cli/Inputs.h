// The inputs a command line names: a file by its name, or standard input for
// "-", opened and checked before any of its bytes is read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "FileIo.h"

namespace addrconv::cli {

// One opened input; closes what it opened.
class Input {
 public:
  // Opens `file`, or takes `standard_input` for "-". `output_file` is the
  // regular file the output is appended to in place, if any: an input that
  // is that very file would never reach its end, and is refused.
  Input(const std::string& file, int standard_input, std::optional<FileId> output_file);
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // -1 when it cannot be read; error() then says why.
  int fd() const { return fd_; }
  const std::string& error() const { return error_; }
  // A regular file's size as it was opened, counted from the descriptor's
  // offset (standard input may come with part of it read already).
  std::optional<std::size_t> size() const { return size_; }

 private:
  int fd_ = -1;
  int owned_ = -1;  // what this object opened, to close
  std::optional<std::size_t> size_;
  std::string error_;
};

// How messages name the input: "<stdin>" for "-", the file name quoted as a
// shell would need it otherwise.
std::string InputName(const std::string& file);

}  // namespace addrconv::cli
