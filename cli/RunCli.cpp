// The filter's wiring: the command line gives the settings, the inputs are
// opened one after another and cut into blocks by the framer, the pipeline's
// workers convert them with one shared converter, and the writer puts the
// results out in order and decides the exit status.
#include "RunCli.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "FileIo.h"
#include "Framer.h"
#include "Inputs.h"
#include "LineFormat.h"
#include "Options.h"
#include "OutputFile.h"
#include "Pipeline.h"
#include "Source.h"
#include "TableFormat.h"
#include "Writer.h"
#include "addrconv/converter.h"
#include "addrconv/tables.h"

namespace addrconv::cli {
namespace {

// Bytes in flight across reading, converting and writing, input, output and
// working memory together, however many jobs run.
constexpr std::size_t kInFlightBudget = 48u << 20;
// Trace bytes a block may queue before its worker waits for the writer.
constexpr std::size_t kTraceChunk = 256u << 10;

Converter MakeConverter(const Settings& settings) {
  TConvertOptions options;
  if (!settings.first_only) options.Include(coReplaceAll);
  if (settings.ignore_case) options.Include(coIgnoreCase);
  if (settings.keep_front) options.Include(coAfterLastNonConversion);
  return settings.literal ? Converter(BuiltInTables(settings.encoding), settings.encoding, options)
                          : Converter::ForReading(settings.encoding, options);
}

std::unique_ptr<RecordFormat> MakeFormat(const Settings& settings, const Converter& converter) {
  if (!settings.csv && !settings.tsv) {
    return std::make_unique<LineFormat>(converter, settings.trace);
  }
  TableFormat::Settings table;
  table.format = settings.csv ? records::Format::Csv(settings.delimiter) : records::Format::kTsv;
  table.encoding = settings.encoding;
  table.header = !settings.no_header;
  table.columns = settings.columns;
  table.added_names = settings.added_names;
  table.trace = settings.trace;
  return std::make_unique<TableFormat>(converter, table, settings.files.size());
}

void SubmitNote(Pipeline& pipeline, std::size_t index, BlockKind kind, std::string message) {
  auto block = std::make_unique<Block>();
  block->kind = kind;
  block->input = index;
  block->message = std::move(message);
  pipeline.Submit(std::move(block));
}

// Reads input `index` and hands it to the pipeline, ending with its kEnd.
void ConvertInput(const Settings& settings, std::size_t index, const Framer& framer,
                  std::size_t block_size, RecordFormat& format, BufferPool& pool,
                  Pipeline& pipeline, const Writer& writer, int in) {
  const std::string& file = settings.files[index];
  const Input input(file, in, writer.output().DirectRegularFile());
  const auto failed = [&](std::string_view reason) {
    SubmitNote(pipeline, index, BlockKind::kMessage, InputName(file) + ": " + std::string(reason));
  };
  if (input.fd() < 0) {
    failed(input.error());
    return;
  }
  try {
    std::optional<std::size_t> expected = input.size();
    if (expected && *expected > block_size && framer.CanFeedRanges(format) &&
        pipeline.workers() > 1) {
      // The workers read the file themselves, all at once; one worker alone
      // is faster with this thread reading ahead of it.
      const off_t start = ::lseek(input.fd(), 0, SEEK_CUR);
      const int fd = start < 0 ? -1 : ::dup(input.fd());
      if (fd >= 0) {
        const auto file = std::make_shared<const SharedFile>(fd);
        const std::size_t done = framer.FeedRanges(file, start, *expected, index, pipeline);
        // Left where reading would leave it, at the end or where Feed() goes on.
        ::lseek(input.fd(), start + static_cast<off_t>(done), SEEK_SET);
        *expected -= done;
        if (*expected == 0) {
          SubmitNote(pipeline, index, BlockKind::kEnd, {});
          return;
        }
      }
    }
    ReadSettings read;
    read.read_size = block_size;
    read.max_window = framer.MaxWindow();
    read.expected_size = expected;
    read.before_growing = [&pipeline](std::size_t capacity) { pipeline.WaitForRoom(capacity); };
    const std::unique_ptr<Source> source = ReadDescriptor(input.fd(), pool, read);
    if (const int error = framer.Feed(*source, format, index, pipeline); error != 0) {
      failed(ReadErrorText(error));
    }
  } catch (const std::bad_alloc&) {
    SubmitNote(pipeline, index, BlockKind::kFailure, "out of memory");
  }
  SubmitNote(pipeline, index, BlockKind::kEnd, {});
}

// Someone typing addresses at the filter would otherwise see nothing at all.
void HintAtTheTerminal(const Settings& settings, int in, int err) {
  if (std::find(settings.files.begin(), settings.files.end(), "-") != settings.files.end() &&
      ::isatty(in) == 1) {
    WriteAll(err, std::string(kProgram) + ": reading addresses from the terminal; Ctrl-D ends\n");
  }
}

// -n: each input's header, its columns numbered; 1 when an input failed.
int ListNames(const Settings& settings, int in, int out, int err) {
  const records::Format format =
      settings.csv ? records::Format::Csv(settings.delimiter) : records::Format::kTsv;
  int status = 0;
  for (const std::string& file : settings.files) {
    const auto failed = [&](const std::string& reason) {
      WriteAll(err, std::string(kProgram) + ": " + InputName(file) + ": " + reason + "\n");
      status = 1;
    };
    const Input input(file, in, std::nullopt);
    if (input.fd() < 0) {
      failed(input.error());
      continue;
    }
    // The header only: read until it ends, not the whole table.
    std::string bytes;
    std::optional<records::Header> header;
    bool at_end = false;
    int read_error = 0;
    // Asked again once the bytes have doubled, or when nothing more is
    // waiting (a terminal's line), which keeps a long header linear.
    std::size_t asked = 0;
    for (;;) {
      char buffer[65536];
      const ssize_t got = ::read(input.fd(), buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        read_error = errno;
        break;
      }
      at_end = got == 0;
      bytes.append(buffer, static_cast<std::size_t>(got));
      if (at_end || bytes.size() >= 2 * asked || !InputReady(input.fd())) {
        asked = bytes.size();
        header = records::ReadHeader(format, bytes, at_end);
        if (header || at_end) break;
      }
      if (bytes.size() > settings.max_line) break;
    }
    if (!header) {
      failed(bytes.size() > settings.max_line
                 ? "header longer than " + SizeLabel(settings.max_line) +
                       "; --max-line raises the limit"
                 : std::string(std::strerror(read_error)));
      continue;
    }
    std::string listing;
    if (settings.files.size() > 1) {
      listing = std::string(&file == &settings.files.front() ? "" : "\n") + "==> " +
                InputName(file) + " <==\n";
    }
    listing += NameListing(settings.encoding, *header);
    if (const int error = WriteAll(out, listing); error != 0) {
      if (error == EPIPE) return status;
      WriteAll(err, std::string(kProgram) + ": <stdout>: " + std::strerror(error) + "\n");
      return 1;
    }
  }
  return status;
}

int Run(const Settings& settings, int in, int out, int err) {
  const bool to_stdout = settings.output.empty() || settings.output == "-";
  std::vector<std::string> names;
  for (const std::string& file : settings.files) names.push_back(InputName(file));
  Writer writer(to_stdout ? OutputFile::ForDescriptor(out, "<stdout>")
                          : OutputFile::ForPath(settings.output, !settings.no_sync),
                err, settings.encoding, std::move(names));
  if (writer.output().error() != 0) {
    writer.Say(writer.output().ErrorMessage());
    return 1;
  }
  const Converter converter = MakeConverter(settings);
  if (!converter.ok()) {
    writer.Say(kCountMismatchMessage);
    return 1;
  }
  const std::unique_ptr<RecordFormat> format = MakeFormat(settings, converter);
  // Blocks are cut for the jobs asked for; converting is all processor
  // work, so threads beyond the processors would only hold memory.
  const std::size_t block_size =
      BlockSize(kInFlightBudget, static_cast<std::size_t>(settings.jobs));
  const Framer framer(block_size, settings.max_line);
  Pipeline::Settings pipeline_settings;
  pipeline_settings.jobs = std::min(settings.jobs, UsableCores());
  pipeline_settings.budget = kInFlightBudget;
  pipeline_settings.chunk = kTraceChunk;
  pipeline_settings.encoding = settings.encoding;
  pipeline_settings.trace = settings.trace;
  pipeline_settings.interleave = settings.trace && writer.interleaves();
  BufferPool pool(2 * block_size);
  try {
    Pipeline pipeline(*format, writer, pool, pipeline_settings);
    for (std::size_t i = 0; i < settings.files.size() && !pipeline.stopped(); ++i) {
      ConvertInput(settings, i, framer, block_size, *format, pool, pipeline, writer, in);
    }
    pipeline.Finish();
    if (pipeline.out_of_memory()) {
      writer.Say("out of memory");
      writer.Fail();
    }
  } catch (const std::system_error& error) {
    // Threads: nothing was written yet.
    writer.Say("cannot start " + std::to_string(pipeline_settings.jobs + 1) +
               " threads: " + error.code().message());
    writer.Fail();
  }
  return writer.Close();
}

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
    if (const std::optional<int> status = ParseArgs(args, out, err, settings)) return *status;
    // A closed pipe shows up as EPIPE from write(2), and a file grown past
    // its limit (ulimit -f) as EFBIG: both are then reported where they
    // happen instead of killing the process.
    const IgnoredForTheRun pipe(SIGPIPE);
    const IgnoredForTheRun file_size(SIGXFSZ);
    HintAtTheTerminal(settings, in, err);
    if (settings.list_names) return ListNames(settings, in, out, err);
    if (!settings.in_place) return Run(settings, in, out, err);
    // Each file is its own input and output, replaced only when it went
    // well; one that fails leaves the others converted.
    int status = 0;
    for (const std::string& file : settings.files) {
      Settings one = settings;
      one.files = {file};
      one.output = file;
      status = std::max(status, Run(one, in, out, err));
    }
    return status;
  } catch (const std::bad_alloc&) {
    WriteAll(err, std::string(kProgram) + ": out of memory\n");
    return 1;
  }
}

}  // namespace addrconv::cli
