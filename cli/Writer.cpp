/*
 * Writes converted bytes to the output, and turns the blocks' findings into messages, rows of
 * changes, statistics and an exit status. Report() comes before the blocks, Finish() takes each
 * input's blocks in their order, and Close() comes last. Finish() must follow that order because
 * blocks number lines from their own start: the running line count and the length of the
 * unfinished line turn these into positions in the input. Failure flags set along the way decide
 * in Close() whether files are replaced or left as they were. A false result from Write() or
 * Finish() means that the run should stop.
 */
#include "Writer.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "Changes.h"
#include "Detect.h"
#include "FileIo.h"
#include "Options.h"
#include "Source.h"
#include "TableFormat.h"
#include "addrconv/records.h"

namespace addrconv::cli {
namespace {

std::string_view EncodingLabel(Encoding encoding) {
  return encoding == Encoding::kBig5 ? "Big5" : "UTF-8";
}

// The rows of --changes go to their file whenever this much is gathered:
// with the input's name before each, a block's rows can be many times the
// block.
constexpr std::size_t kChangesWrite = std::size_t{1} << 20;

// A descriptor without an id matches nothing, so two failed lookups do not pass for one file.
bool SameFile(int a, int b) {
  const std::optional<FileId> ia = DescriptorFileId(a);
  return ia && ia == DescriptorFileId(b);
}

}  // namespace

// The later initialisers read the member output_, because the parameter has been moved from by
// then.
Writer::Writer(OutputFile output, int err, Encoding encoding, std::vector<std::string> input_names)
    : output_(std::move(output)),
      err_(err),
      encoding_(encoding),
      written_through_(!output_.replaces_file()),
      interleave_(output_.fd() >= 0 && SameFile(output_.fd(), err)) {
  for (std::string& name : input_names) {
    InputState input;
    input.name = std::move(name);
    inputs_.push_back(std::move(input));
  }
}

// A changes file of this writer's own gets its heading row here. A shared one may hold other runs'
// rows already, so only its present length is kept, for Close() to cut back to if this run's
// output is dropped.
void Writer::Report(Reporting reporting) {
  reporting_.stats = std::move(reporting.stats);
  reporting_.literal = reporting.literal;
  reporting_.files = std::move(reporting.files);
  reporting_.progress = reporting.progress;
  reporting_.shared_changes = reporting.shared_changes;
  reporting_.shared_stats = reporting.shared_stats;
  if (reporting.changes) {
    reporting_.changes.emplace(std::move(*reporting.changes));
    reporting_.changes->Write(kChangesHeader);
  } else if (reporting_.shared_changes != nullptr) {
    shared_changes_from_ = reporting_.shared_changes->written();
  }
}

// Needs first_malformed to be set. A detected encoding that proves wrong is worded as a failure,
// matching the failed status Finish() sets; with a given encoding it is only a warning that the
// bytes were copied.
std::string Writer::MalformedWarning(const InputState& input, Encoding encoding) {
  const Malformed& bad = *input.first_malformed;
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02X", bad.byte);
  if (input.coding.detected) {
    // -e auto chose from the first bytes, and a later line says otherwise:
    // the input fails rather than pass half converted as done.
    const std::string chosen = EncodingName(input.coding.encoding, input.coding.utf16, false);
    std::string message = input.name + ":" + std::to_string(bad.line) + ": -e auto chose " +
                          chosen + " from " +
                          (input.coding.bom ? std::string("its byte-order mark")
                                            : input.coding.ascii
                                                  ? std::string("its first bytes, all ASCII")
                                                  : std::string("its first bytes")) +
                          ", but this line is not " + chosen + " (byte " + byte + " at column " +
                          std::to_string(bad.column) + ")";
    // True only if every block of records finished so far was valid in the other encoding, so the
    // advice holds for the whole input and not just this line.
    if (input.other_encoding_ok) {
      message += encoding == Encoding::kUtf8 ? "; the input is valid Big5: give -e big5"
                                             : "; the input is valid UTF-8: give -e utf-8";
    } else {
      message += "; give the encoding with -e";
    }
    return message;
  }
  std::string message = input.name + ":" + std::to_string(bad.line) + ": invalid " +
                        std::string(EncodingLabel(encoding)) + " (byte " + byte + " at column " +
                        std::to_string(bad.column) + "); such bytes are copied unconverted";
  if (input.other_encoding_ok) {
    message += encoding == Encoding::kUtf8 ? "; the input is valid Big5, try --encoding=big5"
                                           : "; the input is valid UTF-8, try --encoding=utf-8";
  }
  return message;
}

bool Writer::Write(Stream stream, std::string_view bytes) {
  if (stream == Stream::kOut) {
    if (output_.Write(bytes)) return true;
    if (output_.error() == EPIPE) {
      pipe_closed_ = true;  // the reader has all it wanted: end quietly
    } else {
      Say(output_.ErrorMessage());
      output_failed_ = true;
    }
    return false;
  }
  return ToErr(bytes);
}

// The first block to arrive settles the input's encoding for all later messages. The rest is
// gathered only when statistics were asked for.
void Writer::Learn(InputState& input, const Block& block) {
  if (!input.seen) {
    input.seen = true;
    input.coding = block.coding;
  }
  if (reporting_.stats.empty()) return;
  InputStats& stats = input.stats;
  stats.malformed_bytes += block.malformed_bytes;
  stats.runs += block.runs;
  if (!block.column_names.empty()) {
    // In UTF-8, as -n lists them: standard error is read as UTF-8.
    std::vector<std::string> shown = ShownNames(block.coding.encoding, block.column_names);
    // ShownNames gives nothing for UTF-8, whose names can be shown as they are.
    if (shown.empty()) shown = block.column_names;
    for (std::string& name : shown) stats.column_names.push_back(std::move(name));
  }
}

// Counts a change and gathers its row in memory; FlushChanges does the writing. Column 0 stands
// for a whole line, which enters the total but no column's count.
bool Writer::Changed(InputState& input, std::size_t line, std::size_t column,
                     std::string_view before, std::string_view after, std::size_t count) {
  input.stats.changed += count;
  if (column > 0) input.stats.columns[column] += count;
  if (ChangesFile() == nullptr) return true;
  changes_rows_ += EscapeTsv(input.name);
  changes_rows_ += '\t';
  changes_rows_ += std::to_string(line);
  AppendChangeFields(changes_rows_, column, before, after, input.coding.encoding);
  return true;
}

bool Writer::FlushChanges() {
  if (changes_rows_.empty()) return true;
  OutputFile& changes = *ChangesFile();
  const bool ok = changes.Write(changes_rows_);
  // Cleared even after a failed write, so the same rows are never written twice.
  changes_rows_.clear();
  if (ok) return true;
  Say(changes.ErrorMessage());
  output_failed_ = true;
  return false;
}

// Reports a line that was spread over several blocks as one change, once its end is known. Nothing
// is reported if none of its parts changed.
bool Writer::CloseLine(InputState& input) {
  InputState::OpenLine& open = input.open_line;
  if (!open.open) return true;
  open.open = false;
  const bool ok = !open.changed || Changed(input, open.line, 0, WithoutTerminator(open.before),
                                           WithoutTerminator(open.after));
  // Swapping with an empty string gives the memory back, which clear() need not do; such a line
  // can be very long.
  std::string().swap(open.before);
  std::string().swap(open.after);
  return ok;
}

// Merges two lists the block carries, ready-made rows and single changes, back into the order of
// the input. It must run before Finish() advances the line count and tail, since it reads both as
// they stood at the block's start.
bool Writer::TakeChanges(InputState& input, const Block& block) {
  if (reporting_.stats.empty() && ChangesFile() == nullptr) return true;
  // Whether the block's first line began in an earlier block.
  const bool continues = input.tail > 0;
  const std::string_view rows = block.change_rows.text;
  std::size_t rows_taken = 0;
  // Takes the rows from where the last call stopped up to `end`: with ends 40 and then 90 it takes
  // bytes 0 to 40, then 40 to 90.
  const auto take_rows = [&](std::size_t end) {
    const std::size_t from = std::exchange(rows_taken, end);
    return TakeRows(input, rows.substr(from, end - from));
  };
  for (const Change& change : block.changes) {
    if (!take_rows(change.rows_before)) return false;
    const std::size_t line = input.lines + change.line + 1;
    if (change.column > 0) {
      if (!Changed(input, line, change.column, change.before, change.after, change.count)) {
        return false;
      }
      continue;
    }
    const bool ends_here = change.line < block.newlines;
    InputState::OpenLine& open = input.open_line;
    // Another part of the line held open: it is joined to the earlier parts, and one changed part
    // marks the whole line as changed.
    if (change.line == 0 && continues && open.open) {
      open.changed = open.changed || change.changed;
      open.before += change.before;
      open.after += change.after;
      if (ends_here && !CloseLine(input)) return false;
      continue;
    }
    // A byte-order mark is the file's, not a part of its first line. In
    // Big5 its bytes are characters (嚜, then the lead byte of another).
    const bool first = change.line == 0 && input.lines == 0 && !continues &&
                       input.coding.encoding == Encoding::kUtf8;
    const std::string_view before =
        std::string_view(change.before).substr(first ? records::BomLength(change.before) : 0);
    const std::string_view after =
        std::string_view(change.after).substr(first ? records::BomLength(change.after) : 0);
    if (ends_here) {
      if (change.changed && !Changed(input, line, 0, WithoutTerminator(before),
                                     WithoutTerminator(after), change.count)) {
        return false;
      }
      continue;
    }
    // Kept even when this part did not change, since a later part may, and the row then needs the
    // line from its start.
    open.open = true;
    open.line = line;
    open.changed = change.changed;
    open.before = before;
    open.after = after;
  }
  // Rows after the last single change are still due. Flushing here leaves nothing gathered from
  // one block to the next.
  return take_rows(rows.size()) && FlushChanges();
}

// Rewrites ready-made rows for the whole input: the input's name goes in front and the block's
// line number becomes the input's. After 10 finished lines, a row starting with 2 and column 3
// comes out with 13 and the same column. Each row must end in a newline, because the search for it
// is used without a check.
bool Writer::TakeRows(InputState& input, std::string_view rows) {
  if (rows.empty()) return true;
  const std::string name = EscapeTsv(input.name);
  const char* const end = rows.data() + rows.size();
  for (const char* row = rows.data(); row < end;) {
    // Tested before each row, so the gathered text exceeds the limit by no more than about one
    // row.
    if (changes_rows_.size() >= kChangesWrite && !FlushChanges()) return false;
    const char* const row_end = static_cast<const char*>(std::memchr(row, '\n', end - row)) + 1;
    std::size_t line = 0;
    const char* const rest = std::from_chars(row, row_end, line).ptr;  // at the tab
    std::size_t column = 0;
    std::from_chars(rest + 1, row_end, column);  // none for a line
    ++input.stats.changed;
    if (column > 0) ++input.stats.columns[column];
    char number[24];
    const char* const number_end =
        std::to_chars(number, std::end(number), input.lines + line + 1).ptr;
    changes_rows_ += name;
    changes_rows_ += '\t';
    changes_rows_.append(number, static_cast<std::size_t>(number_end - number));
    // From the tab after the old number to the newline, the row is copied as it came.
    changes_rows_.append(rest, row_end);
    row = row_end;
  }
  return true;
}

// The notes are detached first, so each is said at most once even if writing fails midway. The
// clear() is needed because a moved-from vector has no guaranteed contents.
bool Writer::SayNotes(InputState& input) {
  std::vector<std::string> notes = std::move(input.notes);
  input.notes.clear();
  for (const std::string& note : notes) {
    if (!Say(note)) return false;
  }
  return true;
}

// Takes in one block's results. A read error or a bad input only marks the input as failed and
// lets the run go on; a conversion failure or a kFailure block returns false and ends it.
bool Writer::Finish(const Block& block) {
  InputState& input = inputs_[block.input];
  Learn(input, block);
  // Names the line the block starts in, so it must be built before the line count moves on.
  const std::string where = input.name + ":" + std::to_string(input.lines + 1) + ": ";
  const bool says_more = (block.kind != BlockKind::kRecords && block.kind != BlockKind::kPiece) ||
                         block.read_error != 0 || !block.failure.empty();
  // Notes held back from earlier blocks concern earlier lines, so they go out ahead of the message
  // about to be said.
  if (says_more && !SayNotes(input)) return false;
  switch (block.kind) {
    case BlockKind::kRecords:
    case BlockKind::kPiece:
      if (block.read_error != 0) {
        // The blocks after it are cut short the same way: said once.
        input_failed_ = true;
        return !input.said.insert("read error").second ||
               Say(input.name + ": " + ReadErrorText(block.read_error));
      }
      if (!block.failure.empty()) {
        failed_ = true;
        Say(where + block.failure);
        return false;
      }
      if (block.malformed && !input.first_malformed) {
        Malformed bad = *block.malformed;
        // Only the block's first line can have begun earlier: with 100 bytes of it already seen,
        // column 5 becomes 105. Later lines start inside the block and need no shift.
        if (bad.line == 0) bad.column += input.tail;
        bad.line += input.lines + 1;
        input.first_malformed = bad;
      }
      input.other_encoding_ok = input.other_encoding_ok && block.other_encoding_ok;
      if (!TakeChanges(input, block)) return false;
      // Said before the input's next message or at its end, not here: where
      // a block ends among the trace and the output depends on --jobs.
      for (const Note& note : block.notes) {
        if (!note.once.empty() && !input.said.insert(note.once).second) continue;
        if (note.fails) input_failed_ = true;
        // Note lines count from 1 already, unlike those of changes, so no 1 is added.
        input.notes.push_back(input.name + ":" + std::to_string(input.lines + note.line) + ": " +
                              note.text);
      }
      input.lines += block.newlines;
      // Without a newline the unfinished line just grows, 30 bytes and 20 more making 50; with
      // one, only what follows the last newline counts.
      input.tail = block.newlines > 0 ? block.tail : input.tail + block.tail;
      return true;
    case BlockKind::kEnd:
      // A last line without a newline is still open here, and its change would otherwise be lost.
      if (!CloseLine(input) || !FlushChanges()) return false;
      if (!input.first_malformed) return true;
      if (input.coding.detected) input_failed_ = true;
      return Say(MalformedWarning(input, input.seen ? input.coding.encoding : encoding_));
    case BlockKind::kMessage:
      input_failed_ = true;
      return Say(block.message);
    case BlockKind::kFailure:
      failed_ = true;
      // Becomes the exit status that Close() returns.
      failed_status_ = block.status;
      Say(block.about_line ? where + block.message : input.name + ": " + block.message);
      return false;
  }
  return true;
}

// With a progress display, the lock is held until the write is done, so that the two do not mix on
// the terminal.
bool Writer::ToErr(std::string_view bytes) {
  std::unique_lock<std::mutex> quiet;
  if (reporting_.progress != nullptr) quiet = reporting_.progress->Quiet();
  const int error = WriteAll(err_, bytes);
  if (error == 0) return true;
  if (error == EPIPE && interleave_ && written_through_) {
    pipe_closed_ = true;  // the same pipe carries the output
  } else {
    err_failed_ = true;  // nowhere left to say so: the exit status will
  }
  return false;
}

// The line is put together first and handed over in one piece; the 3 bytes reserved are the colon,
// the space and the newline.
bool Writer::Say(std::string_view message) {
  std::string line;
  line.reserve(kProgram.size() + message.size() + 3);
  line.append(kProgram).append(": ").append(message).push_back('\n');
  return ToErr(line);
}

// Works on copies of the counts and fills in what is known only at the end. With shared statistics
// nothing is printed here: the entries are handed on to the common list.
void Writer::SayStats() {
  if (reporting_.stats.empty()) return;
  std::vector<InputStats> all;
  for (InputState& input : inputs_) {
    InputStats stats = input.stats;
    stats.name = input.name;
    const std::size_t index = static_cast<std::size_t>(&input - inputs_.data());
    if (index < reporting_.files.size()) {
      stats.file = reporting_.files[index] == "-" ? "<stdin>" : reporting_.files[index];
    }
    // An unfinished last line counts as a line: 10 newlines and 4 bytes after them make 11.
    stats.lines = input.lines + (input.tail > 0 ? 1 : 0);
    stats.encoding = input.seen ? EncodingName(input.coding.encoding, input.coding.utf16,
                                               input.coding.bom)
                                : std::string(EncodingLabel(encoding_));
    stats.detected = input.coding.detected;
    if (input.coding.undecided) {
      stats.encoding = "undecided";
      stats.detected = false;
    }
    stats.literal = reporting_.literal;
    if (input.coding.changes != nullptr) {
      const std::vector<std::size_t> columns = input.coding.changes->Columns(index);
      stats.table = !columns.empty();
      // Lists a chosen column with 0 when nothing in it changed, and leaves counts already there
      // alone.
      for (const std::size_t column : columns) stats.columns.try_emplace(column, 0);
    }
    all.push_back(std::move(stats));
  }
  if (reporting_.shared_stats != nullptr) {
    for (InputStats& stats : all) reporting_.shared_stats->push_back(std::move(stats));
  } else if (reporting_.stats == "json") {
    ToErr(StatsJson(all));
  } else {
    Say(StatsText(all));
  }
}

// Settles what becomes of the files and returns the exit status. A failed run or write abandons
// everything, a failed input abandons the files that would be replaced, and only then is anything
// committed.
int Writer::Close() {
  // Comes before the checks below, so that a failure to write the statistics is still seen by
  // them.
  if (!failed_) SayStats();
  std::optional<OutputFile>& changes = reporting_.changes;
  // The rows of a shared changes file describe this run's output only if it
  // is put in place.
  const auto drop_shared_rows = [&] {
    if (reporting_.shared_changes != nullptr) {
      reporting_.shared_changes->TruncateTo(shared_changes_from_);
    }
  };
  if (failed_ || output_failed_ || err_failed_) {
    // Files converted in place are many: each one left as it was is named.
    const bool name_it = reporting_.shared_changes != nullptr && output_.replaces_file();
    output_.Abandon();
    if (changes) changes->Abandon();
    drop_shared_rows();
    if (name_it) Say(output_.name() + ": left untouched");
    return failed_status_;
  }
  if (input_failed_ && (output_.replaces_file() || (changes && changes->replaces_file()))) {
    if (output_.replaces_file()) {
      output_.Abandon();
      drop_shared_rows();
      Say(output_.name() + ": left untouched, since an input failed");
    }
    if (changes && changes->replaces_file()) {
      changes->Abandon();
      Say(changes->name() + ": left untouched, since an input failed");
    }
    return 1;
  }
  // Both are on the disk before either replaces its file, and the output
  // goes first: the changes never describe an output that was left out.
  if (changes && !changes->Flush()) {
    Say(changes->ErrorMessage());
    changes->Abandon();
    output_.Abandon();
    return 1;
  }
  // A reader that closed its pipe is no error here, and the changes are still put in place.
  if (!output_.Commit() && output_.error() != EPIPE) {
    if (changes) changes->Abandon();
    drop_shared_rows();
    Say(output_.ErrorMessage());
    return 1;
  }
  // The output is already in place by now, so a failure here can only be reported.
  if (changes && !changes->Commit()) {
    Say(changes->ErrorMessage());
    return 1;
  }
  // An input that failed gets this far only when no file is to be replaced: what was written
  // stays, and the status tells of the failure.
  return input_failed_ || err_failed_ ? 1 : 0;
}

}  // namespace addrconv::cli
