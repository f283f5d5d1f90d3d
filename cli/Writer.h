// The filter's one writer: the converted text in input order, the trace and
// the messages on standard error among it, and what the run's exit status
// will be, each failure recorded where it happened.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "OutputFile.h"
#include "Pipeline.h"
#include "Progress.h"
#include "Stats.h"
#include "addrconv/encoding.h"

namespace addrconv::cli {

// The first row of a --changes file.
inline constexpr std::string_view kChangesHeader = "input\tline\tcolumn\tbefore\tafter\n";

class Writer final : public BlockWriter {
 public:
  // Writes to `output`, messages to `err`, about the inputs named (quoted
  // for messages) in `input_names`, in order.
  Writer(OutputFile output, int err, Encoding encoding, std::vector<std::string> input_names);

  // On the writer thread.
  bool Write(Stream stream, std::string_view bytes) override;
  bool Finish(const Block& block) override;

  // What the run reports besides its output: --stats ("", "text" or
  // "json"), --changes (written as the output is, and put in place with
  // it), and the progress line that messages must not be drawn over.
  struct Reporting {
    std::string stats;
    bool literal = false;            // the stats count replacements, not numbers read
    std::vector<std::string> files;  // the inputs as given, for JSON
    std::optional<OutputFile> changes;
    // Instead of `changes`: a changes file that several runs share (one per
    // file converted in place), its header written and its commit left to
    // the caller. What a run added is taken out again when its output is
    // not put in place.
    OutputFile* shared_changes = nullptr;
    // Instead of saying the stats: where several runs gather theirs, for
    // the caller to say them once, as of one run over all their inputs.
    std::vector<InputStats>* shared_stats = nullptr;
    Progress* progress = nullptr;
  };
  void Report(Reporting reporting);

  // Says "addrconv: MESSAGE" on standard error; false when that failed.
  bool Say(std::string_view message);
  // The conversion itself could not go on (no memory, no threads).
  void Fail() { failed_ = true; }

  const OutputFile& output() const { return output_; }
  // Whether standard error is the output's own file, so that each record's
  // trace and its output must alternate.
  bool interleaves() const { return interleave_; }

  // Ends the run: says the stats, puts a replacement file (and the changes)
  // in place when all went well, or leaves the old one, saying why. Returns
  // the exit status.
  int Close();

 private:
  // What the writer learns about one input from its blocks.
  struct InputState {
    std::string name;                          // quoted for messages
    std::size_t lines = 0;                     // complete lines so far
    std::size_t tail = 0;                      // bytes of the line in progress
    std::optional<Malformed> first_malformed;  // line counted from 1 in the whole input
    bool other_encoding_ok = true;
    std::set<std::string> said;  // kinds of notes said once
    // Its notes, to say before its next message or at its end.
    std::vector<std::string> notes;
    InputCoding coding;  // from its blocks
    bool seen = false;   // a block of it was written
    InputStats stats;
    // The line in progress, begun in an earlier block: its parts so far.
    struct OpenLine {
      bool open = false;
      std::size_t line = 0;
      bool changed = false;
      std::string before;
      std::string after;
    } open_line;
  };
  static std::string MalformedWarning(const InputState& input, Encoding encoding);
  bool ToErr(std::string_view bytes);
  // Says the notes gathered for `input`; false when standard error failed.
  bool SayNotes(InputState& input);
  void Learn(InputState& input, const Block& block);
  void SayStats();
  bool TakeChanges(InputState& input, const Block& block);
  // Counts `count` changes and writes the row of one to --changes.
  bool Changed(InputState& input, std::size_t line, std::size_t column, std::string_view before,
               std::string_view after, std::size_t count = 1);
  // Counts the rows a worker wrote for --changes (ChangeRows) and writes
  // them, named and numbered in the input.
  bool TakeRows(InputState& input, std::string_view rows);
  bool CloseLine(InputState& input);
  // Writes the rows gathered for --changes: one write for a block's rows,
  // or for each megabyte of them.
  bool FlushChanges();
  // Where the rows go: the run's own changes file or the shared one.
  OutputFile* ChangesFile() {
    return reporting_.changes ? &*reporting_.changes : reporting_.shared_changes;
  }

  OutputFile output_;
  int err_;
  Encoding encoding_;
  std::vector<InputState> inputs_;
  bool written_through_;  // no replacement file: bytes go where the output is
  bool interleave_;
  // Where the run went wrong, each recorded where it happened.
  bool failed_ = false;  // the conversion itself could not go on
  int failed_status_ = 1;
  bool input_failed_ = false;   // an input could not be read
  bool output_failed_ = false;  // writing the output failed
  bool err_failed_ = false;     // writing to standard error failed
  bool pipe_closed_ = false;    // the output's reader went away
  Reporting reporting_;
  std::size_t shared_changes_from_ = 0;  // the shared file's size when the run began
  std::string changes_rows_;
};

}  // namespace addrconv::cli
