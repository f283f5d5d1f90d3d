#include "Blocks.h"

#include <algorithm>
#include <cstring>

namespace addrconv::cli {
namespace {

// Collects one line's trace at the end of a buffer that holds the traces of
// the lines before it, which Clear() must leave alone.
class AppendingTrace final : public TraceSink {
 public:
  // The buffer's length at construction marks where this line's trace begins, so an instance must
  // be created after the previous line's trace is complete.
  explicit AppendingTrace(std::string& buffer) : buffer_(buffer), start_(buffer.size()) {}
  void Clear() override { buffer_.resize(start_); }
  void Append(std::string_view line) override {
    buffer_.append(line);
    buffer_.push_back('\n');
  }

 private:
  std::string& buffer_;
  std::size_t start_;
};

std::optional<Encoding> OtherEncoding(Encoding encoding) {
  switch (encoding) {
    case Encoding::kUtf8: return Encoding::kBig5;
    case Encoding::kBig5: return Encoding::kUtf8;
    default: return std::nullopt;
  }
}

}  // namespace

BlockConverter::BlockConverter(const ConversionTables& tables, Encoding encoding,
                               TConvertOptions options, bool trace)
    : tables_(tables),
      encoding_(encoding),
      options_(options),
      trace_(trace),
      converter_(tables, encoding, options) {}

void BlockConverter::Convert(std::string_view block, BlockResult& result) const {
  result = BlockResult{};
  // The built-in replacements never make a line longer.
  result.output.reserve(block.size());

  std::size_t pos = 0;
  while (pos < block.size()) {
    const void* found = std::memchr(block.data() + pos, '\n', block.size() - pos);
    const std::size_t newline =
        found ? static_cast<std::size_t>(static_cast<const char*>(found) - block.data())
              : block.size();
    std::size_t text_end = newline;
    // The text_end > pos test matters for an empty first line: with pos and text_end both 0,
    // text_end - 1 would index outside the block.
    if (found && text_end > pos && block[text_end - 1] == '\r') --text_end;
    const std::string_view text = block.substr(pos, text_end - pos);
    if (trace_) {
      AppendingTrace trace(result.trace);
      result.output += ConvertText(text, tables_.sources, tables_.replacements,
                                   tables_.non_conversion, options_, encoding_, &trace)
                           .text;
    } else {
      converter_.ConvertAppend(text, result.output);
    }
    const std::size_t next = found ? newline + 1 : block.size();
    // Copies the terminator unchanged. For "ab\r\ncd", text_end is 2 and next is 4, so "\r\n" is
    // copied; for "cd" the range is empty.
    result.output.append(block.substr(text_end, next - text_end));
    ++result.lines;
    pos = next;
  }

  // Terminators are ASCII and end every multi-byte sequence in both
  // encodings, so scanning the block finds what scanning each line would.
  if (const auto bad = FindMalformed(encoding_, block)) {
    const std::string_view before = block.substr(0, *bad);
    const std::size_t line_start = before.rfind('\n') + 1;  // npos + 1 == 0
    result.malformed = Malformed{static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')),
                                 *bad - line_start + 1, static_cast<unsigned char>(block[*bad])};
  }
  // With no counterpart encoding, other_encoding_ok keeps its default of true.
  if (const auto other = OtherEncoding(encoding_)) {
    result.other_encoding_ok = !FindMalformed(*other, block).has_value();
  }
}

BlockPipeline::BlockPipeline(const BlockConverter& converter, int jobs, Writer write)
    : converter_(converter),
      write_(std::move(write)),
      max_in_flight_(2 * static_cast<std::size_t>(std::max(jobs, 1))) {
  if (jobs > 1) {
    workers_.reserve(static_cast<std::size_t>(jobs));
    for (int i = 0; i < jobs; ++i) workers_.emplace_back([this] { Work(); });
  }
}

// Does not drain: jobs no worker has taken are dropped unwritten, so call Drain() first to keep
// them. Joining here keeps the queues and mutex alive until the last worker has left.
BlockPipeline::~BlockPipeline() {
  {
    std::lock_guard lock(mutex_);
    shutting_down_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

bool BlockPipeline::Submit(std::string block, BlockTag tag) {
  if (stopped_) return false;
  if (workers_.empty()) {
    BlockResult result;
    converter_.Convert(block, result);
    if (!write_(result, tag)) stopped_ = true;
    return !stopped_;
  }
  auto job = std::make_unique<Job>();
  job->input = std::move(block);
  job->tag = tag;
  std::unique_lock lock(mutex_);
  // The pointer stays valid while in_flight_ changes, because the job itself lives on the heap and
  // leaves that queue only once done.
  todo_.push_back(job.get());
  in_flight_.push_back(std::move(job));
  work_ready_.notify_one();
  WriteReady(lock, false);
  while (!stopped_ && in_flight_.size() >= max_in_flight_) WriteReady(lock, true);
  return !stopped_;
}

bool BlockPipeline::Drain() {
  std::unique_lock lock(mutex_);
  while (!stopped_ && !in_flight_.empty()) WriteReady(lock, true);
  return !stopped_;
}

void BlockPipeline::WriteReady(std::unique_lock<std::mutex>& lock, bool wait) {
  // Workers finish in any order, so a wake-up for a later job just rechecks the front one and
  // sleeps again.
  if (wait) job_done_.wait(lock, [this] { return in_flight_.empty() || in_flight_.front()->done; });
  while (!stopped_ && !in_flight_.empty() && in_flight_.front()->done) {
    std::unique_ptr<Job> job = std::move(in_flight_.front());
    in_flight_.pop_front();
    // Write without the lock, so that the workers go on meanwhile.
    lock.unlock();
    const bool go_on = write_(job->result, job->tag);
    // Frees the written result before taking the lock again, so workers don't wait on the
    // deallocation.
    job.reset();
    lock.lock();
    if (!go_on) {
      stopped_ = true;
      // Nothing more will be written: drop what has not been started.
      todo_.clear();
    }
  }
}

void BlockPipeline::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return shutting_down_ || !todo_.empty(); });
    if (shutting_down_) return;
    Job* job = todo_.front();
    todo_.pop_front();
    lock.unlock();
    converter_.Convert(job->input, job->result);
    // The input is no longer needed; free it now rather than when written.
    std::string().swap(job->input);
    lock.lock();
    // Set under the lock, so the thread that sees done also sees the complete result.
    job->done = true;
    job_done_.notify_one();
  }
}

}  // namespace addrconv::cli
