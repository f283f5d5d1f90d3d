// Where the filter's input bytes come from: a regular file mapped into
// memory, read by whoever converts it, or a descriptor (pipe, terminal,
// device) read as its bytes come, into reused buffers that are never
// zero-filled before read(2) overwrites them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace addrconv::cli {

// Bytes on the heap, left uninitialised when allocated.
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(std::size_t capacity)
      : data_(new char[capacity]), capacity_(capacity) {}  // no value-initialisation
  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  std::size_t capacity() const { return capacity_; }
  std::size_t size = 0;  // bytes in use from the start

 private:
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
};

// A few buffers of one standard size, handed out again after use, so that a
// long input does not allocate (and fault in) fresh memory for each block.
// Thread-safe.
class BufferPool {
 public:
  explicit BufferPool(std::size_t standard) : standard_(standard) {}
  // A buffer of at least max(min_capacity, the standard size), size 0.
  Buffer Get(std::size_t min_capacity = 0);
  // Keeps a standard buffer for later; frees a larger one.
  void Put(Buffer buffer);

 private:
  static constexpr std::size_t kMaxKept = 64;
  std::size_t standard_;
  std::mutex mutex_;
  std::vector<Buffer> free_;
};

// The bytes of a block and what keeps them alive until it is converted.
struct BlockInput {
  std::string_view text;
  Buffer buffer;                     // read from a descriptor
  std::shared_ptr<const void> keep;  // a mapping
  // Once converted: frees the bytes, gives a buffer back to `pool` and
  // tells the kernel that a mapped range will not be needed again, so that
  // resident memory stays near the blocks in flight.
  void Release(BufferPool& pool);
};

// One input as a window of bytes that grows at its end (Fill) and is handed
// on from its front (Take).
class Source {
 public:
  virtual ~Source() = default;
  // The bytes read but not yet taken.
  virtual std::string_view window() const = 0;
  // Whether the window holds the whole rest of the input.
  virtual bool at_end() const = 0;
  // Whether Fill() would return at once: bytes or the end of input wait.
  virtual bool MoreWaiting() const = 0;
  // Reads more (waiting for it), growing the window's storage when it is
  // full. Returns 0 or the errno of a failed read.
  virtual int Fill() = 0;
  // Hands the window's first `n` bytes on.
  virtual BlockInput Take(std::size_t n) = 0;
};

// Maps a regular file of `size` bytes from `fd`, to be read from the
// descriptor's offset on, as read(2) would, and leaves the offset at the
// end, as reading would; null when it cannot be mapped (then read it as a
// descriptor). The descriptor may be closed after.
// Should the file shrink while it is read, reading the lost pages raises
// SIGBUS: the process then writes `message` to standard error and exits
// with status 1, leaving -o's file untouched, rather than crashing.
std::unique_ptr<Source> MapFile(int fd, std::size_t size, std::string_view message);

// Reads `fd` in reads of about `read_size` bytes into buffers from `pool`.
std::unique_ptr<Source> ReadDescriptor(int fd, BufferPool& pool, std::size_t read_size);

}  // namespace addrconv::cli
