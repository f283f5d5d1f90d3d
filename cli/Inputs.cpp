#include "Inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Quote.h"

namespace addrconv::cli {

Input::Input(const std::string& file, int standard_input, std::optional<FileId> output_file) {
  int fd = standard_input;
  if (file != "-") {
    do {
      fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      error_ = std::strerror(errno);
      return;
    }
    owned_ = fd;
  }
  fd_ = fd;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    error_ = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    error_ = std::strerror(EISDIR);
  } else if (output_file && S_ISREG(st.st_mode) && st.st_size > 0 &&
             *output_file == FileId{st.st_dev, st.st_ino}) {
    error_ = "input file is output file";
  } else if (S_ISREG(st.st_mode) && st.st_size > 0) {
    // A file that says it is empty is read to its end like a stream: files
    // of /proc say so and hold text all the same.
    const off_t offset = ::lseek(fd, 0, SEEK_CUR);
    if (offset >= 0 && offset <= st.st_size) size_ = static_cast<std::size_t>(st.st_size - offset);
  }
  if (!error_.empty()) fd_ = -1;
}

Input::~Input() {
  if (owned_ >= 0) ::close(owned_);
}

std::string InputName(const std::string& file) {
  return file == "-" ? std::string("<stdin>") : QuoteName(file);
}

}  // namespace addrconv::cli
