// The progress line: on a terminal, a run longer than about a second shows
// how far it is on standard error, redrawn at most ten times a second and
// erased at the end, so that it never stays among the messages.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace addrconv::cli {

// "12.3 / 100.0 MB 12%, 150.2 MB/s, 1 s left"; without a total (a pipe),
// "12.3 MB, 150.2 MB/s".
std::string ProgressText(std::uint64_t done, std::uint64_t total, double seconds);

class Progress {
 public:
  // Draws on `err` bytes_read() against `total` (0: not known). `forced`
  // (--progress) draws from the start, however short the run; otherwise the
  // first line waits a second.
  Progress(int err, std::uint64_t total, bool forced);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Starts drawing; throws std::system_error when no thread can start.
  void Start();
  // Stops and erases the line.
  void Stop();

  std::atomic<std::uint64_t>& bytes_read() { return read_; }

  // Erases the line and keeps it erased while the lock is held, so that a
  // message written meanwhile is never drawn over.
  std::unique_lock<std::mutex> Quiet();

 private:
  void Draw();   // with mutex_ held
  void Erase();  // with mutex_ held
  void Loop();

  int err_;
  std::uint64_t total_;
  bool forced_;
  std::chrono::steady_clock::time_point start_;
  std::atomic<std::uint64_t> read_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool shown_ = false;
  std::thread thread_;
};

}  // namespace addrconv::cli
