/*
 * Turns a descriptor's bytes into blocks that own their storage. Fill appends what read(2) gives
 * to one buffer, the window, and Take gives that buffer away with the block, carrying only the
 * untaken tail into another. A block made from a FileRange starts without bytes and gets them in
 * Load instead. Either way Release offers the storage back to the pool, whose free list is guarded
 * by a mutex, so a block's text must not be used after that.
 */
#include "Source.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "FileIo.h"

namespace addrconv::cli {

namespace {

// Buffers this large get pages of their own, so that growing one remaps its
// pages instead of copying them, and freeing one gives them back at once.
constexpr std::size_t kMappedBuffer = std::size_t{256} << 10;

// Free chooses between free and munmap by the capacity alone, so a buffer must keep exactly the
// capacity it was allocated with: 262143 bytes come from malloc, 262144 from mmap.
char* Allocate(std::size_t capacity) {
  if (capacity < kMappedBuffer) {
    void* p = std::malloc(capacity == 0 ? 1 : capacity);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<char*>(p);
  }
  void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return static_cast<char*>(p);
}

void Free(char* data, std::size_t capacity) {
  if (data == nullptr) return;
  if (capacity < kMappedBuffer) {
    std::free(data);
  } else {
    ::munmap(data, capacity);
  }
}

}  // namespace

Buffer::Buffer(std::size_t capacity) : data_(Allocate(capacity)), capacity_(capacity) {}

Buffer::~Buffer() { Free(data_, capacity_); }

// The source is left with null and capacity 0, so its destructor frees nothing and Release can
// tell that there is no buffer to give back.
Buffer::Buffer(Buffer&& other) noexcept
    : size(other.size), data_(other.data_), capacity_(other.capacity_) {
  other.data_ = nullptr;
  other.capacity_ = 0;
  other.size = 0;
}

Buffer& Buffer::operator=(Buffer&& other) noexcept {
  if (this != &other) {
    Free(data_, capacity_);
    data_ = other.data_;
    capacity_ = other.capacity_;
    size = other.size;
    other.data_ = nullptr;
    other.capacity_ = 0;
    other.size = 0;
  }
  return *this;
}

void Buffer::Grow(std::size_t capacity) {
  if (capacity <= capacity_) return;
  if (capacity_ >= kMappedBuffer) {
    void* grown = ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
    // A failed mremap leaves the old mapping in place, and data_ and capacity_ still describe it,
    // so the buffer stays usable after the throw.
    if (grown == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
  } else {
    char* grown = Allocate(capacity);
    std::memcpy(grown, data_, size);
    Free(data_, capacity_);
    data_ = grown;
  }
  capacity_ = capacity;
}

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
  // Reached with the mutex released, so an allocation does not hold up other threads. A small
  // request still gets exactly standard_ bytes, the capacity Put looks for.
  return Buffer(std::max(min_capacity, standard_));
}

void BufferPool::Put(Buffer buffer) {
  if (buffer.capacity() != standard_) return;
  std::lock_guard lock(mutex_);
  if (free_.size() < kMaxKept) free_.push_back(std::move(buffer));
}

SharedFile::~SharedFile() { ::close(fd_); }

int BlockInput::Load(BufferPool& pool) {
  const FileRange& r = *range;
  if (r.end_check) {
    char extra;
    const ssize_t more = ReadAt(r.file->fd(), r.offset, 1, &extra);
    return more < 0 ? static_cast<int>(-more) : more > 0 ? kInputGrew : 0;
  }
  buffer = pool.Get(r.length);
  const ssize_t got = ReadAt(r.file->fd(), r.offset, r.length, buffer.data());
  if (got < 0) return static_cast<int>(-got);
  buffer.size = static_cast<std::size_t>(got);
  if (buffer.size < r.length) return kInputShrank;
  text = std::string_view(buffer.data(), buffer.size);
  return 0;
}

void BlockInput::Release(BufferPool& pool) {
  // An end check never takes a buffer, so its capacity is 0. Resetting the range below gives up
  // this block's share of the descriptor, which closes with the last share.
  if (buffer.capacity() != 0) pool.Put(std::move(buffer));
  text = {};
  range.reset();
}

// Needs n <= buffer.size and room in `next` for the rest. With 10 bytes and n = 7, 3 bytes move to
// `next` and text covers 7, while input.buffer.size stays 10, so text alone marks the block's end.
// The view survives the moves because moving a Buffer keeps its storage address.
BlockInput TakeFront(Buffer& buffer, std::size_t n, Buffer next) {
  const std::size_t rest = buffer.size - n;
  std::memcpy(next.data(), buffer.data() + n, rest);
  next.size = rest;
  BlockInput input;
  input.buffer = std::move(buffer);
  input.text = std::string_view(input.buffer.data(), n);
  buffer = std::move(next);
  return input;
}

std::string ReadErrorText(int error) {
  switch (error) {
    case kInputShrank:
      return "the file shrank while it was read";
    case kInputGrew:
      return "the file grew while it was read";
    case kInputBadUtf16:
      return "invalid UTF-16";
    default:
      return std::strerror(error);
  }
}

namespace {

class DescriptorSource final : public Source {
 public:
  DescriptorSource(int fd, BufferPool& pool, const ReadSettings& settings)
      : fd_(fd),
        pool_(pool),
        read_size_(settings.read_size),
        max_window_(std::max(settings.max_window, settings.read_size)),
        left_(settings.expected_size),
        before_growing_(settings.before_growing),
        bytes_read_(settings.bytes_read),
        buffer_(pool.Get()) {}
  std::string_view window() const override { return {buffer_.data(), buffer_.size}; }
  bool at_end() const override { return eof_; }
  // left_ is tested for being set, not for its value: a known size means a regular file, whose
  // reads do not wait for a writer.
  bool MoreWaiting() const override { return eof_ || left_ || InputReady(fd_); }

  int Fill() override {
    if (eof_) return 0;
    // Without this, an expected size of 0 would ask read for 0 bytes, and its answer of 0 would be
    // taken for a file that shrank.
    if (left_ && *left_ == 0) return CheckEnd();
    if (buffer_.capacity() - buffer_.size < read_size_ / 2) {
      // Only a record longer than a block fills a buffer; let it grow, by a
      // read at a time, since growing remaps rather than copies.
      if (buffer_.size >= max_window_) return ENOBUFS;
      // With 1 MiB reads and a 1 MiB buffer holding 600 KiB, 424 KiB are free, less than half a
      // read, so 1624 KiB are wanted.
      const std::size_t wanted = std::min(buffer_.size + read_size_, max_window_ + read_size_);
      if (before_growing_) before_growing_(wanted);
      // A standard buffer is swapped rather than grown, so that it can go back to the pool for
      // reuse.
      if (buffer_.capacity() == pool_.standard()) {
        Buffer bigger = pool_.Get(wanted);
        std::memcpy(bigger.data(), buffer_.data(), buffer_.size);
        bigger.size = buffer_.size;
        pool_.Put(std::move(buffer_));
        buffer_ = std::move(bigger);
      } else {
        buffer_.Grow(wanted);
      }
    }
    std::size_t room = buffer_.capacity() - buffer_.size;
    if (left_) room = std::min(room, *left_);
    ssize_t n;
    do {
      n = ::read(fd_, buffer_.data() + buffer_.size, room);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno;
    if (n == 0) {
      if (left_) return kInputShrank;
      eof_ = true;
      return 0;
    }
    buffer_.size += static_cast<std::size_t>(n);
    if (bytes_read_ != nullptr) {
      bytes_read_->fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
    }
    if (left_) {
      *left_ -= static_cast<std::size_t>(n);
      // Checking at once sets eof_ together with the last bytes, so at_end() is true without
      // another Fill.
      if (*left_ == 0) return CheckEnd();
    }
    return 0;
  }

  BlockInput Take(std::size_t n) override {
    // What stays is a partial line at most.
    return TakeFront(buffer_, n, pool_.Get(buffer_.size - n + read_size_));
  }

 private:
  // A regular file read to its size ends there, unless it grew meanwhile.
  int CheckEnd() {
    char extra;
    ssize_t n;
    do {
      n = ::read(fd_, &extra, 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno;
    if (n > 0) return kInputGrew;
    eof_ = true;
    return 0;
  }

  int fd_;
  BufferPool& pool_;
  std::size_t read_size_;
  std::size_t max_window_;
  std::optional<std::size_t> left_;  // a regular file's bytes not yet read
  std::function<void(std::size_t)> before_growing_;
  std::atomic<std::uint64_t>* bytes_read_;
  Buffer buffer_;
  bool eof_ = false;
};

}  // namespace

std::unique_ptr<Source> ReadDescriptor(int fd, BufferPool& pool, const ReadSettings& settings) {
  return std::make_unique<DescriptorSource>(fd, pool, settings);
}

}  // namespace addrconv::cli
