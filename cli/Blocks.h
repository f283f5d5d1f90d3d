// Converting blocks of whole lines, inline or on a pool of threads, with the
// results handed back in the order the blocks came in.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "addrconv/conversion.h"
#include "addrconv/converter.h"
#include "addrconv/encoding.h"
#include "addrconv/tables.h"

namespace addrconv::cli {

// Where a block's first byte that the encoding does not define sits.
struct Malformed {
  std::size_t line = 0;    // 0-based, counted within the block
  std::size_t column = 0;  // 1-based byte column within that line
  unsigned char byte = 0;
};

struct BlockResult {
  std::string output;
  std::string trace;  // only with a trace: each line's trace, one line per '\n'
  std::size_t lines = 0;
  std::optional<Malformed> malformed;
  // Whether the block is well formed in the other encoding (Big5 when
  // reading UTF-8 and the other way round), to suggest it in a warning.
  bool other_encoding_ok = true;
};

// Converts text line by line. A line ends after '\n'; "\r\n" and "\n" are
// terminators and are copied, never converted. A lone '\r' is part of its
// line. The last line may lack a terminator and then stays without one.
class BlockConverter {
 public:
  BlockConverter(const ConversionTables& tables, Encoding encoding, TConvertOptions options,
                 bool trace);

  bool ok() const { return converter_.ok(); }
  bool tracing() const { return trace_; }

  // Fills `result` for `block` (any number of whole lines). Thread-safe.
  void Convert(std::string_view block, BlockResult& result) const;

 private:
  const ConversionTables& tables_;
  Encoding encoding_;
  TConvertOptions options_;
  bool trace_;
  Converter converter_;
};

// Which input a block belongs to, passed through to the writer untouched.
struct BlockTag {
  std::size_t input = 0;
  bool last_of_input = false;
};

// Feeds blocks to `jobs` threads and hands each result to `write` in the
// order of Submit(), on the thread that calls Submit()/Drain(). At most
// 2 x jobs blocks are in flight, so memory stays bounded. With one job the
// block is converted inline and no thread is started.
class BlockPipeline {
 public:
  // Returns false to stop: the output failed and nothing more is wanted.
  using Writer = std::function<bool(const BlockResult&, const BlockTag&)>;

  BlockPipeline(const BlockConverter& converter, int jobs, Writer write);
  ~BlockPipeline();
  BlockPipeline(const BlockPipeline&) = delete;
  BlockPipeline& operator=(const BlockPipeline&) = delete;

  // Queues `block`; writes whatever results are ready, waiting for the
  // oldest one while too many are in flight. False once the writer stopped.
  bool Submit(std::string block, BlockTag tag);

  // Waits for and writes every block in flight.
  bool Drain();

  bool stopped() const { return stopped_; }

 private:
  struct Job {
    std::string input;
    BlockTag tag;
    BlockResult result;
    bool done = false;
  };

  void Work();
  // Writes finished jobs from the front; with `wait`, waits until the front
  // one is finished. Requires `lock` held.
  void WriteReady(std::unique_lock<std::mutex>& lock, bool wait);

  const BlockConverter& converter_;
  Writer write_;
  std::size_t max_in_flight_;
  bool stopped_ = false;

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable job_done_;
  std::deque<std::unique_ptr<Job>> in_flight_;  // in submission order
  std::deque<Job*> todo_;
  bool shutting_down_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace addrconv::cli
