// Where the filter's input bytes come from: a descriptor (regular file,
// pipe, terminal, device) read as its bytes come, into reused buffers that
// are never zero-filled before read(2) overwrites them. A regular file is
// read to the size it had when it was opened, and a file that changes size
// meanwhile fails the input instead of giving bytes it never held.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace addrconv::cli {

// Bytes on the heap, left uninitialised when allocated.
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(std::size_t capacity);
  ~Buffer();
  Buffer(Buffer&& other) noexcept;
  Buffer& operator=(Buffer&& other) noexcept;
  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t capacity() const { return capacity_; }
  // Grows the storage to `capacity`, keeping the bytes in use. A large
  // buffer grows by remapping its pages rather than by copying them, so a
  // long line never needs its old and new storage at once.
  void Grow(std::size_t capacity);
  std::size_t size = 0;  // bytes in use from the start

 private:
  char* data_ = nullptr;
  std::size_t capacity_ = 0;
};

// A few buffers of one standard size, handed out again after use, so that a
// long input does not allocate (and fault in) fresh memory for each block.
// Thread-safe.
class BufferPool {
 public:
  // Room for every buffer kept is made here: Put, called where a thread
  // gives a block up, never allocates.
  explicit BufferPool(std::size_t standard) : standard_(standard) { free_.reserve(kMaxKept); }
  // A buffer of at least max(min_capacity, the standard size), size 0.
  Buffer Get(std::size_t min_capacity = 0);
  // Keeps a standard buffer for later; frees a larger one.
  void Put(Buffer buffer);
  std::size_t standard() const { return standard_; }

 private:
  static constexpr std::size_t kMaxKept = 64;
  std::size_t standard_;
  std::mutex mutex_;
  std::vector<Buffer> free_;
};

// Fill()'s answers besides 0 and an errno: a regular file that changed size
// while it was read.
constexpr int kInputShrank = -1;
constexpr int kInputGrew = -2;
// A UTF-16 input that stops being valid UTF-16 (Source::ErrorText says where).
constexpr int kInputBadUtf16 = -3;
// What went wrong, for a message: strerror, or what happened to the file.
std::string ReadErrorText(int error);

// A regular file's descriptor shared by the blocks read from it, closed
// when the last of them is done.
class SharedFile {
 public:
  explicit SharedFile(int fd) : fd_(fd) {}
  ~SharedFile();
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Bytes of a regular file that the worker converting a block reads itself.
struct FileRange {
  std::shared_ptr<const SharedFile> file;
  off_t offset = 0;
  std::size_t length = 0;
  // Set on a range of length 0 where the file ended when it was planned,
  // queued after all its blocks: Load then asks only whether the file
  // still ends there, once every block before it has been taken.
  bool end_check = false;
};

// The bytes of a block and what keeps them alive until it is converted.
struct BlockInput {
  std::string_view text;
  Buffer buffer;
  std::optional<FileRange> range;  // set: `text` is read from it by Load()
  // The block's size in bytes, read or still to read.
  std::size_t size() const { return range ? range->length : text.size(); }
  // Reads `range` into a buffer from `pool`. Returns 0, an errno, or
  // kInputShrank when the file no longer holds the whole range (for an
  // end check, kInputGrew when the file holds more).
  int Load(BufferPool& pool);
  // Once converted: gives the buffer back to `pool`.
  void Release(BufferPool& pool);
};

// Hands on the first `n` bytes of `buffer` as a block; the bytes after them
// move to `next`, which takes the buffer's place.
BlockInput TakeFront(Buffer& buffer, std::size_t n, Buffer next);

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
  // full. Returns 0, the errno of a failed read, kInputShrank or kInputGrew.
  virtual int Fill() = 0;
  // Hands the window's first `n` bytes on.
  virtual BlockInput Take(std::size_t n) = 0;
  // Once at_end(): why the input ended early, as for Fill(), or 0 when it
  // ended at its end. A source that decodes its bytes ends where they stop
  // being valid, so that what came before converts the same wherever the
  // blocks were cut.
  virtual int failure() const { return 0; }
  // The message for what Fill() or failure() returned.
  virtual std::string ErrorText(int error) const { return ReadErrorText(error); }
};

struct ReadSettings {
  std::size_t read_size = 1u << 20;  // about how much one read(2) asks for
  // The window never grows past about this (a Fill that finds it full fails
  // with ENOBUFS).
  std::size_t max_window = std::size_t{1} << 30;
  // A regular file's size as it was opened, from the descriptor's offset:
  // reading stops there, and a file that turns out shorter or longer fails
  // with kInputShrank or kInputGrew.
  std::optional<std::size_t> expected_size;
  // Called with the window's new capacity before it grows past a standard
  // buffer, so that a long record can wait for room in a memory budget.
  std::function<void(std::size_t)> before_growing;
  // When set, every byte read is added to it, for the progress line.
  std::atomic<std::uint64_t>* bytes_read = nullptr;
};

// Reads `fd` from its offset on into buffers from `pool`.
std::unique_ptr<Source> ReadDescriptor(int fd, BufferPool& pool, const ReadSettings& settings);

}  // namespace addrconv::cli
