// The filter's block pipeline: blocks of records go to a pool of worker
// threads and come out on one writer thread in the order they went in, with
// a budget of bytes in flight across all stages.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Changes.h"
#include "RecordFormat.h"
#include "Source.h"
#include "Utf16.h"
#include "addrconv/encoding.h"

namespace addrconv::cli {

enum class Stream : std::uint8_t { kOut, kErr };

// Where a block's first byte that the encoding does not define sits.
struct Malformed {
  std::size_t line = 0;    // 0-based, counted within the block
  std::size_t column = 0;  // 1-based byte column, within the block for its first line
  unsigned char byte = 0;
};

// How one input's bytes are read and converted: the same for every input,
// unless -e auto chose for each.
struct InputCoding {
  Encoding encoding = Encoding::kUtf8;    // of the bytes the converter sees
  Utf16Order utf16 = Utf16Order::kNone;   // set: the output goes back to UTF-16
  const RecordFormat* format = nullptr;   // null: the pipeline's own
  const ChangeFinder* changes = nullptr;  // for --stats and --changes
  bool detected = false;                  // chosen by -e auto
  bool bom = false;                       // a byte-order mark told
  bool ascii = false;                     // detected from bytes all ASCII
  bool undecided = false;                 // -e auto could not tell: not converted
};

enum class BlockKind : std::uint8_t {
  kRecords,  // whole records, converted by a worker
  kPiece,    // part of a record that continues in the next block
  kEnd,      // the end of an input, to report on it
  kMessage,  // a message to write in its place among the trace
  kFailure,  // the run cannot go on: `message` says why (about the next line)
};

struct Block {
  BlockKind kind = BlockKind::kRecords;
  std::size_t input = 0;
  BlockInput in;
  bool header = false;     // the input's header record
  std::string message;
  int status = 1;          // kFailure: the exit status
  bool about_line = true;  // kFailure: the message names the line
  InputCoding coding;      // set by Submit from BeginInput

  // Filled by the worker.
  std::string output;
  std::size_t newlines = 0;
  std::size_t tail = 0;  // bytes after the last '\n', the whole block if none
  std::optional<Malformed> malformed;
  bool other_encoding_ok = true;  // well formed in the other encoding too
  std::string failure;            // why it could not be converted
  int read_error = 0;             // why its input could not be read (see Source::Fill)
  std::vector<Note> notes;        // what the format had to say
  std::size_t malformed_bytes = 0;       // with --stats
  std::size_t runs = 0;                  // with --stats: the trace's runs
  std::vector<Change> changes;           // with --stats or --changes
  ChangeRows change_rows;                // with --changes
  std::vector<std::string> column_names; // a header's, with --stats

 private:
  friend class Pipeline;
  struct Chunk {
    Stream stream;
    std::string owned;
    std::string_view borrowed;  // when set, the worker waits until it is written
    std::string_view text() const { return borrowed.data() ? borrowed : owned; }
  };
  std::deque<Chunk> chunks_;
  std::size_t queued_ = 0;     // bytes in chunks_
  std::uint64_t pushed_ = 0;   // chunks ever queued
  std::uint64_t written_ = 0;  // chunks taken by the writer
  std::size_t cost_ = 0;       // its share of the budget
  std::size_t kept_ = 0;       // of that, what it is expected to keep once converted
  bool done_ = false;
};

// Runs on the writer thread, in submission order.
class BlockWriter {
 public:
  virtual ~BlockWriter() = default;
  // Writes bytes of a block to a stream; false stops the run.
  virtual bool Write(Stream stream, std::string_view bytes) = 0;
  // Called once a block's bytes are written: what the writer learns from
  // it and says about it. False stops the run.
  virtual bool Finish(const Block& block) = 0;
};

class Pipeline {
 public:
  struct Settings {
    int jobs = 1;
    std::size_t budget = 64u << 20;  // bytes in flight, input and output
    std::size_t chunk = 256u << 10;  // trace bytes a block may queue
    Encoding encoding = Encoding::kUtf8;
    bool trace = false;
    // Whether standard output and standard error are one file, so that a
    // record's trace and its output must alternate.
    bool interleave = false;
    bool stats = false;         // count changes and malformed bytes
    bool keep_changes = false;  // keep each change's text (--changes)
  };

  // Starts the writer and `jobs` workers; throws std::system_error when a
  // thread cannot be started.
  Pipeline(const RecordFormat& format, BlockWriter& writer, BufferPool& pool, Settings settings);
  ~Pipeline();  // stops, dropping what is not written yet
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // How input `input` is converted: called before its first block.
  void BeginInput(std::size_t input, const InputCoding& coding);
  // Queues a block, waiting while the budget is spent. False once the run
  // stopped.
  bool Submit(std::unique_ptr<Block> block);
  // Waits until `bytes` more would fit in the budget beside the blocks in
  // flight, or none is left in flight, or the run stopped: for a reader
  // about to hold that much of a long record.
  void WaitForRoom(std::size_t bytes);
  // Waits until every block is written, then stops the threads.
  void Finish();
  // Whether the writer stopped the run.
  bool stopped() const;
  // How many workers convert.
  std::size_t workers() const { return workers_.size(); }
  // Whether the writer itself ran out of memory (and so stopped the run).
  bool out_of_memory() const { return out_of_memory_; }

 private:
  class Sink;
  void Work();
  void WriteAll();
  void Convert(Block& block);
  // From a worker: queues a chunk of its block, waiting while the block has
  // too much queued, or until the writer took it when it is borrowed.
  void Push(Block& block, Stream stream, std::string owned, std::string_view borrowed);
  void Stop(std::unique_lock<std::mutex>& lock);
  void Shutdown();

  const RecordFormat& format_;
  BlockWriter& writer_;
  BufferPool& pool_;
  Settings settings_;

  mutable std::mutex mutex_;
  std::condition_variable work_ready_;    // for workers
  std::condition_variable write_ready_;   // for the writer
  std::condition_variable space_ready_;   // for Submit and Push
  std::deque<std::unique_ptr<Block>> in_flight_;  // in submission order
  std::deque<Block*> todo_;
  std::vector<InputCoding> codings_;  // by input
  std::size_t spent_ = 0;
  bool stopped_ = false;
  bool closing_ = false;
  bool out_of_memory_ = false;
  // The last input found not well formed in the other encoding: its later
  // blocks need not be checked for it.
  std::atomic<std::size_t> other_encoding_bad_{static_cast<std::size_t>(-1)};
  // Output buffers of written blocks, handed to the next blocks: a fresh
  // buffer of a megabyte per block would be mapped, faulted in page by page
  // and unmapped again. All are kept (up to the budget's worth), not one
  // per worker: blocks done behind a slow one wait to be written, so more
  // outputs are alive at times than there are workers, and each freed
  // beyond those kept came back as a fresh one. Keeping them adds nothing
  // to the peak: a new buffer is made only when none is spare.
  std::vector<std::string> spare_outputs_;
  std::size_t spare_bytes_ = 0;  // their capacity
  // The same for the rows of --changes, one per worker.
  std::vector<std::string> spare_rows_;
  std::vector<std::thread> workers_;
  std::thread writer_thread_;
};

}  // namespace addrconv::cli
