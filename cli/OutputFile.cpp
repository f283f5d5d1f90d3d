#include "OutputFile.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "FileIo.h"
#include "Quote.h"

namespace addrconv::cli {

namespace {

// The named temporary file that a signal must not leave behind. A run has
// at most one output, so one slot is enough.
char g_temp_for_signals[PATH_MAX + 1];
volatile std::sig_atomic_t g_have_temp = 0;

// Every catchable signal whose default action ends the process.
constexpr int kDeadlySignals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,   SIGALRM,
                                  SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT, SIGSYS,
                                  SIGTRAP,   SIGABRT, SIGFPE,  SIGBUS,  SIGILL,  SIGSEGV};
struct sigaction g_old_actions[std::size(kDeadlySignals)];
bool g_installed[std::size(kDeadlySignals)];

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
  action.sa_flags = SA_RESETHAND;
  for (std::size_t i = 0; i < std::size(kDeadlySignals); ++i) {
    struct sigaction old {};
    g_installed[i] = false;
    // An ignored signal stays ignored (nohup, a background job), and a
    // handler that someone else installed stays theirs.
    if (::sigaction(kDeadlySignals[i], nullptr, &old) != 0 || old.sa_handler != SIG_DFL ||
        (old.sa_flags & SA_SIGINFO) != 0) {
      continue;
    }
    g_installed[i] = ::sigaction(kDeadlySignals[i], &action, &g_old_actions[i]) == 0;
  }
}

void UnguardTemp() {
  if (!g_have_temp) return;
  for (std::size_t i = 0; i < std::size(kDeadlySignals); ++i) {
    if (g_installed[i]) ::sigaction(kDeadlySignals[i], &g_old_actions[i], nullptr);
    g_installed[i] = false;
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

// The descriptor that `path` names if it is one of this process's own
// entries in /proc/PID/fd (/dev/stdout, /dev/fd/3 and /proc/self/fd/3 lead
// there). Such a name must be written through: following it to the file
// and replacing that would leave the descriptor, and whoever opened it, on
// the old file.
std::optional<int> OwnDescriptorNamed(std::string path) {
  const std::string own = "/proc/" + std::to_string(::getpid());
  for (int hops = 0; hops < 40; ++hops) {
    const std::string name = std::filesystem::path(path).filename().string();
    const bool digits = !name.empty() && name.size() < 10 &&
                        name.find_first_not_of("0123456789") == std::string::npos;
    if (digits) {
      char dir[PATH_MAX];
      if (::realpath(ParentDir(path).c_str(), dir) != nullptr) {
        const std::string_view real(dir);
        const bool task = real.starts_with(own + "/task/") && real.ends_with("/fd");
        if (real == own + "/fd" || task) return std::stoi(name);
      }
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    target.resize(static_cast<std::size_t>(n));
    path = !target.empty() && target[0] == '/' ? target : ParentDir(path) + "/" + target;
  }
  return std::nullopt;
}

// Whether the unnamed file can later be given a name through /proc, which
// needs no privilege (linkat with AT_EMPTY_PATH does).
bool CanLinkUnnamedFiles() {
  if (std::getenv("ADDRCONV_TEST_NAMED_TEMP") != nullptr) return false;  // a test hook
  return ::access("/proc/self/fd", X_OK) == 0;
}

std::string RandomSuffix() {
  static std::mt19937_64 random(std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())
                                                             << 32);
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string suffix(10, 'x');
  for (char& c : suffix) c = kChars[random() % (sizeof kChars - 1)];
  return suffix;
}

}  // namespace

OutputFile OutputFile::ForDescriptor(int fd, std::string name) {
  OutputFile out;
  out.fd_ = fd;
  out.name_ = std::move(name);
  return out;
}

OutputFile OutputFile::ForPath(const std::string& path, bool sync) {
  OutputFile out;
  out.name_ = QuoteName(path);
  out.sync_ = sync;
  out.target_path_ = path;
  if (const std::optional<int> fd = OwnDescriptorNamed(path)) {
    // Written through, as standard output is: never closed, never replaced.
    out.fd_ = *fd;
    if (::fcntl(*fd, F_GETFD) < 0) out.error_ = errno;
    return out;
  }
  if (const int error = FollowLinks(out.target_path_); error != 0) {
    out.error_ = error;
    return out;
  }
  struct stat st;
  const bool exists = ::stat(out.target_path_.c_str(), &st) == 0;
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
      out.fd_ = ::open(out.target_path_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    } while (out.fd_ < 0 && errno == EINTR);
    if (out.fd_ < 0) {
      out.error_ = errno;
      return out;
    }
    out.owns_fd_ = true;
    return out;
  }

  out.dir_path_ = ParentDir(out.target_path_);
  int fd = -1;
  if (CanLinkUnnamedFiles()) {
    fd = ::open(out.dir_path_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    // Where the file system cannot hold unnamed files, fall back below.
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      out.error_ = errno;
      if (errno != ENOENT && errno != ENOTDIR) out.failed_dir_ = out.dir_path_;
      return out;
    }
  }
  if (fd < 0) {
    std::string temp = out.dir_path_ + "/.addrconv." + RandomSuffix().substr(0, 4) + "XXXXXX";
    // A signal between creating the file and guarding it would leave it.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &old);
    fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd >= 0) GuardTemp(temp);
    const int saved = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = saved;
    if (fd < 0) {
      out.error_ = errno;
      if (errno != ENOENT && errno != ENOTDIR) out.failed_dir_ = out.dir_path_;
      return out;
    }
    out.temp_path_ = temp;
  }
  out.fd_ = fd;
  out.owns_fd_ = true;
  out.replacing_ = true;
  if (exists) {
    // Best effort: only root may give a file away, and failing that the
    // replacement simply belongs to whoever ran the filter, without the
    // set-user and set-group bits, which would otherwise now run as its
    // maker instead of the old file's owner (as cp and sed -i drop them).
    const bool same_owner = ::fchown(fd, st.st_uid, st.st_gid) == 0;
    const mode_t mode = st.st_mode & (same_owner ? 07777 : 01777);
    if (::fchmod(fd, mode) != 0) out.error_ = errno;
  } else if (::fchmod(fd, 0666 & ~CurrentUmask()) != 0) {
    out.error_ = errno;
  }
  if (out.error_ != 0) out.Abandon();
  return out;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(other.fd_),
      written_(other.written_),
      owns_fd_(other.owns_fd_),
      replacing_(other.replacing_),
      sync_(other.sync_),
      flushed_(other.flushed_),
      name_(std::move(other.name_)),
      target_path_(std::move(other.target_path_)),
      dir_path_(std::move(other.dir_path_)),
      temp_path_(std::move(other.temp_path_)),
      failed_dir_(std::move(other.failed_dir_)),
      error_(other.error_) {
  other.fd_ = -1;
  other.owns_fd_ = false;
  other.replacing_ = false;
  other.temp_path_.clear();
}

OutputFile::~OutputFile() {
  Abandon();
  if (owns_fd_ && fd_ >= 0) ::close(fd_);
}

std::string OutputFile::ErrorMessage() const {
  const std::string reason = std::strerror(error_);
  if (!failed_dir_.empty()) {
    return name_ + ": cannot create a file in its directory " + QuoteName(failed_dir_) + ": " +
           reason;
  }
  return name_ + ": " + reason;
}

bool OutputFile::Write(std::string_view data) {
  if (error_ != 0) return false;
  if (fd_ < 0) {
    error_ = EBADF;
    return false;
  }
  error_ = WriteAll(fd_, data);
  if (error_ == 0) written_ += data.size();
  return error_ == 0;
}

bool OutputFile::TruncateTo(std::size_t size) {
  if (!replacing_ || fd_ < 0 || size > written_) return false;
  const auto at = static_cast<off_t>(size);
  if (::ftruncate(fd_, at) != 0 || ::lseek(fd_, at, SEEK_SET) != at) {
    error_ = errno;
    return false;
  }
  // What was written up to `size` went well, and a write that failed after
  // it (a full disk) is undone: the file can go on from there.
  written_ = size;
  error_ = 0;
  return true;
}

// Gives the complete replacement the target's name. Signals are held off
// meanwhile, so that nothing but SIGKILL can come between the two steps
// that an unnamed file takes.
bool OutputFile::Publish() {
  if (temp_path_.empty()) {
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &old);
    const std::string proc = "/proc/self/fd/" + std::to_string(fd_);
    std::string name;
    int result;
    do {
      name = dir_path_ + "/.addrconv." + RandomSuffix();
      result = ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
    } while (result != 0 && errno == EEXIST);
    if (result == 0 && ::rename(name.c_str(), target_path_.c_str()) != 0) {
      const int saved = errno;
      ::unlink(name.c_str());
      errno = saved;
      result = -1;
    }
    if (result != 0) error_ = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  } else if (::rename(temp_path_.c_str(), target_path_.c_str()) != 0) {
    error_ = errno;
  } else {
    temp_path_.clear();
    UnguardTemp();
  }
  return error_ == 0;
}

bool OutputFile::Flush() {
  if (error_ == 0 && replacing_ && sync_ && !flushed_) {
    if (::fsync(fd_) != 0) {
      error_ = errno;
    } else {
      flushed_ = true;
    }
  }
  return error_ == 0;
}

bool OutputFile::Commit() {
  Flush();
  if (error_ == 0 && replacing_ && Publish()) {
    replacing_ = false;
    if (sync_) {
      // The new name is only durable once the directory is.
      const int dir = ::open(dir_path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir < 0 || (::fsync(dir) != 0 && errno != EINVAL)) error_ = errno;
      if (dir >= 0) ::close(dir);
    }
  }
  if (owns_fd_) {
    // close() is where some file systems report a failed write.
    if (::close(fd_) != 0 && errno != EINTR && error_ == 0) error_ = errno;
    owns_fd_ = false;
    fd_ = -1;
  }
  if (error_ != 0) Abandon();
  return error_ == 0;
}

void OutputFile::Abandon() {
  if (!replacing_) return;
  replacing_ = false;
  // An unnamed file disappears with its descriptor.
  if (owns_fd_) {
    ::close(fd_);
    owns_fd_ = false;
    fd_ = -1;
  }
  if (!temp_path_.empty()) {
    ::unlink(temp_path_.c_str());
    temp_path_.clear();
    UnguardTemp();
  }
}

std::optional<FileId> OutputFile::DirectRegularFile() const {
  if (replacing_ || fd_ < 0) return std::nullopt;
  return RegularFileId(fd_);
}

}  // namespace addrconv::cli
