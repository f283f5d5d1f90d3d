// What a format of the filter's input (lines, CSV, TSV) tells the rest:
// where records end in the raw bytes, where a record too long for a block
// may be cut, and how a block of records is converted. The framer, the
// pipeline and the writer know nothing else about a format.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "addrconv/conversion.h"

namespace addrconv::cli {

// Which block a worker converts.
struct BlockInfo {
  std::size_t input = 0;  // the input's index, for per-input state
  bool header = false;    // the input's header record
};

// Something a format has to say about a block.
struct Note {
  std::size_t line = 0;  // 1-based within the block
  std::string text;
  bool fails = false;  // the input counts as failed (exit status 1)
  std::string once;    // when set, only the input's first note of this kind is said
};

// Where a worker puts what a block gives.
class BlockSink {
 public:
  virtual ~BlockSink() = default;
  // The block's converted bytes, appended to.
  virtual std::string& out() = 0;
  // Where the conversion's trace goes, written as it is made and in input
  // order; null when no trace was asked for.
  virtual TraceSink* trace() = 0;
  // With a trace: one record's trace and output are complete, so that both
  // keep their order when standard output and standard error are the same.
  virtual void EndRecord() = 0;
  virtual void Say(Note note) = 0;
};

// Finds record ends in bytes fed in order from a line start, read apart
// from the bytes before it.
class LineStartEnds {
 public:
  virtual ~LineStartEnds() = default;
  // As RecordFormat::Feed.
  virtual std::size_t Feed(std::string_view bytes) = 0;
  // Right after a '\n': whether it stood inside a record (a quoted field's
  // line break) rather than ending one.
  virtual bool InsideRecord() const = 0;
};

class RecordFormat {
 public:
  virtual ~RecordFormat() = default;
  // Starts input number `input`, of which `start` holds the first bytes
  // (all of them when `at_end`): the length of its header record, 0 when it
  // has none, nothing while more bytes are needed. Sets `error` when the
  // input cannot be converted as asked (a usage error, exit status 2).
  virtual std::optional<std::size_t> Begin(std::size_t input, std::string_view start, bool at_end,
                                           std::string& error) = 0;
  // Fed the input's bytes in order from its first, in any chunks: the
  // offset within `bytes` just past the last record end in them, or npos
  // when none ends there.
  virtual std::size_t Feed(std::string_view bytes) = 0;
  // Whether every '\n' ends a record and nothing else does, so that record
  // ends can be found from anywhere in the input without reading it from
  // its start.
  virtual bool EveryLineIsARecord() const { return false; }
  // For a format whose records may hold line breaks: a reader of record
  // ends from a line start, or from the first record past the header and
  // any byte-order mark, which starts inside a record or at its start as
  // `inside_record` says. Both readers over the same bytes find where
  // records end without the bytes before them, and the one that starts as
  // the input stands at that line start is right. Null (the default) for a
  // format that cannot be read so.
  virtual std::unique_ptr<LineStartEnds> EndsFromLineStart(bool inside_record) const {
    (void)inside_record;
    return nullptr;
  }
  // Whether a record may ever be cut into pieces (PieceCut); when not, every
  // record is converted whole and --max-line bounds each of them.
  virtual bool CutsRecords() const = 0;
  // For the start of a record with no end in it, of which the first `from`
  // bytes were already asked about in vain: where it may be cut so that the
  // piece before converts on its own, a position in (0, record.size()], or
  // 0 when it cannot be cut there. Sets `last_place` to the last position
  // in (from, record.size()] where it could be cut, 0 when there is none:
  // the chosen cut may lie a little before it.
  virtual std::size_t PieceCut(std::string_view record, std::size_t from,
                               std::size_t& last_place) const = 0;
  // Converts `block`, whole records or a piece that PieceCut allowed.
  // Thread-safe.
  virtual void Convert(std::string_view block, const BlockInfo& info, BlockSink& sink) const = 0;
  // About how many bytes converting `input` bytes holds besides the input:
  // the output and whatever the conversion works in. The pipeline's budget
  // counts them.
  virtual std::size_t WorkingBytes(std::size_t input) const { return input; }
};

}  // namespace addrconv::cli
