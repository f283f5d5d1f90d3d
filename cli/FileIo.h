// Plain file descriptors: writes and positional reads with EINTR and short
// transfers handled, what a descriptor is, and the standard three kept open.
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

// Reads up to `length` bytes at `offset` into `into`, retrying after EINTR
// and short reads: how many it read (fewer only at the file's end), or
// -errno.
ssize_t ReadAt(int fd, off_t offset, std::size_t length, char* into);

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
// The file that a path (its links followed) or a descriptor names, of any
// kind; nullopt where there is none.
std::optional<FileId> PathFileId(const std::string& path);
std::optional<FileId> DescriptorFileId(int fd);

// The directory that holds `path`: "." for a name without one.
std::string ParentDir(const std::string& path);

// Follows symbolic links from `path` to what they end at, which need not
// exist: a dangling link names the file to create. Returns 0 or an errno.
int FollowLinks(std::string& path);

// Whether two paths name one file, their links followed as an output's
// are: the same file where both exist, else the same place once the
// directories on the way are resolved (a.txt, ./a.txt and /dir/a.txt are
// one file, whether it exists yet or not).
bool NameTheSameFile(const std::string& a, const std::string& b);

// Makes sure descriptors 0, 1 and 2 are open, so that no file this process
// opens later takes their place and receives what was meant for them. A
// closed one is opened on /dev/null in the direction it is not used in, so
// that using it fails visibly: a write to a closed standard output reports
// an error rather than vanishing. Call before any thread starts.
void OpenClosedStandardDescriptors();

}  // namespace addrconv::cli
