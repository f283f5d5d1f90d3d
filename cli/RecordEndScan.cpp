#include "RecordEndScan.h"

#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>
#include <utility>

#include "FileIo.h"

namespace addrconv::cli {
namespace {

// Read a piece at a time, small enough that both readers find it in the
// cache after the read.
constexpr std::size_t kPiece = 128u << 10;
// A line start is looked for in reads this long, which most lines end in.
constexpr std::size_t kLookForLine = 4u << 10;

// A short read of a range that the file held when it was opened.
int ReadFailure(ssize_t got) { return got < 0 ? static_cast<int>(-got) : kInputShrank; }

}  // namespace

RecordEndScan::RecordEndScan(std::shared_ptr<const SharedFile> file, off_t start, std::size_t from,
                             std::size_t size, std::size_t chunk, const RecordFormat& format,
                             std::size_t threads)
    : file_(std::move(file)),
      start_(start),
      from_(from),
      size_(size),
      chunk_(std::max<std::size_t>(chunk, 1)),
      format_(format),
      chunks_(size > from ? (size - from + chunk_ - 1) / chunk_ : 0),
      // Enough chunks found ahead that no thread waits for the next one to
      // be taken while the blocks before are submitted.
      slots_(4 * std::max<std::size_t>(threads, 1)) {
  threads = std::min(threads, chunks_);
  try {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  } catch (const std::exception&) {
    // Fewer threads, or none: Next() reads the chunks itself.
  }
}

RecordEndScan::~RecordEndScan() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  room_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

std::optional<RecordEndScan::ChunkEnds> RecordEndScan::Next() {
  if (taken_ >= chunks_) return std::nullopt;
  if (threads_.empty()) return ScanOrFail(taken_++, buffer_);
  std::unique_lock lock(mutex_);
  Slot& slot = slots_[taken_ % slots_.size()];
  ready_.wait(lock, [&] { return slot.done; });
  const ChunkEnds ends = slot.ends;
  slot.done = false;
  ++taken_;
  lock.unlock();
  // One slot freed: one thread can go on. Waking them all, on every
  // chunk, cost this thread more than the scan saves it.
  room_.notify_one();
  return ends;
}

void RecordEndScan::Work() {
  std::string buffer;
  for (;;) {
    std::size_t chunk;
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [&] { return stop_ || next_ >= chunks_ || next_ < taken_ + slots_.size(); });
      if (stop_ || next_ >= chunks_) return;
      chunk = next_++;
    }
    const ChunkEnds ends = ScanOrFail(chunk, buffer);
    {
      const std::lock_guard lock(mutex_);
      slots_[chunk % slots_.size()] = Slot{true, ends};
    }
    ready_.notify_one();  // only Next() waits for it
  }
}

RecordEndScan::ChunkEnds RecordEndScan::ScanOrFail(std::size_t chunk, std::string& buffer) const {
  try {
    return Scan(chunk, buffer);
  } catch (const std::bad_alloc&) {
    ChunkEnds ends;
    ends.error = ENOMEM;
    return ends;
  }
}

std::size_t RecordEndScan::LineStart(std::size_t at, std::size_t limit, std::string& buffer,
                                     int& error) const {
  // The byte before `at` may be the '\n' itself.
  for (std::size_t pos = at - 1; pos < limit;) {
    const std::size_t length = std::min(kLookForLine, limit - pos);
    buffer.resize(std::max(buffer.size(), length));
    const ssize_t got =
        ReadAt(file_->fd(), start_ + static_cast<off_t>(pos), length, buffer.data());
    if (got != static_cast<ssize_t>(length)) {
      error = ReadFailure(got);
      return size_;
    }
    if (const void* lf = std::memchr(buffer.data(), '\n', length)) {
      return pos + static_cast<std::size_t>(static_cast<const char*>(lf) - buffer.data()) + 1;
    }
    pos += length;
  }
  return size_;
}

RecordEndScan::ChunkEnds RecordEndScan::Scan(std::size_t chunk, std::string& buffer) const {
  ChunkEnds ends;
  // Chunk k runs from the first line start from its k-th stretch of
  // chunk_ bytes to the first from the next: the next chunk begins where
  // this one ends, both found by LineStart. A line that runs past the
  // whole stretch leaves a chunk empty.
  const std::size_t nominal_begin = from_ + chunk * chunk_;
  const std::size_t nominal_end = nominal_begin + chunk_;
  const bool last = nominal_end >= size_;
  // A line that ends past the stretch begins no line in it: the chunk is
  // empty, found without reading on to that line's end, which for each
  // chunk of a long line would read the rest of it again.
  std::size_t pos =
      chunk == 0 ? from_
                 : LineStart(nominal_begin, last ? size_ : nominal_end - 1, buffer, ends.error);
  const std::size_t end =
      last || pos == size_ ? size_ : LineStart(nominal_end, size_, buffer, ends.error);
  if (ends.error != 0) return ends;
  std::unique_ptr<LineStartEnds> readers[2] = {format_.EndsFromLineStart(false),
                                               format_.EndsFromLineStart(true)};
  buffer.resize(std::max(buffer.size(), kPiece));
  for (int way = 0; way < 2; ++way) ends.last_end[way] = std::string_view::npos;
  while (pos < end) {
    const std::size_t length = std::min(kPiece, end - pos);
    const ssize_t got =
        ReadAt(file_->fd(), start_ + static_cast<off_t>(pos), length, buffer.data());
    if (got != static_cast<ssize_t>(length)) {
      ends.error = ReadFailure(got);
      return ends;
    }
    for (int way = 0; way < 2; ++way) {
      const std::size_t last = readers[way]->Feed(std::string_view(buffer.data(), length));
      if (last != std::string_view::npos) ends.last_end[way] = pos + last;
    }
    pos += length;
  }
  for (int way = 0; way < 2; ++way) ends.inside_after[way] = readers[way]->InsideRecord();
  return ends;
}

}  // namespace addrconv::cli
