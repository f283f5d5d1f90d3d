// Where the filter's converted text goes: standard output, a descriptor, or
// a file that is replaced only once the new content is complete.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "FileIo.h"

namespace addrconv::cli {

// Where the converted text goes.
//
// A regular file (existing or not) is written to a new file in the same
// directory that Commit() moves into place: until then the old file is
// untouched, so `-o a.txt a.txt` is safe and a failed run leaves no partial
// file behind. The new file has no name until it is complete (O_TMPFILE),
// so that no death, SIGKILL included, can leave it behind; where the file
// system refuses that, a named temporary file takes its place, removed on
// failure and on the signals that end a process by default. The replacement
// keeps an existing file's permission bits (and, where allowed, its owner
// and group); a new file gets 0666 less the umask. It is flushed to disk
// before it replaces the old one, and the directory after, unless `sync` is
// false. Symbolic links are followed, a dangling one too: the link stays and
// its target is replaced or created. Anything else (a terminal, /dev/null, a
// FIFO) is opened and written directly, since it cannot be renamed over and
// holds nothing to lose. A name for one of the process's own descriptors
// (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N) is written through
// that descriptor, as standard output is, whatever file it is open on.
class OutputFile {
 public:
  // Standard output, or whatever `fd` is; never closed by this object.
  static OutputFile ForDescriptor(int fd, std::string name);
  // Opens `path` as described above. On failure error() is set.
  static OutputFile ForPath(const std::string& path, bool sync = true);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  ~OutputFile();  // Abandon()s an uncommitted replacement

  int fd() const { return fd_; }
  // The output as the user named it, quoted for messages.
  const std::string& name() const { return name_; }
  // errno of the first failure, 0 while all went well.
  int error() const { return error_; }
  // The message for error(), without the program's name: "NAME: reason",
  // naming the directory when it is the directory that refused.
  std::string ErrorMessage() const;

  // Writes all of `data`; false after any failure (then see error()).
  bool Write(std::string_view data);

  // How much has been written so far, and a way back to that point, so
  // that what one input added can be taken out again: only for a
  // replacement, the only output that can lose what it was given.
  std::size_t written() const { return written_; }
  // Cuts the replacement back to its first `size` bytes (at most
  // written()), clearing a failure of the writes after them. False where it
  // cannot: nothing is taken back there.
  bool TruncateTo(std::size_t size);

  // Flushes the replacement to disk, as Commit() would first, so that of
  // two files both are known to be complete before either replaces its
  // old one. False, with error() set, on failure.
  bool Flush();

  // Finishes the output: flushes and moves the replacement into place and
  // closes a file that this object opened. False, with error() set, on
  // failure, in which case the old file is left as it was.
  bool Commit();

  // Drops the replacement, if any, leaving the old file as it was.
  void Abandon();

  // Whether Commit() would replace a file, so that Abandon() leaves the old
  // one as it was.
  bool replaces_file() const { return replacing_; }

  // A regular file that is written in place (not through a replacement).
  std::optional<FileId> DirectRegularFile() const;

 private:
  OutputFile() = default;
  bool Publish();

  int fd_ = -1;
  std::size_t written_ = 0;
  bool owns_fd_ = false;
  bool replacing_ = false;
  bool sync_ = true;
  bool flushed_ = false;
  std::string name_;         // as the user named it, quoted, for messages
  std::string target_path_;  // what the replacement replaces
  std::string dir_path_;     // the directory that holds it
  std::string temp_path_;    // the named temporary file, when there is one
  std::string failed_dir_;   // set when creating in the directory failed
  int error_ = 0;
};

}  // namespace addrconv::cli
