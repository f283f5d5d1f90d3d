#include "RunCli.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "FileIo.h"
#include "Framer.h"
#include "Pipeline.h"
#include "Quote.h"
#include "Source.h"
#include "TableFormat.h"
#include "addrconv/tables.h"

#ifndef ADDRCONV_VERSION
#define ADDRCONV_VERSION "unknown"
#endif

namespace addrconv::cli {
namespace {

constexpr std::string_view kProgram = "addrconv";
constexpr std::string_view kStdinName = "<stdin>";
constexpr std::string_view kStdoutName = "<stdout>";

// Bytes in flight across reading, converting and writing, input and output
// together, however many jobs run; a block is at most kMaxBlock unless one
// line that must be converted whole is longer.
constexpr std::size_t kInFlightBudget = 48u << 20;
constexpr std::size_t kMaxBlock = 1u << 20;
constexpr std::size_t kMinBlock = 64u << 10;
// Trace bytes a block may queue before its worker waits for the writer.
constexpr std::size_t kTraceChunk = 256u << 10;
constexpr std::size_t kDefaultMaxLine = std::size_t{1} << 30;
constexpr int kMaxJobs = 1024;

struct Settings {
  bool keep_front = false;
  bool first_only = false;
  bool ignore_case = false;
  bool trace = false;
  bool literal = false;
  bool read = false;  // the default, accepted for scripts that ask for it
  bool no_sync = false;
  std::string encoding_name = "utf-8";
  Encoding encoding = Encoding::kUtf8;
  std::string output;  // empty: standard output
  int jobs = 1;
  std::string max_line_text;
  std::size_t max_line = kDefaultMaxLine;
  bool csv = false;
  bool tsv = false;
  std::vector<std::string> columns;
  std::vector<std::string> added_names;
  bool no_header = false;
  std::vector<std::string> files;
};

// The processors this process may run on (taskset, cgroups' cpusets).
int UsableCores() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

int DefaultJobs() { return std::min(UsableCores(), kMaxJobs); }

std::string_view EncodingLabel(Encoding encoding) {
  return encoding == Encoding::kBig5 ? "Big5" : "UTF-8";
}

// "1G", "512M", "64K" or a number of bytes; nothing when it is none of them.
std::optional<std::size_t> ParseSize(const std::string& text) {
  std::size_t value = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value > (SIZE_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(text[i] - '0');
  }
  if (i == 0) return std::nullopt;
  int shift = 0;
  if (i < text.size()) {
    switch (text[i] | 0x20) {
      case 'k': shift = 10; break;
      case 'm': shift = 20; break;
      case 'g': shift = 30; break;
      case 't': shift = 40; break;
      default: return std::nullopt;
    }
    if (++i != text.size()) return std::nullopt;
  }
  if (value > (SIZE_MAX >> shift)) return std::nullopt;
  return value << shift;
}

std::string SizeLabel(std::size_t bytes) {
  for (const auto& [shift, unit] : {std::pair{30, "GiB"}, {20, "MiB"}, {10, "KiB"}}) {
    if (bytes >= (std::size_t{1} << shift) && bytes % (std::size_t{1} << shift) == 0) {
      return std::to_string(bytes >> shift) + " " + unit;
    }
  }
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// A record's length without its terminator ("\n" or "\r\n").
std::size_t RecordLength(std::string_view record) {
  if (record.ends_with('\n')) record.remove_suffix(1);
  if (record.ends_with('\r')) record.remove_suffix(1);
  return record.size();
}

// The least length of a record whose first bytes are `bytes`, all of it
// when `final`: a CR at their end may belong to the terminator.
std::size_t OpenLength(std::string_view bytes, bool final) {
  return !final && bytes.ends_with('\r') ? bytes.size() - 1 : bytes.size();
}

// Parses the command line. Returns an exit status when the run ends here
// (help, version or a usage error), nothing when there is work to do.
std::optional<int> ParseArgs(std::span<const std::string> args, Settings& settings, int err,
                             int out) {
  CLI::App app("Rewrites the numbers in Taiwanese postal addresses, one per line, into ASCII.",
               std::string(kProgram));
  app.get_formatter()->column_width(22);
  app.add_flag("-k,--keep-front", settings.keep_front,
               "Leave each line unconverted up to and including\n"
               "the last 區, 里, 鄉, 路 or 街 in it");
  app.add_flag("--literal", settings.literal,
               "Convert with the literal tables, character for\n"
               "character, as the desktop program does; they also\n"
               "rewrite numerals in place names (八德路 -> 8德路)");
  app.add_flag("-r,--read", settings.read,
               "Read the numbers of each address (lane, number,\n"
               "floor...) and leave place names as written: the\n"
               "default, the one to choose for real addresses");
  app.add_flag("--first-only", settings.first_only,
               "With --literal: replace only the first\nunprotected occurrence of each numeral");
  app.add_flag("--ignore-case", settings.ignore_case,
               "With --literal: match ASCII letters in either\ncase");
  app.add_option("-e,--encoding", settings.encoding_name,
                 "Encoding of input and output, byte for byte:\n"
                 "utf-8 (the default) or big5 (also cp950)")
      ->type_name("ENC")
      ->check(CLI::IsMember({"utf-8", "utf8", "big5", "cp950"}, CLI::ignore_case)
                  .description(""));
  app.add_flag("-t,--trace", settings.trace,
               "Write each line's trace to standard error: the\n"
               "line, an empty line, one line per replacement");
  CLI::Option* output =
      app.add_option("-o,--output", settings.output,
                     "Write to FILE instead of standard output; it is\n"
                     "replaced only when all went well, so FILE may\nalso be an input")
          ->type_name("FILE");
  app.add_flag("--no-sync", settings.no_sync,
               "Do not wait for -o's file to reach the disk\nbefore it replaces the old one");
  settings.jobs = DefaultJobs();
  app.add_option("-j,--jobs", settings.jobs,
                 "Convert on N threads (default: the number of\n"
                 "cores); the output is the same for every N")
      ->type_name("N")
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            const bool digits = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
              return c >= '0' && c <= '9';
            });
            return digits ? "" : QuoteName(value) + " is not a number of threads";
          },
          ""))
      ->check(CLI::Range(1, kMaxJobs).description(""));
  app.add_option("--max-line", settings.max_line_text,
                 "Fail on a line or record longer than SIZE that\n"
                 "must be held whole (-k, -t, --first-only,\n"
                 "tables); default 1G; K, M, G suffixes")
      ->type_name("SIZE")
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            const auto size = ParseSize(value);
            return size && *size > 0 ? "" : QuoteName(value) + " is not a size such as 2G";
          },
          ""));
  app.add_flag("--csv", settings.csv,
               "Read a CSV table (RFC 4180) and convert only the\n"
               "columns named by -c; every other byte is copied");
  app.add_flag("--tsv", settings.tsv, "Read a TSV table (tabs, no quoting), as --csv");
  app.add_option("-c,--column", settings.columns,
                 "With --csv or --tsv: the column to convert, by\n"
                 "its header name or its 1-based number;\n"
                 "repeat it for several columns")
      ->type_name("COLUMN")
      ->allow_extra_args(false);
  app.add_option("--add-column", settings.added_names,
                 "Keep each -c column and insert its converted\n"
                 "value after it as a new column NAME (one\n"
                 "--add-column per -c, in the same order)")
      ->type_name("NAME")
      ->allow_extra_args(false);
  app.add_flag("--no-header", settings.no_header,
               "The table's first row is data: -c takes numbers");
  app.set_version_flag("--version", std::string(kProgram) + " " + ADDRCONV_VERSION,
                       "Print the version and exit");
  app.add_option("FILE", settings.files, "Files to convert, in order; - is standard input")
      ->type_name("");
  app.footer(
      "By default the numbers of each address are read and its place names left as\n"
      "written, which is what real address data wants; --literal gives the literal\n"
      "tables' result instead, byte for byte what the desktop program gives.\n"
      "With no FILE, or when FILE is -, read standard input (<stdin> in messages).\n"
      "Each line keeps its terminator (\\n or \\r\\n). Bytes that are not valid in the\n"
      "encoding are copied as they are, with a warning naming the first such line.\n"
      "Exit status: 0 on success, warnings included; 1 when an input or the output\n"
      "failed; 2 for a usage error.\n"
      "\n"
      "Examples:\n"
      "  addrconv addresses.txt > converted.txt\n"
      "        Convert a UTF-8 file of addresses, one per line.\n"
      "  addrconv -k -e big5 -o list.txt list.txt\n"
      "        Convert a Big5 file in place, leaving each line as written up to\n"
      "        its last 區, 里, 鄉, 路 or 街.\n"
      "  addrconv --literal addresses.txt\n"
      "        Convert with the literal tables, as the desktop program does.\n"
      "  addrconv --csv -c 地址 -o customers.csv customers.csv\n"
      "        Convert the column 地址 of a CSV file in place.\n"
      "  addrconv --csv -c 3 --add-column clean list.csv\n"
      "        Keep the third column and add its converted form after it.");

  const auto usage_error = [&](std::string_view message) {
    WriteAll(err, std::string(kProgram) + ": " + std::string(message) + "\n" +
                      "Try 'addrconv --help' for more information.\n");
    return 2;
  };
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(std::move(reversed));
  } catch (const CLI::CallForHelp&) {
    WriteAll(out, app.help());
    return 0;
  } catch (const CLI::CallForVersion& version) {
    WriteAll(out, std::string(version.what()) + "\n");
    return 0;
  } catch (const CLI::ParseError& error) {
    return usage_error(error.what());
  }
  if (settings.literal && settings.read) return usage_error("--literal and --read exclude each other");
  for (const auto& [given, name] :
       {std::pair{settings.first_only, "--first-only"}, {settings.ignore_case, "--ignore-case"}}) {
    if (given && !settings.literal) {
      return usage_error(std::string(name) +
                         " belongs to the literal conversion: add --literal");
    }
  }
  if (output->count() > 0 && settings.output.empty()) {
    return usage_error("--output: the file name is empty; use -o - for standard output");
  }
  const bool table = settings.csv || settings.tsv;
  if (settings.csv && settings.tsv) return usage_error("--csv and --tsv exclude each other");
  if (table && settings.columns.empty()) {
    return usage_error(std::string(settings.csv ? "--csv" : "--tsv") +
                       " needs a column to convert: -c NAME or -c NUMBER");
  }
  if (!table && (!settings.columns.empty() || !settings.added_names.empty() ||
                 settings.no_header)) {
    return usage_error("--column, --add-column and --no-header need --csv or --tsv");
  }
  if (!settings.added_names.empty() && settings.added_names.size() != settings.columns.size()) {
    return usage_error("give one --add-column NAME for each -c COLUMN");
  }
  const std::string name = CLI::detail::to_lower(settings.encoding_name);
  settings.encoding = name == "big5" || name == "cp950" ? Encoding::kBig5 : Encoding::kUtf8;
  if (!settings.max_line_text.empty()) settings.max_line = *ParseSize(settings.max_line_text);
  if (settings.files.empty()) settings.files.emplace_back("-");
  return std::nullopt;
}

// What the writer learns about one input from its blocks.
struct InputState {
  std::string name;       // quoted for messages
  std::size_t lines = 0;  // complete lines so far
  std::size_t tail = 0;   // bytes of the line in progress
  std::optional<Malformed> first_malformed;  // line counted from 1 in the whole input
  bool other_encoding_ok = true;
  std::set<std::string> said;  // kinds of notes said once
};

std::string MalformedWarning(const InputState& input, Encoding encoding) {
  const Malformed& bad = *input.first_malformed;
  char byte[8];
  std::snprintf(byte, sizeof byte, "0x%02X", bad.byte);
  std::string message = input.name + ":" + std::to_string(bad.line) + ": invalid " +
                        std::string(EncodingLabel(encoding)) + " (byte " + byte + " at column " +
                        std::to_string(bad.column) + "); such bytes are copied unconverted";
  if (input.other_encoding_ok) {
    message += encoding == Encoding::kUtf8
                   ? "; the input is valid Big5, try --encoding=big5"
                   : "; the input is valid UTF-8, try --encoding=utf-8";
  }
  return message;
}

bool SameFile(int a, int b) {
  struct stat sa;
  struct stat sb;
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

class Run final : public BlockWriter {
 public:
  Run(const Settings& settings, int in, int out, int err)
      : settings_(settings),
        in_(in),
        err_(err),
        output_(settings.output.empty() || settings.output == "-"
                    ? OutputFile::ForDescriptor(out, std::string(kStdoutName))
                    : OutputFile::ForPath(settings.output, !settings.no_sync)),
        written_through_(!output_.replaces_file()) {}

  int Go() {
    if (output_.error() != 0) {
      Say(output_.ErrorMessage());
      return 1;
    }
    TConvertOptions options;
    if (!settings_.first_only) options.Include(coReplaceAll);
    if (settings_.ignore_case) options.Include(coIgnoreCase);
    if (settings_.keep_front) options.Include(coAfterLastNonConversion);
    const Converter converter =
        settings_.literal
            ? Converter(BuiltInTables(settings_.encoding), settings_.encoding, options)
            : Converter::ForReading(settings_.encoding, options);
    if (!converter.ok()) {
      Say(kCountMismatchMessage);
      return 1;
    }
    std::unique_ptr<RecordFormat> format;
    if (settings_.csv || settings_.tsv) {
      TableFormat::Settings table;
      table.format = settings_.csv ? records::Format::kCsv : records::Format::kTsv;
      table.header = !settings_.no_header;
      table.columns = settings_.columns;
      table.added_names = settings_.added_names;
      table.trace = settings_.trace;
      format = std::make_unique<TableFormat>(converter, table, settings_.files.size());
    } else {
      format = std::make_unique<LineFormat>(converter, settings_.trace);
    }
    const std::size_t jobs = static_cast<std::size_t>(settings_.jobs);
    block_size_ = std::clamp(kInFlightBudget / (4 * jobs), kMinBlock, kMaxBlock);

    for (const std::string& file : settings_.files) {
      InputState input;
      input.name = file == "-" ? std::string(kStdinName) : QuoteName(file);
      inputs_.push_back(std::move(input));
    }
    Pipeline::Settings pipeline_settings;
    // Converting is all processor work: threads beyond the processors only
    // hold memory. The blocks are still cut for the jobs asked for.
    pipeline_settings.jobs = std::min(settings_.jobs, UsableCores());
    pipeline_settings.budget = kInFlightBudget;
    pipeline_settings.chunk = kTraceChunk;
    pipeline_settings.encoding = settings_.encoding;
    pipeline_settings.trace = settings_.trace;
    interleave_ = output_.fd() >= 0 && SameFile(output_.fd(), err_);
    pipeline_settings.interleave = settings_.trace && interleave_;
    BufferPool pool(2 * block_size_);
    try {
      Pipeline pipeline(*format, *this, pool, pipeline_settings);
      for (std::size_t i = 0; i < settings_.files.size() && !pipeline.stopped(); ++i) {
        ConvertInput(i, *format, pool, pipeline);
      }
      pipeline.Finish();
      if (pipeline.out_of_memory()) {
        Say("out of memory");
        failed_ = true;
      }
    } catch (const std::system_error& error) {
      // Threads: nothing was written yet.
      Say("cannot start " + std::to_string(pipeline_settings.jobs + 1) +
          " threads: " + error.code().message());
      failed_ = true;
    }

    if (failed_ || output_failed_ || err_failed_) {
      output_.Abandon();
      return failed_status_;
    }
    if (input_failed_ && output_.replaces_file()) {
      output_.Abandon();
      Say(output_.name() + ": left untouched, since an input failed");
      return 1;
    }
    if (!output_.Commit() && output_.error() != EPIPE) {
      Say(output_.ErrorMessage());
      return 1;
    }
    return input_failed_ || err_failed_ ? 1 : 0;
  }

  // On the writer thread.
  bool Write(Stream stream, std::string_view bytes) override {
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

  bool Finish(const Block& block) override {
    InputState& input = inputs_[block.input];
    const std::string where = input.name + ":" + std::to_string(input.lines + 1) + ": ";
    switch (block.kind) {
      case BlockKind::kRecords:
      case BlockKind::kPiece:
        if (!block.failure.empty()) {
          failed_ = true;
          Say(where + block.failure);
          return false;
        }
        if (block.malformed && !input.first_malformed) {
          Malformed bad = *block.malformed;
          if (bad.line == 0) bad.column += input.tail;
          bad.line += input.lines + 1;
          input.first_malformed = bad;
        }
        input.other_encoding_ok = input.other_encoding_ok && block.other_encoding_ok;
        for (const Note& note : block.notes) {
          if (!note.once.empty() && !input.said.insert(note.once).second) continue;
          if (note.fails) input_failed_ = true;
          if (!Say(input.name + ":" + std::to_string(input.lines + note.line) + ": " + note.text)) {
            return false;
          }
        }
        input.lines += block.newlines;
        input.tail = block.newlines > 0 ? block.tail : input.tail + block.tail;
        return true;
      case BlockKind::kEnd:
        return !input.first_malformed || Say(MalformedWarning(input, settings_.encoding));
      case BlockKind::kMessage:
        input_failed_ = true;
        return Say(block.message);
      case BlockKind::kFailure:
        failed_ = true;
        failed_status_ = block.status;
        Say(block.about_line ? where + block.message : input.name + ": " + block.message);
        return false;
    }
    return true;
  }

 private:
  bool ToErr(std::string_view bytes) {
    const int error = WriteAll(err_, bytes);
    if (error == 0) return true;
    if (error == EPIPE && interleave_ && written_through_) {
      pipe_closed_ = true;  // the same pipe carries the output
    } else {
      err_failed_ = true;  // nowhere left to say so: the exit status will
    }
    return false;
  }

  bool Say(std::string_view message) {
    std::string line;
    line.reserve(kProgram.size() + message.size() + 3);
    line.append(kProgram).append(": ").append(message).push_back('\n');
    return ToErr(line);
  }

  bool Submit(Pipeline& pipeline, std::size_t index, BlockKind kind, std::string message) {
    auto block = std::make_unique<Block>();
    block->kind = kind;
    block->input = index;
    block->message = std::move(message);
    return pipeline.Submit(std::move(block));
  }

  void ConvertInput(std::size_t index, RecordFormat& format, BufferPool& pool,
                    Pipeline& pipeline) {
    const std::string& file = settings_.files[index];
    const std::string& name = inputs_[index].name;
    const auto failed = [&](std::string_view reason) {
      Submit(pipeline, index, BlockKind::kMessage, name + ": " + std::string(reason));
    };
    int fd = in_;
    if (file != "-") {
      do {
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
      } while (fd < 0 && errno == EINTR);
      if (fd < 0) {
        failed(std::strerror(errno));
        return;
      }
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      failed(std::strerror(errno));
    } else if (S_ISDIR(st.st_mode)) {
      failed(std::strerror(EISDIR));
    } else if (const auto out_id = output_.DirectRegularFile();
               out_id && S_ISREG(st.st_mode) && st.st_size > 0 &&
               *out_id == FileId{st.st_dev, st.st_ino}) {
      // Appending a file to itself would never reach its end.
      failed("input file is output file");
    } else {
      try {
        std::optional<std::size_t> expected;
        if (S_ISREG(st.st_mode)) {
          // Standard input may come with part of the file already read.
          const off_t offset = ::lseek(fd, 0, SEEK_CUR);
          if (offset >= 0 && offset <= st.st_size) {
            expected = static_cast<std::size_t>(st.st_size - offset);
          }
        }
        // A record held whole is at most --max-line long, and a stretch
        // with nowhere to cut at most a block more.
        ReadSettings read;
        read.read_size = block_size_;
        read.max_window =
            std::min(std::max(settings_.max_line, kMaxBlock), SIZE_MAX / 2) + 2 * block_size_ + 2;
        read.expected_size = expected;
        read.before_growing = [&pipeline](std::size_t capacity) { pipeline.WaitForRoom(capacity); };
        const std::unique_ptr<Source> source = ReadDescriptor(fd, pool, read);
        if (const int error = Feed(*source, format, index, pipeline); error != 0) {
          failed(ReadErrorText(error));
        }
      } catch (const std::bad_alloc&) {
        Submit(pipeline, index, BlockKind::kFailure, "out of memory");
      }
      Submit(pipeline, index, BlockKind::kEnd, {});
    }
    if (fd != in_) ::close(fd);
  }

  // Cuts an input into blocks that end at record ends and submits them. A
  // record longer than a block goes in pieces where the format allows,
  // whole otherwise. --max-line is held against every record that goes
  // whole, and against every stretch of a record with nowhere to cut that
  // is longer than a block, as the bytes arrive: the outcome is the same
  // whatever the block size and however the input comes. Returns 0 or what
  // Source::Fill() returned.
  int Feed(Source& source, RecordFormat& format, std::size_t index, Pipeline& pipeline) {
    const std::size_t block = block_size_;
    const std::size_t max_line = settings_.max_line;
    const bool whole = !format.CutsRecords();
    std::size_t fed = 0;         // window bytes the format has seen
    std::size_t last_cut = 0;    // just past the last record end in them: the open record's start
    std::size_t piece_from = 0;  // window bytes known to hold no place to cut
    std::size_t uncut_from = 0;  // where the stretch with nowhere to cut begins
    bool holding = false;        // a record that must go whole is being gathered
    const auto take = [&](std::size_t n, BlockKind kind, bool header = false) {
      auto next = std::make_unique<Block>();
      next->kind = kind;
      next->input = index;
      next->header = header;
      next->in = source.Take(n);
      piece_from = kind == BlockKind::kPiece ? fed - n : 0;
      uncut_from = kind == BlockKind::kPiece && uncut_from > n ? uncut_from - n : 0;
      fed -= n;
      last_cut = last_cut > n ? last_cut - n : 0;
      holding = false;
      return pipeline.Submit(std::move(next));
    };
    const auto fail = [&](std::string message, int status = 1, bool about_line = true) {
      auto failure = std::make_unique<Block>();
      failure->kind = BlockKind::kFailure;
      failure->input = index;
      failure->message = std::move(message);
      failure->status = status;
      failure->about_line = about_line;
      pipeline.Submit(std::move(failure));
      return 0;
    };
    // The records before a long one still go out, so that the message
    // names the long record's own line.
    const auto too_long = [&](std::size_t record_begin) {
      if (record_begin > 0 && !take(record_begin, BlockKind::kRecords)) return 0;
      return fail("line longer than " + SizeLabel(max_line) +
                  ", which this conversion must hold whole; --max-line raises the limit");
    };
    // The format may first want a header record, whole. It is asked again
    // once the bytes waiting have doubled, which keeps a long header linear.
    std::size_t asked = 0;
    for (;;) {
      if (!source.at_end() && source.window().size() < 2 * asked &&
          source.window().size() <= max_line && source.MoreWaiting()) {
        if (const int error = source.Fill(); error != 0) return error;
        continue;
      }
      asked = source.window().size();
      std::string error;
      const std::optional<std::size_t> header =
          format.Begin(index, source.window(), source.at_end(), error);
      if (!error.empty()) return fail(std::move(error), 2, false);
      const std::string_view window = source.window();
      const std::size_t header_length =
          header ? RecordLength(window.substr(0, *header)) : OpenLength(window, source.at_end());
      if (header_length > max_line) {
        return fail("header longer than " + SizeLabel(max_line) + "; --max-line raises the limit");
      }
      if (header) {
        if (*header > 0) {
          format.Feed(window.substr(0, *header));
          fed = *header;
          if (!take(*header, BlockKind::kRecords, true)) return 0;
        }
        break;
      }
      if (const int error = source.Fill(); error != 0) return error;
    }
    for (;;) {
      const std::string_view window = source.window();
      const bool at_end = source.at_end();
      // Gather a block from a fast producer; a slow one (a terminal, a
      // program waiting for each answer) gets each line back at once.
      if (!at_end && !holding && window.size() < block && source.MoreWaiting()) {
        if (const int error = source.Fill(); error != 0) return error;
        continue;
      }
      const std::size_t limit =
          at_end ? std::min(window.size(), holding ? fed + block : std::max(fed, block))
                 : window.size();
      if (fed < limit) {
        if (whole && limit - last_cut > max_line) {
          // Some record here may be too long: record by record.
          while (fed < limit) {
            const void* lf = std::memchr(window.data() + fed, '\n', limit - fed);
            const std::size_t next =
                lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - window.data()) + 1
                   : limit;
            const std::size_t end = format.Feed(window.substr(fed, next - fed));
            fed = next;
            if (end == std::string_view::npos) continue;  // a line break inside quotes
            if (RecordLength(window.substr(last_cut, fed - last_cut)) > max_line) {
              return too_long(last_cut);
            }
            last_cut = fed;
          }
          const bool final = at_end && fed == window.size();
          if (OpenLength(window.substr(last_cut, fed - last_cut), final) > max_line) {
            return too_long(last_cut);
          }
        } else {
          const std::size_t end = format.Feed(window.substr(fed, limit - fed));
          if (end != std::string_view::npos) last_cut = fed + end;
          fed = limit;
        }
      }
      if (last_cut > 0) {
        if (!take(last_cut, BlockKind::kRecords)) return 0;
        continue;
      }
      const bool rest_known = at_end && fed == window.size();
      if (rest_known && window.size() <= block) {
        if (!window.empty()) take(window.size(), BlockKind::kRecords);
        return 0;
      }
      if (!rest_known && window.size() < block) {
        if (const int error = source.Fill(); error != 0) return error;
        continue;
      }
      // One record longer than a block.
      if (!whole) {
        std::size_t last_place = 0;
        const std::size_t cut = format.PieceCut(window.substr(0, fed), piece_from, last_place);
        if (last_place > 0) uncut_from = last_place;
        if (cut > 0) {
          if (!take(cut, BlockKind::kPiece)) return 0;
          continue;
        }
        piece_from = fed;
        // A stretch with nowhere to cut is held whole too; a block may
        // always be held, so that the outcome is the same for every block
        // size.
        if (fed - uncut_from > std::max(max_line, kMaxBlock)) return too_long(0);
      }
      if (rest_known) {
        take(window.size(), BlockKind::kRecords);
        return 0;
      }
      holding = true;
      if (!at_end) {
        if (const int error = source.Fill(); error != 0) return error;
      }
    }
  }

  const Settings& settings_;
  int in_;
  int err_;
  OutputFile output_;
  bool written_through_;
  bool interleave_ = false;
  std::size_t block_size_ = kMaxBlock;
  std::vector<InputState> inputs_;
  // Where the run went wrong, each recorded where it happened.
  bool failed_ = false;         // the conversion itself could not go on
  int failed_status_ = 1;
  bool input_failed_ = false;   // an input could not be read
  bool output_failed_ = false;  // writing the output failed
  bool err_failed_ = false;     // writing to standard error failed
  bool pipe_closed_ = false;    // the output's reader went away
};

// Ignores `sig` unless the caller handles it, for the run; restores it after.
class IgnoredForTheRun {
 public:
  explicit IgnoredForTheRun(int sig) : sig_(sig) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (::sigaction(sig_, nullptr, &old_) == 0 && old_.sa_handler == SIG_DFL &&
        (old_.sa_flags & SA_SIGINFO) == 0) {
      changed_ = ::sigaction(sig_, &ignore, nullptr) == 0;
    }
  }
  ~IgnoredForTheRun() {
    if (changed_) ::sigaction(sig_, &old_, nullptr);
  }
  IgnoredForTheRun(const IgnoredForTheRun&) = delete;
  IgnoredForTheRun& operator=(const IgnoredForTheRun&) = delete;

 private:
  int sig_;
  struct sigaction old_ {};
  bool changed_ = false;
};

}  // namespace

int RunCli(std::span<const std::string> args, int in, int out, int err) {
  try {
    Settings settings;
    if (const std::optional<int> status = ParseArgs(args, settings, err, out)) return *status;
    // A closed pipe shows up as EPIPE from write(2), and a file grown past
    // its limit (ulimit -f) as EFBIG: both are then reported where they
    // happen instead of killing the process.
    const IgnoredForTheRun pipe(SIGPIPE);
    const IgnoredForTheRun file_size(SIGXFSZ);
    return Run(settings, in, out, err).Go();
  } catch (const std::bad_alloc&) {
    WriteAll(err, std::string(kProgram) + ": out of memory\n");
    return 1;
  }
}

}  // namespace addrconv::cli
