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

#include <sys/stat.h>
#include <unistd.h>

#include "Changes.h"
#include "Detect.h"
#include "FileIo.h"
#include "Framer.h"
#include "Inputs.h"
#include "LineFormat.h"
#include "Options.h"
#include "OutputFile.h"
#include "Pipeline.h"
#include "Progress.h"
#include "Quote.h"
#include "Source.h"
#include "Stats.h"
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

Converter MakeConverter(const Settings& settings, Encoding encoding) {
  TConvertOptions options;
  if (!settings.first_only) options.Include(coReplaceAll);
  if (settings.ignore_case) options.Include(coIgnoreCase);
  if (settings.keep_front) options.Include(coAfterLastNonConversion);
  return settings.literal ? Converter(BuiltInTables(encoding), encoding, options)
                          : Converter::ForReading(encoding, options);
}

// The table format the options give, for an input in `encoding`: EF BB BF
// begins it as a byte-order mark only outside Big5, where those bytes are
// the first of its characters.
records::Format TableFormatOf(const Settings& settings, Encoding encoding) {
  const records::Format format =
      settings.csv ? records::Format::Csv(settings.delimiter) : records::Format::kTsv;
  return format.WithUtf8Mark(encoding != Encoding::kBig5);
}

std::unique_ptr<RecordFormat> MakeFormat(const Settings& settings, Encoding encoding,
                                         const Converter& converter) {
  if (!settings.csv && !settings.tsv) {
    return std::make_unique<LineFormat>(converter, settings.trace);
  }
  TableFormat::Settings table;
  table.format = TableFormatOf(settings, encoding);
  table.encoding = encoding;  // with -e auto, the input's own
  table.header = !settings.no_header;
  table.columns = settings.columns;
  table.added_names = settings.added_names;
  table.trace = settings.trace;
  return std::make_unique<TableFormat>(converter, table, settings.files.size());
}

std::unique_ptr<ChangeFinder> MakeChangeFinder(const Settings& settings,
                                               const RecordFormat& format,
                                               const Converter& converter) {
  if (!settings.csv && !settings.tsv) return std::make_unique<LineChanges>(converter);
  const auto& table = static_cast<const TableFormat&>(format);
  return std::make_unique<TableChanges>(table.format(), table, converter);
}

// What converts one encoding: with -e auto, one for each an input may have.
struct Conversion {
  Encoding encoding;
  Converter converter;
  std::unique_ptr<RecordFormat> format;
  std::unique_ptr<ChangeFinder> changes;
  Conversion(const Settings& settings, Encoding encoding)
      : encoding(encoding), converter(MakeConverter(settings, encoding)) {
    format = MakeFormat(settings, encoding, converter);
    changes = MakeChangeFinder(settings, *format, converter);
  }
};

void SubmitNote(Pipeline& pipeline, std::size_t index, BlockKind kind, std::string message) {
  auto block = std::make_unique<Block>();
  block->kind = kind;
  block->input = index;
  block->message = std::move(message);
  pipeline.Submit(std::move(block));
}

// Reads input `index` and hands it to the pipeline, ending with its kEnd.
void ConvertInput(const Settings& settings, std::size_t index, const Framer& framer,
                  std::size_t block_size, std::vector<std::unique_ptr<Conversion>>& conversions,
                  BufferPool& pool, Pipeline& pipeline, const Writer& writer, int in,
                  Progress* progress) {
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
    Conversion* conversion = conversions.front().get();
    if (!settings.auto_encoding && expected && *expected > block_size &&
        pipeline.workers() > 1) {
      // The workers read the file's blocks themselves, all at once; one
      // worker alone is faster with this thread reading ahead of it. Lines
      // are cut near each block's end; a table is read through here in small
      // pieces to find where its records end.
      const off_t start = ::lseek(input.fd(), 0, SEEK_CUR);
      const int fd = start < 0 ? -1 : ::dup(input.fd());
      if (fd >= 0) {
        InputCoding coding;
        coding.encoding = conversion->encoding;
        coding.format = conversion->format.get();
        coding.changes = conversion->changes.get();
        pipeline.BeginInput(index, coding);
        const auto file = std::make_shared<const SharedFile>(fd);
        std::atomic<std::uint64_t>* planned =
            progress != nullptr ? &progress->bytes_read() : nullptr;
        std::size_t done = 0;
        if (framer.CanFeedRanges(*conversion->format)) {
          done = framer.FeedRanges(file, start, *expected, index, pipeline, planned);
        } else if (framer.FeedTableRanges(file, start, *expected, *conversion->format, index,
                                          pipeline, planned)) {
          done = *expected;
        }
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
    if (progress != nullptr) read.bytes_read = &progress->bytes_read();
    std::unique_ptr<Source> source = ReadDescriptor(input.fd(), pool, read);
    InputCoding coding;
    if (settings.auto_encoding) {
      // The same first bytes whatever the block size and however they come.
      while (!source->at_end() && source->window().size() < kDetectBytes) {
        if (const int error = source->Fill(); error != 0) {
          failed(source->ErrorText(error));
          SubmitNote(pipeline, index, BlockKind::kEnd, {});
          return;
        }
      }
      const Detection detection = DetectEncoding(source->window(), source->at_end());
      if (!detection.decided) {
        coding.detected = true;
        coding.undecided = true;
        pipeline.BeginInput(index, coding);
        failed("cannot tell its encoding: " + detection.reason + "; give it with -e");
        SubmitNote(pipeline, index, BlockKind::kEnd, {});
        return;
      }
      for (const auto& candidate : conversions) {
        if (candidate->encoding == detection.encoding) conversion = candidate.get();
      }
      // As for -e big5 on the command line: such a byte is also the second
      // byte of Big5 characters.
      if (detection.encoding == Encoding::kBig5 && settings.csv && settings.delimiter >= 0x40) {
        coding.detected = true;
        coding.encoding = Encoding::kBig5;
        pipeline.BeginInput(index, coding);
        failed("is Big5, which --delimiter " + QuoteName(std::string(1, settings.delimiter)) +
               " cannot separate: it is also the second byte of Big5 characters");
        SubmitNote(pipeline, index, BlockKind::kEnd, {});
        return;
      }
      coding.detected = true;
      coding.bom = detection.bom;
      coding.ascii = detection.ascii;
      coding.utf16 = detection.utf16;
      if (coding.utf16 != Utf16Order::kNone) {
        source = DecodeUtf16(std::move(source), coding.utf16, pool);
      }
    }
    coding.encoding = conversion->encoding;
    coding.format = conversion->format.get();
    coding.changes = conversion->changes.get();
    pipeline.BeginInput(index, coding);
    if (const int error = framer.Feed(*source, *conversion->format, index, pipeline); error != 0) {
      failed(source->ErrorText(error));
    } else if (const int failure = source->failure(); failure != 0) {
      failed(source->ErrorText(failure));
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

// -n: each input's header, its columns numbered, to standard output or to
// -o's file, which is replaced as a conversion's would be; 1 when an input
// or the output failed.
int ListNames(const Settings& settings, int in, int out, int err) {
  OutputFile output = settings.output.empty() || settings.output == "-"
                          ? OutputFile::ForDescriptor(out, "<stdout>")
                          : OutputFile::ForPath(settings.output, !settings.no_sync);
  const auto output_failed = [&] {
    WriteAll(err, std::string(kProgram) + ": " + output.ErrorMessage() + "\n");
    return 1;
  };
  if (output.error() != 0) return output_failed();
  int status = 0;
  bool listed = false;  // a listing before this one, from which a blank line parts it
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
    // The header only: read until it ends, not the whole table; with -e
    // auto, at least as far as the conversion reads to choose the encoding.
    std::string bytes;
    std::optional<records::Header> header;
    std::optional<Detection> detection;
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
      if (settings.auto_encoding && !detection) {
        if (!at_end && bytes.size() < kDetectBytes) continue;
        detection = DetectEncoding(bytes, at_end);
        if (!detection->decided) break;
      }
      if (at_end || bytes.size() >= 2 * asked || !InputReady(input.fd())) {
        asked = bytes.size();
        if (detection && detection->utf16 != Utf16Order::kNone) {
          std::string text;
          Utf16ToUtf8(detection->utf16, bytes, text);
          header = records::ReadHeader(TableFormatOf(settings, Encoding::kUtf8), text, at_end);
        } else {
          header = records::ReadHeader(
              TableFormatOf(settings, detection ? detection->encoding : settings.encoding), bytes,
              at_end);
        }
        if (header || at_end) break;
      }
      if (bytes.size() > settings.max_line) break;
    }
    if (detection && !detection->decided) {
      failed("cannot tell its encoding: " + detection->reason + "; give it with -e");
      continue;
    }
    // As the conversion refuses it: the delimiter would split the names.
    if (detection && detection->encoding == Encoding::kBig5 && settings.csv &&
        settings.delimiter >= 0x40) {
      failed("is Big5, which --delimiter " + QuoteName(std::string(1, settings.delimiter)) +
             " cannot separate: it is also the second byte of Big5 characters");
      continue;
    }
    if (!header) {
      failed(bytes.size() > settings.max_line
                 ? "header longer than " + SizeLabel(settings.max_line) +
                       "; --max-line raises the limit"
                 : std::string(std::strerror(read_error)));
      continue;
    }
    const Encoding encoding = detection ? detection->encoding : settings.encoding;
    if (!detection || detection->utf16 == Utf16Order::kNone) {
      // Names listed as garbage, or as one column, would not say why.
      const std::string hint = HeaderHint(TableFormatOf(settings, encoding), encoding,
                                          std::string_view(bytes).substr(0, header->end), *header);
      if (!hint.empty()) {
        WriteAll(err, std::string(kProgram) + ": " + InputName(file) + ": " + hint + "\n");
      }
    }
    std::string listing;
    if (settings.files.size() > 1) {
      listing = std::string(listed ? "\n" : "") + "==> " + InputName(file) + " <==\n";
    }
    listing += NameListing(encoding, *header);
    if (!output.Write(listing)) {
      if (output.error() == EPIPE) return status;
      return output_failed();
    }
    listed = true;
  }
  if (status != 0 && output.replaces_file()) {
    output.Abandon();
    WriteAll(err, std::string(kProgram) + ": " + output.name() +
                      ": left untouched, since an input failed\n");
    return status;
  }
  if (!output.Commit() && output.error() != EPIPE) return output_failed();
  return status;
}

// The bytes the inputs hold, when every one is a regular file; 0 otherwise.
std::uint64_t TotalBytes(const Settings& settings, int in) {
  std::uint64_t total = 0;
  for (const std::string& file : settings.files) {
    struct stat st;
    const int status = file == "-" ? ::fstat(in, &st) : ::stat(file.c_str(), &st);
    if (status != 0 || !S_ISREG(st.st_mode)) return 0;
    off_t from = 0;
    if (file == "-") from = std::max<off_t>(::lseek(in, 0, SEEK_CUR), 0);
    total += static_cast<std::uint64_t>(std::max<off_t>(st.st_size - from, 0));
  }
  return total;
}

// Whether the file `id` is one of the inputs, by whatever name.
bool IsAnInput(const Settings& settings, int in, const FileId& id) {
  for (const std::string& file : settings.files) {
    if ((file == "-" ? DescriptorFileId(in) : PathFileId(file)) == id) return true;
  }
  return false;
}

// Whether the --changes file is one of the inputs. The changes replace
// their file at the end, as -o does; over an input they would replace the
// very data they describe.
bool ChangesNameAnInput(const Settings& settings, int in) {
  if (settings.changes == "-") return false;
  const std::optional<FileId> changes = PathFileId(settings.changes);
  return changes && IsAnInput(settings, in, *changes);
}

// Whether -o names a FIFO that is also an input. A FIFO is written directly,
// and opening it to write waits for a reader, while the reader would be this
// very run, which reads its inputs only once the output is open: the run
// would wait for ever.
bool OutputIsAFifoInput(const Settings& settings, int in) {
  if (settings.output.empty() || settings.output == "-") return false;
  struct stat st;
  if (::stat(settings.output.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
  return IsAnInput(settings, in, FileId{st.st_dev, st.st_ino});
}

// Whether `path` is where standard output already goes, by another name
// (`> c.tsv`, /dev/stdout): the changes and the output, one named so and
// the other on standard output, would go among each other, or the one
// replacing that file at the end would take the other's place. A terminal
// or /dev/null holds nothing to lose.
bool NamesTheStandardOutput(const std::string& path, int out) {
  if (path == "-") return false;
  const std::optional<FileId> named = PathFileId(path);
  struct stat out_stat;
  return named && ::fstat(out, &out_stat) == 0 && !S_ISCHR(out_stat.st_mode) &&
         FileId{out_stat.st_dev, out_stat.st_ino} == *named;
}

// Converts settings.files to settings.output. `shared_changes`: the
// changes go there, to a file that the caller opened and will commit,
// instead of to one of the run's own; `shared_stats`: the stats, for the
// caller to say.
int Run(const Settings& settings, int in, int out, int err, OutputFile* shared_changes = nullptr,
        std::vector<InputStats>* shared_stats = nullptr) {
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
  Writer::Reporting reporting;
  reporting.stats = settings.stats;
  reporting.literal = settings.literal;
  reporting.files = settings.files;
  reporting.shared_changes = shared_changes;
  reporting.shared_stats = shared_stats;
  if (!settings.changes.empty() && shared_changes == nullptr) {
    if (ChangesNameAnInput(settings, in)) {
      writer.Say(InputName(settings.changes) + ": --changes names an input");
      return 1;
    }
    if (to_stdout && NamesTheStandardOutput(settings.changes, out)) {
      writer.Say(InputName(settings.changes) + ": --changes names the standard output");
      return 1;
    }
    if (settings.changes == "-" && NamesTheStandardOutput(settings.output, out)) {
      writer.Say(InputName(settings.output) +
                 ": --output names the standard output, where --changes - goes");
      return 1;
    }
    reporting.changes.emplace(settings.changes == "-"
                                  ? OutputFile::ForDescriptor(out, "<stdout>")
                                  : OutputFile::ForPath(settings.changes, !settings.no_sync));
    if (reporting.changes->error() != 0) {
      writer.Say(reporting.changes->ErrorMessage());
      return 1;
    }
  }
  // By default only where a person watches: standard error a terminal, and
  // the output not that terminal too.
  const bool show_progress =
      settings.progress ||
      (!settings.no_progress && ::isatty(err) == 1 &&
       !(writer.output().fd() >= 0 && ::isatty(writer.output().fd()) == 1));
  // 0 when an input's size is not known (a pipe).
  const std::uint64_t total_bytes = TotalBytes(settings, in);
  std::optional<Progress> progress;
  if (show_progress) {
    progress.emplace(err, total_bytes, settings.progress);
    reporting.progress = &*progress;
  }
  writer.Report(std::move(reporting));

  std::vector<std::unique_ptr<Conversion>> conversions;
  conversions.push_back(std::make_unique<Conversion>(settings, settings.encoding));
  if (settings.auto_encoding) {
    conversions.push_back(std::make_unique<Conversion>(settings, Encoding::kBig5));
  }
  if (!conversions.front()->converter.ok()) {
    writer.Say(kCountMismatchMessage);
    return 1;
  }
  const RecordFormat& format = *conversions.front()->format;
  // Blocks are cut for the jobs asked for; converting is all processor
  // work, so threads beyond the processors would only hold memory.
  const std::size_t block_size =
      BlockSize(kInFlightBudget, static_cast<std::size_t>(settings.jobs));
  const Framer framer(block_size, settings.max_line);
  Pipeline::Settings pipeline_settings;
  pipeline_settings.jobs = std::min(settings.jobs, UsableCores());
  // A worker that no block would reach costs a thread's start and memory,
  // more than a small input takes to convert: an input of a few blocks
  // gets a worker per block and one more, for a block cut short.
  if (total_bytes > 0) {
    pipeline_settings.jobs = static_cast<int>(std::min<std::uint64_t>(
        static_cast<std::uint64_t>(pipeline_settings.jobs), total_bytes / block_size + 2));
  }
  pipeline_settings.budget = kInFlightBudget;
  pipeline_settings.chunk = kTraceChunk;
  pipeline_settings.encoding = settings.encoding;
  pipeline_settings.trace = settings.trace;
  pipeline_settings.interleave = settings.trace && writer.interleaves();
  pipeline_settings.stats = !settings.stats.empty();
  pipeline_settings.keep_changes = !settings.changes.empty();
  BufferPool pool(2 * block_size);
  try {
    Pipeline pipeline(format, writer, pool, pipeline_settings);
    if (progress) progress->Start();
    for (std::size_t i = 0; i < settings.files.size() && !pipeline.stopped(); ++i) {
      ConvertInput(settings, i, framer, block_size, conversions, pool, pipeline, writer, in,
                   progress ? &*progress : nullptr);
    }
    pipeline.Finish();
    if (progress) progress->Stop();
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
    // A closed pipe shows up as EPIPE from write(2), and a file grown past
    // its limit (ulimit -f) as EFBIG: both are then reported where they
    // happen instead of killing the process, help and version included.
    const IgnoredForTheRun pipe(SIGPIPE);
    const IgnoredForTheRun file_size(SIGXFSZ);
    Settings settings;
    if (const std::optional<int> status = ParseArgs(args, out, err, settings)) return *status;
    if (OutputIsAFifoInput(settings, in)) {
      WriteAll(err, std::string(kProgram) + ": " + QuoteName(settings.output) +
                        ": a FIFO cannot be both an input and the output\n");
      return 1;
    }
    HintAtTheTerminal(settings, in, err);
    if (settings.list_names) return ListNames(settings, in, out, err);
    if (!settings.in_place) return Run(settings, in, out, err);
    // Each file is its own input and output, replaced only when it went
    // well; one that fails leaves the others converted. Their changes go
    // to one file, which lists the changes of every file replaced.
    std::optional<OutputFile> changes;
    if (!settings.changes.empty()) {
      if (ChangesNameAnInput(settings, in)) {
        WriteAll(err, std::string(kProgram) + ": " + InputName(settings.changes) +
                          ": --changes names an input\n");
        return 1;
      }
      changes.emplace(OutputFile::ForPath(settings.changes, !settings.no_sync));
      if (changes->error() != 0 || !changes->Write(kChangesHeader)) {
        WriteAll(err, std::string(kProgram) + ": " + changes->ErrorMessage() + "\n");
        return 1;
      }
    }
    int status = 0;
    // One summary at the end, of every file converted.
    std::vector<InputStats> stats;
    for (const std::string& file : settings.files) {
      // A FIFO or a device has no content to replace: written directly,
      // as -o writes one, a FIFO would wait for a reader while this very
      // run is the one that would read it, and never end. A name that is
      // no file has nothing to leave untouched either.
      struct stat st;
      const bool found = ::stat(file.c_str(), &st) == 0;
      if (!found || (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))) {
        WriteAll(err, std::string(kProgram) + ": " + InputName(file) + ": " +
                          (found ? "not a regular file, which -i cannot replace"
                                 : std::strerror(errno)) +
                          "\n");
        status = 1;
        continue;
      }
      Settings one = settings;
      one.files = {file};
      one.output = file;
      status = std::max(status, Run(one, in, out, err, changes ? &*changes : nullptr, &stats));
    }
    if (!stats.empty()) {
      const std::string summary = settings.stats == "json"
                                      ? StatsJson(stats)
                                      : std::string(kProgram) + ": " + StatsText(stats) + "\n";
      if (WriteAll(err, summary) != 0) status = 1;
    }
    if (changes && !changes->Commit()) {
      WriteAll(err, std::string(kProgram) + ": " + changes->ErrorMessage() + "\n");
      return 1;
    }
    return status;
  } catch (const std::bad_alloc&) {
    WriteAll(err, std::string(kProgram) + ": out of memory\n");
    return 1;
  }
}

}  // namespace addrconv::cli
