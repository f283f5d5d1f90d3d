// Finds where a table's records end in a regular file on several threads at
// once. Where a record ends depends on every quote before it, which would
// leave one thread reading the whole file while the others wait for its
// blocks; but right after a '\n' the reading stands in one of only two ways,
// at a record's start or inside a quoted field. So the file is cut into
// chunks that begin right after a '\n', each chunk is read both ways on any
// thread, and which way holds is settled in order, chunk by chunk, from the
// first one, which begins at a record's start.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RecordFormat.h"
#include "Source.h"

namespace addrconv::cli {

class RecordEndScan {
 public:
  struct ChunkEnds {
    // For each way the chunk may begin, at a record's start [0] or inside
    // a record [1]: just past its last record end (an offset in the
    // input, npos when none ends in it), and whether the chunk's end is
    // inside a record.
    std::size_t last_end[2] = {};
    bool inside_after[2] = {};
    int error = 0;  // 0, the errno of a failed read or of no memory, or kInputShrank
  };

  // Scans bytes [from, size) of the input that begins at `start` in `file`,
  // `from` being the start of a record past any byte-order mark, in chunks
  // of about `chunk` bytes, on up to `threads` threads; none when they
  // cannot start, and Next() then reads each chunk itself. `format` gives
  // the readers and must outlive the scan.
  RecordEndScan(std::shared_ptr<const SharedFile> file, off_t start, std::size_t from,
                std::size_t size, std::size_t chunk, const RecordFormat& format,
                std::size_t threads);
  // Stops the threads, whatever they were reading.
  ~RecordEndScan();
  RecordEndScan(const RecordEndScan&) = delete;
  RecordEndScan& operator=(const RecordEndScan&) = delete;

  // The next chunk's ends, in the order of the file, waiting for them;
  // nothing after the last chunk.
  std::optional<ChunkEnds> Next();

 private:
  struct Slot {
    bool done = false;
    ChunkEnds ends;
  };
  void Work();
  ChunkEnds Scan(std::size_t chunk, std::string& buffer) const;
  // Scan, or a chunk whose error is ENOMEM when memory ran out.
  ChunkEnds ScanOrFail(std::size_t chunk, std::string& buffer) const;
  // The first line start from `at` on: where a '\n' before `limit` ends
  // the byte before it, or the size.
  std::size_t LineStart(std::size_t at, std::size_t limit, std::string& buffer, int& error) const;

  std::shared_ptr<const SharedFile> file_;
  off_t start_;
  std::size_t from_;
  std::size_t size_;
  std::size_t chunk_;
  const RecordFormat& format_;
  std::size_t chunks_;

  std::mutex mutex_;
  std::condition_variable ready_;  // a chunk's ends were found
  std::condition_variable room_;   // a slot was freed, or the scan stops
  // Chunk k's ends wait in slot k % size until Next() takes them, so the
  // threads run at most that many chunks ahead of it.
  std::vector<Slot> slots_;
  std::size_t next_ = 0;   // the next chunk a thread takes
  std::size_t taken_ = 0;  // the next chunk Next() gives
  bool stop_ = false;
  std::string buffer_;  // for Next() when no thread runs
  std::vector<std::thread> threads_;
};

}  // namespace addrconv::cli
