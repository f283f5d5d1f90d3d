/*
 * Starts the binary under test with posix_spawn in two ways. RunProgram feeds input from a
 * temporary file, drains both output pipes until they are closed, and only then reaps the child
 * and decodes its status. StartProgram returns while the child runs, leaving the caller to close
 * the input pipe and wait for the pid. Failed system calls are mostly reported through Check,
 * which throws with the text of errno.
 */
#include "RunProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace addrconv::testing {
namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// The name is unlinked at once, so the file vanishes when its last descriptor closes; the caller
// owns the one returned.
int InputFile(const std::string& text) {
  char path[] = "/tmp/addrconv-stdin.XXXXXX";
  const int fd = ::mkstemp(path);
  Check(fd >= 0, "mkstemp");
  ::unlink(path);
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    Check(n > 0, "write");
    done += static_cast<std::size_t>(n);
  }
  // The child's descriptor 0 shares this offset, so without the rewind it would start at end of
  // file.
  Check(::lseek(fd, 0, SEEK_SET) == 0, "lseek");
  return fd;
}

}  // namespace

std::string ProgramPath() {
  const char* path = std::getenv("ADDRCONV");
  return path ? path : "";
}

ProgramResult RunProgram(const ProgramRun& run) {
  const std::string program = ProgramPath();
  if (program.empty()) throw std::runtime_error("ADDRCONV is not set");
  const int in = InputFile(run.in);
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies dup2 makes lack the
  // flag and stay open.
  Check(::pipe2(out_pipe, O_CLOEXEC) == 0, "pipe");
  Check(::pipe2(err_pipe, O_CLOEXEC) == 0, "pipe");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  if (run.stdout_path.empty()) {
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, run.stdout_path.c_str(), O_WRONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<std::string> words;
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  if (run.shell_dir.empty()) {
    words.push_back(program);
    words.insert(words.end(), run.args.begin(), run.args.end());
  } else {
    // The directory travels in $D, so it needs no escaping in the script; status 99 means the cd
    // failed.
    words = {"/bin/sh", "-c", "cd \"$D\" || exit 99\n" + run.args.at(0)};
    environment.push_back("A=" + program);
    environment.push_back("D=" + run.shell_dir);
  }
  std::vector<char*> argv;
  // These pointers lead into words, which must not change before the spawn.
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t pid;
  const int spawned =
      ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  // The parent then closes its writing ends too, or the reads below would never see end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (spawned != 0) {
    // posix_spawn returns its error instead of setting errno, which Check reads.
    errno = spawned;
    Check(false, "posix_spawn");
  }

  // Read both pipes as they fill, so that neither side waits on the other.
  ProgramResult result;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  char buffer[1 << 16];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0) {
      Check(errno == EINTR, "poll");
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) sinks[i]->append(buffer, static_cast<std::size_t>(n));
      // The limit is tested after a whole read is appended, so out may exceed it: with a limit of
      // 10, a first read of 4096 bytes is kept in full.
      if (n <= 0 || (i == 0 && result.out.size() >= run.close_stdout_after)) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, and the loop ends once both are -1.
        fds[i].fd = -1;
      }
    }
  }
  int status;
  while (::waitpid(pid, &status, 0) < 0) Check(errno == EINTR, "waitpid");
  // A child ended by SIGPIPE, signal 13, gives 141.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

RunningProgram StartProgram(const std::vector<std::string>& args,
                            const std::vector<std::string>& env) {
  const std::string program = ProgramPath();
  int input[2];
  Check(::pipe2(input, O_CLOEXEC) == 0, "pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  // This is the child's entire environment; nothing is inherited from the test's own.
  std::vector<std::string> strings = env;
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& variable : strings) envp.push_back(variable.data());
  envp.push_back(nullptr);
  RunningProgram running;
  const int error =
      ::posix_spawn(&running.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(input[0]);
  errno = error;
  Check(error == 0, "posix_spawn");
  running.input = input[1];
  return running;
}

}  // namespace addrconv::testing
