/*
 * Formats a progress line and draws it from a background thread. Start launches Loop, which wakes
 * at each interval and calls Draw; Draw formats the shared byte counter with ProgressText and
 * records in shown_ that there is a line to erase. One mutex covers drawing and erasing, so
 * neither can cut into the other. Start comes first, as it sets the time that rates are measured
 * from.
 */
#include "Progress.h"

#include <cstdio>

#include "FileIo.h"
#include "Options.h"

namespace addrconv::cli {
namespace {

constexpr auto kInterval = std::chrono::milliseconds(100);
constexpr auto kQuietStart = std::chrono::seconds(1);
// Back to the line's start, then clear to its end.
constexpr std::string_view kErase = "\r\x1b[K";

}  // namespace

std::string ProgressText(std::uint64_t done, std::uint64_t total, double seconds) {
  const double mb = static_cast<double>(done) / 1e6;
  const double rate = seconds > 0 ? mb / seconds : 0;
  char text[160];
  if (total == 0) {
    std::snprintf(text, sizeof text, "%.1f MB, %.1f MB/s", mb, rate);
    return text;
  }
  // The unsigned total - done below would wrap if done were larger. mb keeps the unclamped count,
  // so 120 MB read of 100 shows as 120.0 / 100.0 MB 100%.
  if (done > total) done = total;
  const double percent = 100.0 * static_cast<double>(done) / static_cast<double>(total);
  std::snprintf(text, sizeof text, "%.1f / %.1f MB %d%%, %.1f MB/s", mb,
                static_cast<double>(total) / 1e6, static_cast<int>(percent), rate);
  std::string line = text;
  if (rate > 0) {
    const double left = (static_cast<double>(total - done) / 1e6) / rate;
    // Adding 0.5 before the cast rounds to the nearest second: 87.7 MB left at 150.2 MB/s is 0.58
    // s, shown as 1.
    line += ", " + std::to_string(static_cast<long long>(left + 0.5)) + " s left";
  }
  return line;
}

Progress::Progress(int err, std::uint64_t total, bool forced)
    : err_(err), total_(total), forced_(forced) {}

Progress::~Progress() { Stop(); }

void Progress::Start() {
  start_ = std::chrono::steady_clock::now();
  if (forced_) {
    std::lock_guard lock(mutex_);
    Draw();
  }
  thread_ = std::thread([this] { Loop(); });
}

void Progress::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  // Joined without the lock, which Loop must take again to see stopping_ and return. The joinable
  // test lets the destructor repeat an earlier Stop.
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  Erase();
}

std::unique_lock<std::mutex> Progress::Quiet() {
  std::unique_lock lock(mutex_);
  Erase();
  return lock;
}

void Progress::Draw() {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::string line = "\r";
  line.append(kProgram).append(": ");
  line.append(ProgressText(read_.load(std::memory_order_relaxed), total_, seconds));
  line.append("\x1b[K");
  // A failure to draw is no failure of the run: the line is only a help.
  shown_ = WriteAll(err_, line) == 0 || shown_;
}

void Progress::Erase() {
  if (!shown_) return;
  WriteAll(err_, kErase);
  shown_ = false;
}

void Progress::Loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (wake_.wait_for(lock, kInterval, [this] { return stopping_; })) return;
    if (forced_ || std::chrono::steady_clock::now() - start_ >= kQuietStart) Draw();
  }
}

}  // namespace addrconv::cli
