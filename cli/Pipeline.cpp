#include "Pipeline.h"

#include <algorithm>
#include <new>

namespace addrconv::cli {
namespace {

// A larger output (a long line's, or a table's with added columns) is given
// back rather than kept for the next block.
constexpr std::size_t kMaxSpareOutput = std::size_t{4} << 20;
// What --changes is expected to keep of a block, per byte of its input:
// about this when every line of short addresses changes. The charge is
// made right once the block is converted.
constexpr std::size_t kChangeRowsPerByte = 3;

// Keeps `buffer` among `spares` for a later block. A spare only saves
// work: where keeping one would take memory that is not there, it is freed.
bool KeepSpare(std::vector<std::string>& spares, std::string& buffer) {
  try {
    spares.push_back(std::move(buffer));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

std::optional<Encoding> OtherEncoding(Encoding encoding) {
  switch (encoding) {
    case Encoding::kUtf8: return Encoding::kBig5;
    case Encoding::kBig5: return Encoding::kUtf8;
    default: return std::nullopt;
  }
}

// Counts in runs short enough for byte counters, which the compiler turns
// into wide compares and adds.
std::size_t CountNewlines(std::string_view text) {
  std::size_t total = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t left = text.size();
  while (left > 0) {
    const std::size_t run = std::min<std::size_t>(left, 255 * 32);
    unsigned char counts[32] = {};
    for (std::size_t i = 0; i + 32 <= run; i += 32) {
      for (int k = 0; k < 32; ++k) counts[k] = static_cast<unsigned char>(counts[k] + (p[i + k] == '\n'));
    }
    for (int k = 0; k < 32; ++k) total += counts[k];
    for (std::size_t i = run - run % 32; i < run; ++i) total += p[i] == '\n';
    p += run;
    left -= run;
  }
  return total;
}

bool Converted(BlockKind kind) { return kind == BlockKind::kRecords || kind == BlockKind::kPiece; }

}  // namespace

// What a worker writes a block's output and trace into. The trace is
// queued to the writer in chunks as it is made, so that however long a
// line's trace, only a chunk of it is held; a piece of trace too large for
// a chunk is lent to the writer and waited for rather than copied.
class Pipeline::Sink final : public BlockSink, public TraceSink {
 public:
  Sink(Pipeline& pipeline, Block& block) : pipeline_(pipeline), block_(block) {}

  std::string& out() override { return block_.output; }
  TraceSink* trace() override { return pipeline_.settings_.trace ? this : nullptr; }
  void EndRecord() override {
    if (!pipeline_.settings_.interleave) return;
    FlushTrace();
    if (!block_.output.empty()) {
      if (keep_output_) written_ += block_.output;
      pipeline_.Push(block_, Stream::kOut, Encode(std::move(block_.output)), {});
      block_.output = std::string();
    }
  }

  // The output pushed so far and what is left, for finding the changes.
  void KeepOutput() { keep_output_ = true; }
  std::string_view output() {
    if (!written_.empty()) {
      written_ += block_.output;
      return written_;
    }
    return block_.output;
  }

  // Output in the input's own encoding: UTF-16 again for a UTF-16 input.
  std::string Encode(std::string utf8) const {
    if (block_.coding.utf16 == Utf16Order::kNone) return utf8;
    std::string units;
    Utf8ToUtf16(block_.coding.utf16, utf8, units);
    return units;
  }

  void Say(Note note) override { block_.notes.push_back(std::move(note)); }

  // Each line's trace is written as it is made and never taken back; the
  // conversion clears the sink only before the first line of a record.
  void Clear() override {}
  void Append(std::string_view line) override {
    Add(line);
    Add("\n");
  }
  void AppendReplacement(std::string_view source, std::string_view rest) override {
    Add(source);
    Add("->");
    Add(rest);
    Add("\n");
  }

  void FlushTrace() {
    if (trace_.empty()) return;
    pipeline_.Push(block_, Stream::kErr, std::move(trace_), {});
    trace_ = std::string();
  }

 private:
  void Add(std::string_view bytes) {
    const std::size_t chunk = pipeline_.settings_.chunk;
    if (bytes.size() >= chunk) {
      FlushTrace();
      pipeline_.Push(block_, Stream::kErr, {}, bytes);
      return;
    }
    trace_.append(bytes);
    if (trace_.size() >= chunk) FlushTrace();
  }

  Pipeline& pipeline_;
  Block& block_;
  std::string trace_;
  bool keep_output_ = false;
  std::string written_;  // output already pushed, when kept
};

Pipeline::Pipeline(const RecordFormat& format, BlockWriter& writer, BufferPool& pool,
                   Settings settings)
    : format_(format), writer_(writer), pool_(pool), settings_(settings) {
  try {
    writer_thread_ = std::thread([this] { WriteAll(); });
    workers_.reserve(static_cast<std::size_t>(std::max(settings_.jobs, 1)));
    for (int i = 0; i < std::max(settings_.jobs, 1); ++i) workers_.emplace_back([this] { Work(); });
  } catch (...) {
    Shutdown();
    throw;
  }
}

Pipeline::~Pipeline() { Shutdown(); }

void Pipeline::Shutdown() {
  {
    std::unique_lock lock(mutex_);
    Stop(lock);
    closing_ = true;
  }
  work_ready_.notify_all();
  write_ready_.notify_all();
  space_ready_.notify_all();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
  if (writer_thread_.joinable()) writer_thread_.join();
}

void Pipeline::Finish() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  work_ready_.notify_all();
  write_ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  writer_thread_.join();
}

bool Pipeline::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

void Pipeline::BeginInput(std::size_t input, const InputCoding& coding) {
  std::lock_guard lock(mutex_);
  if (codings_.size() <= input) codings_.resize(input + 1);
  codings_[input] = coding;
}

bool Pipeline::Submit(std::unique_ptr<Block> block) {
  // A block holds its input and what converting it works in.
  const std::size_t kept = settings_.keep_changes ? kChangeRowsPerByte * block->in.size() : 0;
  const std::size_t cost = std::max(block->in.size(), block->in.buffer.capacity()) +
                           format_.WorkingBytes(block->in.size()) + block->message.size() + kept +
                           64;
  std::unique_lock lock(mutex_);
  // One block larger than the budget goes alone.
  space_ready_.wait(lock, [&] {
    return stopped_ || spent_ == 0 || spent_ + cost <= settings_.budget;
  });
  if (stopped_) {
    lock.unlock();
    block->in.Release(pool_);
    return false;
  }
  spent_ += cost;
  block->cost_ = cost;
  block->kept_ = kept;
  if (block->input < codings_.size()) block->coding = codings_[block->input];
  const bool to_convert = Converted(block->kind);
  if (to_convert) {
    todo_.push_back(block.get());
  } else {
    block->done_ = true;
  }
  in_flight_.push_back(std::move(block));
  const bool first = in_flight_.size() == 1;  // the writer waits for the first only
  // Woken once the lock is free, a thread does not wake only to wait for it.
  lock.unlock();
  if (to_convert) work_ready_.notify_one();
  if (first) write_ready_.notify_one();
  return true;
}

void Pipeline::WaitForRoom(std::size_t bytes) {
  std::unique_lock lock(mutex_);
  space_ready_.wait(lock,
                    [&] { return stopped_ || spent_ == 0 || spent_ + bytes <= settings_.budget; });
}

void Pipeline::Stop(std::unique_lock<std::mutex>&) {
  if (stopped_) return;
  stopped_ = true;
  // Nothing more will be written: what no worker started is dropped.
  for (Block* block : todo_) {
    block->in.Release(pool_);
    block->done_ = true;
  }
  todo_.clear();
  work_ready_.notify_all();
  write_ready_.notify_all();
  space_ready_.notify_all();
}

void Pipeline::Push(Block& block, Stream stream, std::string owned, std::string_view borrowed) {
  std::unique_lock lock(mutex_);
  if (stopped_) return;
  const std::size_t size = borrowed.data() != nullptr ? borrowed.size() : owned.size();
  block.chunks_.push_back(Block::Chunk{stream, std::move(owned), borrowed});
  block.queued_ += size;
  const std::uint64_t mine = ++block.pushed_;
  write_ready_.notify_one();
  space_ready_.wait(lock, [&] {
    return stopped_ || (borrowed.data() != nullptr ? block.written_ >= mine
                                                   : block.queued_ <= settings_.chunk);
  });
}

void Pipeline::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return closing_ || !todo_.empty(); });
    if (todo_.empty()) return;
    Block* block = todo_.front();
    todo_.pop_front();
    if (!spare_outputs_.empty()) {
      block->output = std::move(spare_outputs_.back());
      spare_outputs_.pop_back();
      spare_bytes_ -= block->output.capacity();
      block->output.clear();
    }
    if (!spare_rows_.empty()) {
      block->change_rows.text = std::move(spare_rows_.back());
      spare_rows_.pop_back();
    }
    // What blocks keep once converted (the text of their changes) is
    // charged to the budget too: while more than it is spent, only the
    // first block in flight, which the writer waits for, is converted.
    space_ready_.wait(lock, [&] {
      return stopped_ || spent_ <= settings_.budget || in_flight_.front().get() == block;
    });
    lock.unlock();
    const bool end_check = block->in.range && block->in.range->end_check;
    try {
      if (block->in.range) block->read_error = block->in.Load(pool_);
    } catch (const std::bad_alloc&) {
      block->failure = "out of memory";
    }
    if (block->read_error == 0 && block->failure.empty() && !end_check) Convert(*block);
    block->in.Release(pool_);
    const std::size_t kept =
        block->change_rows.text.capacity() + block->changes.capacity() * sizeof(Change);
    lock.lock();
    block->cost_ = block->cost_ - block->kept_ + kept;
    spent_ = spent_ - block->kept_ + kept;
    const bool freed = kept < block->kept_;
    block->done_ = true;
    // The writer waits for the first block in flight only: woken for any
    // other, it would find nothing to write and sleep again, and with many
    // workers most blocks end behind the first.
    const bool first = in_flight_.front().get() == block;
    if (first || freed) {
      lock.unlock();
      if (first) write_ready_.notify_one();
      if (freed) space_ready_.notify_all();
      lock.lock();
    }
  }
}

void Pipeline::Convert(Block& block) {
  const std::string_view text = block.in.text;
  const RecordFormat& format = block.coding.format != nullptr ? *block.coding.format : format_;
  const Encoding encoding = block.coding.encoding;
  const bool find_changes =
      (settings_.stats || settings_.keep_changes) && block.coding.changes != nullptr;
  try {
    Sink sink(*this, block);
    if (find_changes) sink.KeepOutput();
    block.output.reserve(text.size());
    const BlockInfo info{block.input, block.header};
    format.Convert(text, info, sink);
    sink.FlushTrace();
    if (find_changes) {
      block.change_rows.encoding = encoding;
      block.coding.changes->Find(
          text, sink.output(), info, settings_.keep_changes ? &block.change_rows : nullptr,
          block.changes, block.column_names, settings_.stats ? &block.runs : nullptr);
    }
    if (block.coding.utf16 != Utf16Order::kNone) block.output = sink.Encode(std::move(block.output));

    block.newlines = CountNewlines(text);
    block.tail = text.size() - (text.rfind('\n') + 1);  // npos + 1 == 0
    // Terminators are ASCII and end every multi-byte sequence in both
    // encodings, and pieces are cut after a character of its own, so
    // scanning the block finds what scanning each line would.
    if (const auto bad = FindMalformed(encoding, text)) {
      const std::string_view before = text.substr(0, *bad);
      const std::size_t line_start = before.rfind('\n') + 1;
      block.malformed = Malformed{
          static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')),
          *bad - line_start + 1, static_cast<unsigned char>(text[*bad])};
      if (settings_.stats) {
        // A malformed byte is a character of its own: the next begins after it.
        for (std::size_t from = *bad + 1;; ++block.malformed_bytes) {
          const auto next = FindMalformed(encoding, text.substr(from));
          if (!next) break;
          from += *next + 1;
        }
        ++block.malformed_bytes;
      }
    }
    if (block.coding.utf16 != Utf16Order::kNone) {
      block.other_encoding_ok = false;  // decoded from UTF-16: nothing else to suggest
    } else if (other_encoding_bad_.load(std::memory_order_relaxed) == block.input) {
      block.other_encoding_ok = false;
    } else if (const auto other = OtherEncoding(encoding)) {
      block.other_encoding_ok = !FindMalformed(*other, text).has_value();
      if (!block.other_encoding_ok) other_encoding_bad_.store(block.input, std::memory_order_relaxed);
    }
  } catch (const std::bad_alloc&) {
    std::string().swap(block.output);
    block.failure = "out of memory";
  }
}

void Pipeline::WriteAll() {
  std::unique_lock lock(mutex_);
  for (;;) {
    write_ready_.wait(lock, [this] {
      return (!in_flight_.empty() &&
              (!in_flight_.front()->chunks_.empty() || in_flight_.front()->done_)) ||
             (closing_ && in_flight_.empty());
    });
    if (in_flight_.empty()) return;
    Block& block = *in_flight_.front();
    if (!block.chunks_.empty()) {
      // Workers only append to the deque, which leaves this element where
      // it is while the lock is released.
      const Block::Chunk& chunk = block.chunks_.front();
      const bool skip = stopped_;
      lock.unlock();
      const bool ok = skip || writer_.Write(chunk.stream, chunk.text());
      lock.lock();
      block.queued_ -= chunk.text().size();
      block.chunks_.pop_front();
      ++block.written_;
      if (!ok) Stop(lock);
      space_ready_.notify_all();
      continue;
    }
    std::unique_ptr<Block> done = std::move(in_flight_.front());
    in_flight_.pop_front();
    const bool skip = stopped_;
    lock.unlock();
    bool ok = true;
    if (!skip) {
      try {
        if (done->failure.empty() && !done->output.empty()) {
          ok = writer_.Write(Stream::kOut, done->output);
        }
        if (ok) ok = writer_.Finish(*done);
      } catch (const std::bad_alloc&) {
        out_of_memory_ = true;  // read once the writer is joined
        ok = false;
      }
    }
    const std::size_t cost = done->cost_;
    std::string output = std::move(done->output);
    std::string rows = std::move(done->change_rows.text);
    done.reset();
    rows.clear();
    lock.lock();
    // As for outputs, a large one (a long record's) is given back: every
    // block that took it would be charged for all of it.
    if (rows.capacity() > 0 && rows.capacity() <= kMaxSpareOutput &&
        spare_rows_.size() < workers_.size()) {
      KeepSpare(spare_rows_, rows);
    }
    const std::size_t capacity = output.capacity();
    if (capacity <= kMaxSpareOutput && spare_bytes_ + capacity <= settings_.budget &&
        KeepSpare(spare_outputs_, output)) {
      spare_bytes_ += capacity;
    }
    spent_ -= cost;
    if (!ok) Stop(lock);
    lock.unlock();
    space_ready_.notify_all();
    lock.lock();
  }
}

}  // namespace addrconv::cli
