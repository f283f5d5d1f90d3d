// Cuts each input's bytes into blocks that end at record ends, for the
// pipeline. The format says where records end and where one may be cut; the
// framer decides the blocks and holds --max-line.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Pipeline.h"
#include "RecordFormat.h"
#include "Source.h"

namespace addrconv::cli {

// A block is at most kMaxBlock, unless a record that must be converted whole
// is longer; at least kMinBlock, so that many jobs do not make it tiny.
inline constexpr std::size_t kMaxBlock = 1u << 20;
inline constexpr std::size_t kMinBlock = 64u << 10;

// The block size for `jobs` workers sharing `budget` bytes in flight: room
// for about eight blocks each. Blocks are written in order, so a worker
// whose block is done waits for the slowest one before it; with a block or
// two each in flight (a table's costs three times its size) the workers
// stood idle.
inline std::size_t BlockSize(std::size_t budget, std::size_t jobs) {
  return std::clamp(budget / (8 * std::max<std::size_t>(jobs, 1)), kMinBlock, kMaxBlock);
}

class Framer {
 public:
  Framer(std::size_t block_size, std::size_t max_line)
      : block_size_(block_size), max_line_(max_line) {}

  // The most a source's window needs to hold: a record held whole is at
  // most max_line long, and a stretch with nowhere to cut at most a block
  // more.
  std::size_t MaxWindow() const;

  // Cuts an input into blocks that end at record ends and submits them. A
  // record longer than a block goes in pieces where the format allows,
  // whole otherwise. --max-line is held against every record that goes
  // whole, and against every stretch of a record with nowhere to cut that
  // is longer than a block, as the bytes arrive: the outcome is the same
  // whatever the block size and however the input comes. Returns 0 or what
  // Source::Fill() returned.
  int Feed(Source& source, RecordFormat& format, std::size_t index, Pipeline& pipeline) const;

  // Whether FeedRanges() may cut an input of this format: one whose every
  // line is a record and none of whose lines could be too long for a block.
  bool CanFeedRanges(const RecordFormat& format) const {
    return format.EveryLineIsARecord() && max_line_ >= kMaxBlock;
  }
  // For a regular file of `size` bytes from `start`: cuts blocks at the
  // last line end before each block's end, reading only near that end, and
  // leaves each block's bytes to the worker that converts it, so that the
  // file is read on every worker at once. Returns how many bytes it cut
  // into blocks: all `size`, or up to the start of a line too long to find
  // the end of this way, from where the caller goes on with Feed(). A file
  // that shrinks or grows meanwhile fails with a block that says so.
  // `planned`, when set, counts the bytes cut into blocks, for a progress
  // line.
  std::size_t FeedRanges(const std::shared_ptr<const SharedFile>& file, off_t start,
                         std::size_t size, std::size_t index, Pipeline& pipeline,
                         std::atomic<std::uint64_t>* planned = nullptr) const;

  // The same for a table (a format whose records may hold line breaks):
  // finds the record ends with a RecordEndScan on a quarter as many threads
  // as the pipeline has workers (one at least), and leaves each block's
  // bytes to its worker, so that no thread reads the whole file. Only for
  // an input no longer than max_line, which no record of it can pass, of a
  // format that can be read from a line start; returns false, with nothing
  // submitted, when it leaves the input to Feed(): then, or for a header
  // that it cannot find in the first kMaxBlock bytes, or one the format
  // refuses.
  bool FeedTableRanges(const std::shared_ptr<const SharedFile>& file, off_t start, std::size_t size,
                       RecordFormat& format, std::size_t index, Pipeline& pipeline,
                       std::atomic<std::uint64_t>* planned = nullptr) const;

 private:
  std::size_t block_size_;
  std::size_t max_line_;
};

}  // namespace addrconv::cli
