#include "Source.h"

#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "FileIo.h"

namespace addrconv::cli {

Buffer BufferPool::Get(std::size_t min_capacity) {
  if (min_capacity <= standard_) {
    std::lock_guard lock(mutex_);
    if (!free_.empty()) {
      Buffer buffer = std::move(free_.back());
      free_.pop_back();
      buffer.size = 0;
      return buffer;
    }
  }
  return Buffer(std::max(min_capacity, standard_));
}

void BufferPool::Put(Buffer buffer) {
  if (buffer.capacity() != standard_) return;
  std::lock_guard lock(mutex_);
  if (free_.size() < kMaxKept) free_.push_back(std::move(buffer));
}

void BlockInput::Release(BufferPool& pool) {
  if (buffer.capacity() != 0) pool.Put(std::move(buffer));
  if (keep && !text.empty()) {
    // The mapping is read-only and the file's pages stay in the page cache,
    // so dropping them from this process only costs a fault if a
    // neighbouring block shares a page and still reads it.
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(text.data()) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(text.data() + text.size());
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
  }
  keep.reset();
  text = {};
}

namespace {

// The mapped inputs, for the SIGBUS handler to tell a file that shrank from
// a fault of its own. begin is 0 when the slot is free.
struct MappedRange {
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  char message[PATH_MAX + 128];
  std::size_t length = 0;
};
MappedRange g_ranges[16];

extern "C" void OnBusError(int sig, siginfo_t* info, void*) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  RemoveTempFromSignalHandler();
  for (const MappedRange& range : g_ranges) {
    const std::uintptr_t begin = range.begin.load();
    if (begin > 1 && address >= begin && address < range.end.load()) {
      // Several threads may fault at once: one speaks, the rest wait for
      // the end of the process.
      static std::atomic<bool> reported{false};
      if (reported.exchange(true)) {
        for (;;) ::pause();
      }
      if (::write(2, range.message, range.length) < 0) {
      }
      ::_exit(1);
    }
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void InstallBusHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction old {};
    if (::sigaction(SIGBUS, nullptr, &old) != 0 || old.sa_handler != SIG_DFL ||
        (old.sa_flags & SA_SIGINFO) != 0) {
      return;
    }
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, nullptr);
  });
}

class MappedSource final : public Source {
 public:
  // `mapping` is unmapped when the last block taken from it is released.
  MappedSource(std::shared_ptr<const void> mapping, std::size_t size, std::size_t start)
      : mapping_(std::move(mapping)),
        bytes_(static_cast<const char*>(mapping_.get()), size),
        pos_(start) {}
  std::string_view window() const override { return bytes_.substr(pos_); }
  bool at_end() const override { return true; }
  bool MoreWaiting() const override { return true; }
  int Fill() override { return 0; }
  BlockInput Take(std::size_t n) override {
    BlockInput input;
    input.text = bytes_.substr(pos_, n);
    input.keep = mapping_;
    pos_ += n;
    return input;
  }

 private:
  std::shared_ptr<const void> mapping_;
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

class DescriptorSource final : public Source {
 public:
  DescriptorSource(int fd, BufferPool& pool, std::size_t read_size)
      : fd_(fd), pool_(pool), read_size_(read_size), buffer_(pool.Get()) {}
  std::string_view window() const override { return {buffer_.data(), buffer_.size}; }
  bool at_end() const override { return eof_; }
  bool MoreWaiting() const override { return eof_ || InputReady(fd_); }

  int Fill() override {
    if (eof_) return 0;
    if (buffer_.capacity() - buffer_.size < read_size_ / 2) {
      // Only a line longer than a block fills a buffer; let it grow.
      Buffer bigger = pool_.Get(std::max(2 * buffer_.capacity(), buffer_.size + read_size_));
      std::memcpy(bigger.data(), buffer_.data(), buffer_.size);
      bigger.size = buffer_.size;
      pool_.Put(std::move(buffer_));
      buffer_ = std::move(bigger);
    }
    ssize_t n;
    do {
      n = ::read(fd_, buffer_.data() + buffer_.size, buffer_.capacity() - buffer_.size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno;
    if (n == 0) eof_ = true;
    buffer_.size += static_cast<std::size_t>(n);
    return 0;
  }

  BlockInput Take(std::size_t n) override {
    const std::size_t rest = buffer_.size - n;
    Buffer next = pool_.Get(rest + read_size_);
    std::memcpy(next.data(), buffer_.data() + n, rest);  // a partial line at most
    next.size = rest;
    BlockInput input;
    input.buffer = std::move(buffer_);
    input.text = std::string_view(input.buffer.data(), n);
    buffer_ = std::move(next);
    return input;
  }

 private:
  int fd_;
  BufferPool& pool_;
  std::size_t read_size_;
  Buffer buffer_;
  bool eof_ = false;
};

}  // namespace

std::unique_ptr<Source> MapFile(int fd, std::size_t size, std::string_view message) {
  // Standard input may come with part of the file already read.
  const off_t start = ::lseek(fd, 0, SEEK_CUR);
  if (start < 0 || static_cast<std::size_t>(start) >= size ||
      ::lseek(fd, static_cast<off_t>(size), SEEK_SET) < 0) {
    return nullptr;
  }
  InstallBusHandler();
  MappedRange* slot = nullptr;
  for (MappedRange& range : g_ranges) {
    std::uintptr_t free = 0;
    if (range.begin.compare_exchange_strong(free, 1)) {  // 1: being filled
      slot = &range;
      break;
    }
  }
  // Without a slot to explain a SIGBUS by, read the file instead.
  if (slot == nullptr) {
    ::lseek(fd, start, SEEK_SET);
    return nullptr;
  }
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (address == MAP_FAILED) {
    slot->begin.store(0);
    ::lseek(fd, start, SEEK_SET);
    return nullptr;
  }
  ::madvise(address, size, MADV_SEQUENTIAL);
  const std::size_t length = std::min(message.size(), sizeof slot->message - 1);
  std::memcpy(slot->message, message.data(), length);
  slot->message[length] = '\n';
  slot->length = length + 1;
  slot->end.store(reinterpret_cast<std::uintptr_t>(address) + size);
  slot->begin.store(reinterpret_cast<std::uintptr_t>(address));
  std::shared_ptr<const void> mapping(address, [size, slot](const void* a) {
    slot->begin.store(1);
    ::munmap(const_cast<void*>(a), size);
    slot->begin.store(0);
  });
  return std::make_unique<MappedSource>(std::move(mapping), size, static_cast<std::size_t>(start));
}

std::unique_ptr<Source> ReadDescriptor(int fd, BufferPool& pool, std::size_t read_size) {
  return std::make_unique<DescriptorSource>(fd, pool, read_size);
}

}  // namespace addrconv::cli
