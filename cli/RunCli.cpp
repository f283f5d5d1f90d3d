#include "RunCli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Blocks.h"
#include "FileIo.h"
#include "addrconv/tables.h"

#ifndef ADDRCONV_VERSION
#define ADDRCONV_VERSION "unknown"
#endif

namespace addrconv::cli {
namespace {

constexpr std::string_view kProgram = "addrconv";
constexpr std::string_view kStdinName = "<stdin>";
constexpr std::string_view kStdoutName = "<stdout>";

// What is in flight stays near this many bytes of input however many jobs
// run, and a block is never larger than kMaxBlock unless one line is.
constexpr std::size_t kInFlightBudget = 16u << 20;
constexpr std::size_t kMaxBlock = 1u << 20;
constexpr std::size_t kMinBlock = 16u << 10;
// A line's trace holds the rest of the line once per replacement, many
// times the line itself.
constexpr std::size_t kTraceShrink = 8;
constexpr int kMaxJobs = 1024;

struct Settings {
  bool keep_front = false;
  bool first_only = false;
  bool ignore_case = false;
  bool trace = false;
  std::string encoding_name = "utf-8";
  Encoding encoding = Encoding::kUtf8;
  std::string output;  // empty: standard output
  int jobs = 1;
  std::vector<std::string> files;
};

struct Reporter {
  int fd;
  void Say(std::string_view message) const {
    std::string line;
    line.reserve(kProgram.size() + message.size() + 3);
    line.append(kProgram).append(": ").append(message).push_back('\n');
    WriteAll(fd, line);  // nowhere left to report a failure here
  }
  void FileError(std::string_view name, int error) const {
    Say(std::string(name) + ": " + std::strerror(error));
  }
};

int DefaultJobs() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(std::min<unsigned>(cores, kMaxJobs));
}

std::string_view EncodingLabel(Encoding encoding) {
  return encoding == Encoding::kBig5 ? "Big5" : "UTF-8";
}

// Parses the command line. Returns an exit status when the run ends here
// (help, version or a usage error), nothing when there is work to do.
std::optional<int> ParseArgs(std::span<const std::string> args, Settings& settings,
                             const Reporter& err, int out) {
  CLI::App app("Rewrites the numbers in Taiwanese postal addresses, one per line, into ASCII.",
               std::string(kProgram));
  app.get_formatter()->column_width(22);
  app.add_flag("-k,--keep-front", settings.keep_front,
               "Leave each line unconverted up to and including\n"
               "the last 區, 里, 鄉, 路 or 街 in it");
  app.add_flag("--first-only", settings.first_only,
               "Replace only the first unprotected occurrence\nof each numeral");
  app.add_flag("--ignore-case", settings.ignore_case, "Match ASCII letters in either case");
  app.add_option("-e,--encoding", settings.encoding_name,
                 "Encoding of input and output, byte for byte:\n"
                 "utf-8 (the default) or big5 (also cp950)")
      ->type_name("ENC")
      ->check(CLI::IsMember({"utf-8", "utf8", "big5", "cp950"}, CLI::ignore_case)
                  .description(""));
  app.add_flag("-t,--trace", settings.trace,
               "Write each line's trace to standard error: the\n"
               "line, an empty line, one line per replacement");
  app.add_option("-o,--output", settings.output,
                 "Write to FILE instead of standard output; it is\n"
                 "replaced only when all went well, so FILE may\nalso be an input")
      ->type_name("FILE");
  settings.jobs = DefaultJobs();
  app.add_option("-j,--jobs", settings.jobs,
                 "Convert on N threads (default: the number of\n"
                 "cores); the output is the same for every N")
      ->type_name("N")
      ->check(CLI::Range(1, kMaxJobs).description(""));
  app.set_version_flag("--version", std::string(kProgram) + " " + ADDRCONV_VERSION,
                       "Print the version and exit");
  app.add_option("FILE", settings.files, "Files to convert, in order; - is standard input")
      ->type_name("");
  app.footer(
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
      "        its last 區, 里, 鄉, 路 or 街.");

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
    err.Say(error.what());
    WriteAll(err.fd, "Try 'addrconv --help' for more information.\n");
    return 2;
  }
  const std::string name = CLI::detail::to_lower(settings.encoding_name);
  settings.encoding = name == "big5" || name == "cp950" ? Encoding::kBig5 : Encoding::kUtf8;
  if (settings.files.empty()) settings.files.emplace_back("-");
  return std::nullopt;
}

// What the writer learns about one input from its blocks, for the warning.
struct InputState {
  std::string name;
  std::size_t lines = 0;
  std::optional<Malformed> first_malformed;  // line counted from 1 in the whole input
  bool other_encoding_ok = true;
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

class Run {
 public:
  Run(const Settings& settings, int in, int out, int err)
      : settings_(settings), in_(in), err_{err}, output_(OpenOutput(settings, out)) {}

  int Go() {
    if (output_.error() != 0) {
      err_.FileError(output_.name(), output_.error());
      return 1;
    }
    TConvertOptions options;
    if (!settings_.first_only) options.Include(coReplaceAll);
    if (settings_.ignore_case) options.Include(coIgnoreCase);
    if (settings_.keep_front) options.Include(coAfterLastNonConversion);
    const BlockConverter converter(BuiltInTables(settings_.encoding), settings_.encoding,
                                   options, settings_.trace);
    if (!converter.ok()) {
      err_.Say(kCountMismatchMessage);
      return 1;
    }
    std::size_t block = kInFlightBudget / (2 * static_cast<std::size_t>(settings_.jobs));
    if (settings_.trace) block /= kTraceShrink;
    block_size_ = std::clamp(block, kMinBlock, kMaxBlock);

    for (const std::string& file : settings_.files) {
      InputState input;
      input.name = file == "-" ? std::string(kStdinName) : file;
      inputs_.push_back(std::move(input));
    }
    BlockPipeline pipeline(converter, settings_.jobs,
                           [this](const BlockResult& result, const BlockTag& tag) {
                             return WriteBlock(result, tag);
                           });
    for (std::size_t i = 0; i < settings_.files.size() && !pipeline.stopped(); ++i) {
      ConvertInput(i, pipeline);
    }
    pipeline.Drain();

    if (output_failed_) {
      output_.Abandon();
      return 1;
    }
    if (input_failed_ && output_.replaces_file()) {
      output_.Abandon();
      err_.Say(output_.name() + ": left untouched, since an input failed");
      return 1;
    }
    if (!output_.Commit() && output_.error() != EPIPE) {
      err_.FileError(output_.name(), output_.error());
      return 1;
    }
    return input_failed_ ? 1 : 0;
  }

 private:
  static OutputFile OpenOutput(const Settings& settings, int out) {
    if (settings.output.empty() || settings.output == "-") {
      return OutputFile::ForDescriptor(out, std::string(kStdoutName));
    }
    return OutputFile::ForPath(settings.output);
  }

  void InputFailed(BlockPipeline& pipeline, std::string_view name, std::string_view reason) {
    // Let what came before reach the output first, so messages keep their
    // place among the trace lines.
    pipeline.Drain();
    err_.Say(std::string(name) + ": " + std::string(reason));
    input_failed_ = true;
  }

  void ConvertInput(std::size_t index, BlockPipeline& pipeline) {
    const std::string& file = settings_.files[index];
    const std::string& name = inputs_[index].name;
    int fd = in_;
    if (file != "-") {
      do {
        fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
      } while (fd < 0 && errno == EINTR);
      if (fd < 0) {
        InputFailed(pipeline, name, std::strerror(errno));
        return;
      }
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      InputFailed(pipeline, name, std::strerror(errno));
    } else if (S_ISDIR(st.st_mode)) {
      InputFailed(pipeline, name, std::strerror(EISDIR));
    } else if (const auto out_id = output_.DirectRegularFile();
               out_id && S_ISREG(st.st_mode) && st.st_size > 0 &&
               *out_id == FileId{st.st_dev, st.st_ino}) {
      // Appending a file to itself would never reach its end.
      InputFailed(pipeline, name, "input file is output file");
    } else if (const int error = ReadBlocks(fd, index, pipeline); error != 0) {
      InputFailed(pipeline, name, std::strerror(error));
    }
    if (fd != in_) ::close(fd);
  }

  // Cuts the input into blocks of whole lines and submits them; the last
  // block, possibly empty, is tagged as such. Returns 0 or a read's errno.
  int ReadBlocks(int fd, std::size_t index, BlockPipeline& pipeline) {
    std::string pending;
    pending.reserve(2 * block_size_);
    std::size_t searched = 0;  // bytes of `pending` known to hold no '\n'
    for (;;) {
      const ssize_t n = ReadAppend(fd, pending, block_size_);
      if (n <= 0) {
        pipeline.Submit(std::move(pending), BlockTag{index, true});
        return n < 0 ? static_cast<int>(-n) : 0;
      }
      // A slow producer (a terminal, a pipe from a program that waits) gets
      // each line back as soon as it is complete; otherwise gather a block.
      const bool more_waiting = InputReady(fd);
      if (more_waiting && pending.size() < block_size_) continue;
      const void* found = memrchr(pending.data() + searched, '\n', pending.size() - searched);
      if (found == nullptr) {
        searched = pending.size();
        if (!more_waiting && !pipeline.Drain()) return 0;
        continue;
      }
      const std::size_t cut = static_cast<std::size_t>(static_cast<const char*>(found) -
                                                       pending.data()) + 1;
      std::string rest;
      rest.reserve(std::max(2 * block_size_, pending.size() - cut + block_size_));
      rest.append(pending, cut);
      pending.resize(cut);
      if (!pipeline.Submit(std::move(pending), BlockTag{index, false})) return 0;
      if (!more_waiting && !pipeline.Drain()) return 0;
      pending = std::move(rest);
      searched = pending.size();
    }
  }

  // Runs on the thread that submits, in input order.
  bool WriteBlock(const BlockResult& result, const BlockTag& tag) {
    InputState& input = inputs_[tag.input];
    if (result.malformed && !input.first_malformed) {
      input.first_malformed = *result.malformed;
      input.first_malformed->line += input.lines + 1;
    }
    input.other_encoding_ok = input.other_encoding_ok && result.other_encoding_ok;
    input.lines += result.lines;

    if (!result.output.empty() && !output_.Write(result.output)) {
      if (output_.error() == EPIPE) {
        pipe_closed_ = true;  // the reader has all it wanted: end quietly
      } else {
        err_.FileError(output_.name(), output_.error());
        output_failed_ = true;
      }
      return false;
    }
    if (!result.trace.empty()) {
      if (const int error = WriteAll(err_.fd, result.trace); error != 0) {
        if (error == EPIPE) {
          pipe_closed_ = true;
        } else {
          output_failed_ = true;  // standard error itself failed: nothing to say it on
        }
        return false;
      }
    }
    if (tag.last_of_input && input.first_malformed) {
      err_.Say(MalformedWarning(input, settings_.encoding));
    }
    return true;
  }

  const Settings& settings_;
  int in_;
  Reporter err_;
  OutputFile output_;
  std::size_t block_size_ = kMaxBlock;
  std::vector<InputState> inputs_;
  bool input_failed_ = false;
  bool output_failed_ = false;
  bool pipe_closed_ = false;
};

}  // namespace

int RunCli(std::span<const std::string> args, int in, int out, int err) {
  const Reporter reporter{err};
  Settings settings;
  if (const std::optional<int> status = ParseArgs(args, settings, reporter, out)) return *status;

  // A closed pipe shows up as EPIPE from write(2) and ends the run quietly.
  struct sigaction ignore {};
  struct sigaction old_pipe {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  const int status = Run(settings, in, out, err).Go();
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  return status;
}

}  // namespace addrconv::cli
