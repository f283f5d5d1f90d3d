// Reading and writing with plain file descriptors: large read(2) and write(2)
// calls, EINTR and short writes handled, and an output file that replaces
// its old content only once the new content is complete.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace addrconv::cli {

// Writes all of `data`, retrying after EINTR and short writes. Returns 0 or
// the errno of the failed write.
int WriteAll(int fd, std::string_view data);

// Appends up to `max` bytes read from `fd` to `buffer`, retrying after EINTR.
// Returns the number of bytes read (0 at end of input) or -errno.
ssize_t ReadAppend(int fd, std::string& buffer, std::size_t max);

// Whether a read on `fd` would return at once. Regular files always would;
// a pipe or terminal only when data or the end of input is waiting.
bool InputReady(int fd);

// The identity of an open regular file, to notice that an input is the very
// file that the output is appended to.
struct FileId {
  dev_t device;
  ino_t inode;
  friend bool operator==(const FileId&, const FileId&) = default;
};
std::optional<FileId> RegularFileId(int fd);

// Where the converted text goes.
//
// A regular file (existing or not) is written through a temporary file in
// the same directory, which Commit() renames over it: until then the old
// file is untouched, so `-o a.txt a.txt` is safe and a failed run leaves no
// partial file behind. The replacement keeps an existing file's permission
// bits (and, where allowed, its owner); a new file gets 0666 less the umask.
// A symbolic link is followed, so the link stays and its target is replaced.
// Anything else (a terminal, /dev/null, a FIFO) is opened and written
// directly, since it cannot be renamed over and holds nothing to lose.
class OutputFile {
 public:
  // Standard output, or whatever `fd` is; never closed by this object.
  static OutputFile ForDescriptor(int fd, std::string name);
  // Opens `path` as described above. On failure error() is set.
  static OutputFile ForPath(const std::string& path);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();  // Abandon()s an uncommitted temporary file

  int fd() const { return fd_; }
  const std::string& name() const { return name_; }
  // errno of the first failure, 0 while all went well.
  int error() const { return error_; }

  // Writes all of `data`; false after any failure (then see error()).
  bool Write(std::string_view data);

  // Finishes the output: closes a file that this object opened and renames
  // the temporary file into place. False, with error() set, on failure, in
  // which case the temporary file is removed.
  bool Commit();

  // Removes the temporary file, if any, leaving the old file as it was.
  void Abandon();

  // Whether Commit() would replace a file (the output goes to a temporary
  // file), so that Abandon() leaves the old one as it was.
  bool replaces_file() const { return !temp_path_.empty(); }

  // A regular file that is written in place (not through a temporary file).
  std::optional<FileId> DirectRegularFile() const;

 private:
  OutputFile() = default;

  int fd_ = -1;
  bool owns_fd_ = false;
  std::string name_;         // as the user named it, for messages
  std::string target_path_;  // what the temporary file replaces
  std::string temp_path_;    // empty when writing directly
  int error_ = 0;
};

}  // namespace addrconv::cli
