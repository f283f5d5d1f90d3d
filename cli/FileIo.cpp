#include "FileIo.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace addrconv::cli {

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

ssize_t ReadAppend(int fd, std::string& buffer, std::size_t max) {
  const std::size_t old_size = buffer.size();
  buffer.resize(old_size + max);
  ssize_t n;
  do {
    n = ::read(fd, buffer.data() + old_size, max);
  } while (n < 0 && errno == EINTR);
  const int saved = errno;
  buffer.resize(old_size + (n > 0 ? static_cast<std::size_t>(n) : 0));
  return n < 0 ? -saved : n;
}

bool InputReady(int fd) {
  pollfd p{fd, POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  // On a poll failure let the next read find out what is wrong.
  return n != 0;
}

std::optional<FileId> RegularFileId(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

namespace {

// The temporary file that a signal must not leave behind. A run has at most
// one output, so one slot is enough.
char g_temp_for_signals[PATH_MAX + 1];
volatile std::sig_atomic_t g_have_temp = 0;
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_old_actions[std::size(kCleanupSignals)];

extern "C" void RemoveTempAndDie(int sig) {
  if (g_have_temp) ::unlink(g_temp_for_signals);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void GuardTemp(const std::string& path) {
  if (path.size() > PATH_MAX) return;
  std::memcpy(g_temp_for_signals, path.c_str(), path.size() + 1);
  g_have_temp = 1;
  struct sigaction action {};
  action.sa_handler = RemoveTempAndDie;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) {
    ::sigaction(kCleanupSignals[i], &action, &g_old_actions[i]);
  }
}

void UnguardTemp() {
  if (!g_have_temp) return;
  for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i) {
    ::sigaction(kCleanupSignals[i], &g_old_actions[i], nullptr);
  }
  g_have_temp = 0;
}

mode_t CurrentUmask() {
  // There is no way to read the umask without setting it; this runs before
  // any worker thread exists.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

OutputFile OutputFile::ForDescriptor(int fd, std::string name) {
  OutputFile out;
  out.fd_ = fd;
  out.name_ = std::move(name);
  return out;
}

OutputFile OutputFile::ForPath(const std::string& path) {
  OutputFile out;
  out.name_ = path;
  struct stat st;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) {
    out.error_ = errno;
    return out;
  }
  if (exists && S_ISDIR(st.st_mode)) {
    out.error_ = EISDIR;
    return out;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    do {
      out.fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    } while (out.fd_ < 0 && errno == EINTR);
    if (out.fd_ < 0) {
      out.error_ = errno;
      return out;
    }
    out.owns_fd_ = true;
    return out;
  }

  out.target_path_ = path;
  if (exists) {
    // Replace what a symbolic link points to, not the link.
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
      out.target_path_ = resolved;
      std::free(resolved);
    } else {
      out.error_ = errno;
      return out;
    }
  }
  std::filesystem::path dir = std::filesystem::path(out.target_path_).parent_path();
  if (dir.empty()) dir = ".";
  std::string temp = (dir / ".addrconv.XXXXXX").string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    out.error_ = errno;
    return out;
  }
  out.fd_ = fd;
  out.owns_fd_ = true;
  out.temp_path_ = temp;
  GuardTemp(temp);
  if (exists) {
    // Best effort: only root may give a file away, and failing that the
    // replacement simply belongs to whoever ran the filter.
    if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
    }
    if (::fchmod(fd, st.st_mode & 07777) != 0) out.error_ = errno;
  } else if (::fchmod(fd, 0666 & ~CurrentUmask()) != 0) {
    out.error_ = errno;
  }
  if (out.error_ != 0) out.Abandon();
  return out;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(other.fd_),
      owns_fd_(other.owns_fd_),
      name_(std::move(other.name_)),
      target_path_(std::move(other.target_path_)),
      temp_path_(std::move(other.temp_path_)),
      error_(other.error_) {
  other.fd_ = -1;
  other.owns_fd_ = false;
  other.temp_path_.clear();
}

OutputFile::~OutputFile() {
  Abandon();
  if (owns_fd_ && fd_ >= 0) ::close(fd_);
}

bool OutputFile::Write(std::string_view data) {
  if (error_ != 0) return false;
  if (fd_ < 0) {
    error_ = EBADF;
    return false;
  }
  error_ = WriteAll(fd_, data);
  return error_ == 0;
}

bool OutputFile::Commit() {
  if (error_ == 0 && owns_fd_) {
    // close() is where some file systems report a failed write.
    if (::close(fd_) != 0 && errno != EINTR) error_ = errno;
    owns_fd_ = false;
    fd_ = -1;
  }
  if (error_ == 0 && !temp_path_.empty()) {
    if (::rename(temp_path_.c_str(), target_path_.c_str()) != 0) {
      error_ = errno;
    } else {
      temp_path_.clear();
      UnguardTemp();
    }
  }
  if (error_ != 0) Abandon();
  return error_ == 0;
}

void OutputFile::Abandon() {
  if (temp_path_.empty()) return;
  ::unlink(temp_path_.c_str());
  temp_path_.clear();
  UnguardTemp();
}

std::optional<FileId> OutputFile::DirectRegularFile() const {
  if (!temp_path_.empty() || fd_ < 0) return std::nullopt;
  return RegularFileId(fd_);
}

}  // namespace addrconv::cli
