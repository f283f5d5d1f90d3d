// Preloaded into the filter by its tests: logs, in order, each fsync of a
// file or a directory and each rename or link, to the file named by
// $ADDRCONV_SYNC_LOG, then does the real call; a rename to a path that
// ends in $ADDRCONV_FAIL_RENAME_TO fails with EACCES instead.
#include <dlfcn.h>
#include <fcntl.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void Log(const char* what) {
  const char* path = getenv("ADDRCONV_SYNC_LOG");
  if (path == nullptr) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (write(fd, what, strlen(what)) < 0 || write(fd, "\n", 1) < 0) {
  }
  close(fd);
}

void LogSync(int fd) {
  struct stat st;
  Log(fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? "sync directory" : "sync file");
}

}  // namespace

extern "C" {

int fsync(int fd) {
  LogSync(fd);
  int (*real)(int) = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  return real(fd);
}

int fdatasync(int fd) {
  LogSync(fd);
  int (*real)(int) = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fdatasync"));
  return real(fd);
}

int rename(const char* from, const char* to) {
  Log("rename");
  const char* refused = getenv("ADDRCONV_FAIL_RENAME_TO");
  if (refused != nullptr && strlen(to) >= strlen(refused) &&
      strcmp(to + strlen(to) - strlen(refused), refused) == 0) {
    errno = EACCES;
    return -1;
  }
  auto real = reinterpret_cast<int (*)(const char*, const char*)>(dlsym(RTLD_NEXT, "rename"));
  return real(from, to);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  Log("link");
  auto real = reinterpret_cast<int (*)(int, const char*, int, const char*, int)>(
      dlsym(RTLD_NEXT, "linkat"));
  return real(from_dir, from, to_dir, to, flags);
}

}  // extern "C"
