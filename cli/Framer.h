// Formats of the filter's input: where records end in the raw bytes, where
// a record too long for a block may be cut, and how a block of records is
// converted. The pipeline knows nothing else about a format.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "addrconv/conversion.h"
#include "addrconv/converter.h"

namespace addrconv::cli {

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
};

class RecordFormat {
 public:
  virtual ~RecordFormat() = default;
  // Fed the input's bytes in order, in any chunks: the offset within
  // `bytes` just past the last record end in them, or npos when none ends
  // there. Starts afresh for each input with Reset().
  virtual std::size_t Feed(std::string_view bytes) = 0;
  virtual void Reset() = 0;
  // For the start of a record with no end in it, of which the first `from`
  // bytes were already asked about in vain: where it may be cut so that the
  // piece before converts on its own, a position in (0, record.size()], or
  // 0 when the record must be converted whole.
  virtual std::size_t PieceCut(std::string_view record, std::size_t from) const = 0;
  // Converts `block`, whole records or a piece that PieceCut allowed.
  // Thread-safe.
  virtual void Convert(std::string_view block, BlockSink& sink) const = 0;
};

// One address per line. A line ends after '\n'; its terminator ("\n" or
// "\r\n") is copied, never converted. A line too long for a block is cut
// where the converter says its pieces convert on their own (never with a
// trace, which shows the whole rest of the line in each of its lines).
class LineFormat final : public RecordFormat {
 public:
  LineFormat(const Converter& converter, bool trace) : converter_(converter), trace_(trace) {}
  std::size_t Feed(std::string_view bytes) override;
  void Reset() override {}
  std::size_t PieceCut(std::string_view record, std::size_t from) const override;
  void Convert(std::string_view block, BlockSink& sink) const override;

 private:
  const Converter& converter_;
  bool trace_;
};

}  // namespace addrconv::cli
