/*
 * Turns the argument list into a consistent Settings, or into an exit status whose text has
 * already been written. ParseArgs binds each option to a member of Settings and lets CLI11 fill
 * them, then checks the combinations of options that CLI11 was not told about, and derives the
 * encoding, the delimiter and the line limit from the text as typed. The order matters: later
 * checks rely on what earlier ones have ruled out, and the default input is filled in last,
 * because some checks must still see that no file was named. The size helpers read and print byte
 * counts.
 */
#include "Options.h"

#include <sched.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>

#include "FileIo.h"
#include "Quote.h"

#ifndef ADDRCONV_VERSION
#define ADDRCONV_VERSION "unknown"
#endif

namespace addrconv::cli {

// Asks for the affinity mask first, since a process confined to a few cores (by taskset, say)
// gains nothing from a thread for each core of the machine. If that call fails, the library's
// count is used, where 0 means unknown. The result is at least 1.
int UsableCores() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

namespace {

// Capped because this value is stored without passing through the range check on --jobs, which
// sees only what was typed.
int DefaultJobs() { return std::min(UsableCores(), kMaxJobs); }

// "1G", "512M", "64K" or a number of bytes; nothing when it is none of them.
std::optional<std::size_t> ParseSize(const std::string& text) {
  std::size_t value = 0;
  std::size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Tested before multiplying, since unsigned overflow would wrap silently to a small size. The
    // bound is the largest value for which value * 10 + 9 still fits, so it holds whatever the
    // next digit is.
    if (value > (SIZE_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<std::size_t>(text[i] - '0');
  }
  // At least one digit is required: an empty text, "G" and "-5" all stop here.
  if (i == 0) return std::nullopt;
  int shift = 0;
  if (i < text.size()) {
    // Setting bit 0x20 turns an ASCII capital into its small letter ('K' is 0x4B, 'k' is 0x6B), so
    // both cases of a suffix are taken.
    switch (text[i] | 0x20) {
      case 'k':
        shift = 10;
        break;
      case 'm':
        shift = 20;
        break;
      case 'g':
        shift = 30;
        break;
      case 't':
        shift = 40;
        break;
      default:
        return std::nullopt;
    }
    // The suffix must be the last character: "1GB" is refused, not read as "1G".
    if (++i != text.size()) return std::nullopt;
  }
  // Refuses a size whose high bits the shift would drop. With a 64-bit size_t, 16777215T passes,
  // as SIZE_MAX >> 40 is 16777215, and 16777216T, which is 2^64, does not. A shift of 0 lets any
  // value through.
  if (value > (SIZE_MAX >> shift)) return std::nullopt;
  return value << shift;
}

}  // namespace

// Uses the largest unit that divides the size exactly, so that a message never rounds a limit:
// 1610612736 is no multiple of 1 GiB and gives "1536 MiB", and 1000 gives "1000 bytes". The first
// test keeps 0, which every unit divides, from becoming "0 GiB".
std::string SizeLabel(std::size_t bytes) {
  for (const auto& [shift, unit] : {std::pair{30, "GiB"}, {20, "MiB"}, {10, "KiB"}}) {
    if (bytes >= (std::size_t{1} << shift) && bytes % (std::size_t{1} << shift) == 0) {
      return std::to_string(bytes >> shift) + " " + unit;
    }
  }
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// `args` comes without the program's name. Returns nullopt when the run should go on, else the
// exit status: 0 for help or the version, 1 when writing that answer failed, 2 for a usage error.
// Settings may be partly filled when a status is returned, so it should not be used then.
std::optional<int> ParseArgs(std::span<const std::string> args, int out, int err,
                             Settings& settings) {
  // The options declared below write straight into the members they are bound to. A member whose
  // option is not given keeps the value it came in with, which is how defaults work here.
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
                 "utf-8 (the default), big5 (also cp950) or auto:\n"
                 "chosen per input from its first 64 KiB (UTF-8,\n"
                 "Big5, or UTF-16 with a byte-order mark)")
      ->type_name("ENC")
      ->check(CLI::IsMember({"utf-8", "utf8", "big5", "cp950", "auto"}, CLI::ignore_case)
                 .description(""));
  app.add_flag("-t,--trace", settings.trace,
               "Write each line's trace to standard error: the\n"
               "line, an empty line, one line per replacement");
  // The option is kept to ask later whether it was given at all: `-o ""` and no -o both leave
  // settings.output empty.
  CLI::Option* output =
      app.add_option("-o,--output", settings.output,
                     "Write to FILE instead of standard output; it is\n"
                     "replaced only when all went well, so FILE may\nalso be an input")
          ->type_name("FILE");
  app.add_flag("--no-sync", settings.no_sync,
               "Do not wait for -o's file to reach the disk\nbefore it replaces the old one");
  // Must be set before parsing, which overwrites it only when -j is given.
  settings.jobs = DefaultJobs();
  app.add_option("-j,--jobs", settings.jobs,
                 "Convert on up to N threads (default: the number\n"
                 "of cores; a small file takes fewer); the output\n"
                 "is the same for every N")
      ->type_name("N")
      ->check(CLI::Validator(
          [](std::string& value) -> std::string {
            // Plain digits only: CLI11's own conversion would also take forms such as 0x10. The
            // range is checked separately.
            const bool digits =
                !value.empty() && std::all_of(value.begin(), value.end(),
                                              [](char c) { return c >= '0' && c <= '9'; });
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
            // ParseSize accepts 0, so it is refused here. The option stores the text, not the
            // number; it is parsed again at the end of ParseArgs, which can count on a result
            // because the text passed this check.
            const auto size = ParseSize(value);
            return size && *size > 0 ? "" : QuoteName(value) + " is not a size such as 2G";
          },
          ""));
  app.add_flag("--csv", settings.csv,
               "Read a CSV table (RFC 4180) and convert only the\n"
               "columns named by -c; every other byte is copied");
  app.add_flag("--tsv", settings.tsv, "Read a TSV table (tabs, no quoting), as --csv");
  // One argument for each -c. An option bound to a vector otherwise goes on taking the arguments
  // that follow, and `-c 2 list.csv` would make list.csv a second column instead of an input.
  app.add_option("-c,--column", settings.columns,
                 "With --csv or --tsv: the columns to convert, by\n"
                 "header name or 1-based number, as a list:\n"
                 "-c 2,3  -c 2-4  -c 地址,備註; a name holding a\n"
                 "comma goes in double quotes: -c '\"a,b\",3'.\n"
                 "Names are typed in UTF-8 whatever -e says;\n"
                 "repeat -c for more columns")
      ->type_name("COLUMN")
      ->allow_extra_args(false);
  app.add_option("--add-column", settings.added_names,
                 "Keep each -c column and insert its converted\n"
                 "value after it as a new column NAME (one\n"
                 "--add-column per chosen column, in order),\n"
                 "written in the file's encoding")
      ->type_name("NAME")
      ->allow_extra_args(false);
  app.add_flag("--no-header", settings.no_header,
               "The table's first row is data: -c takes numbers");
  // Column selection and in-place conversion, as csvkit, xsv and sed users
  // type them.
  app.add_option("-d,--delimiter", settings.delimiter_text,
                 "With --csv: the byte between fields, e.g. ';',\n"
                 "'|' or tab (\\t); default ','")
      ->type_name("CHAR");
  app.add_flag("-n,--names", settings.list_names,
               "With --csv or --tsv: list the header's columns,\n"
               "numbered, in UTF-8, and exit");
  app.add_flag("-i,--in-place", settings.in_place,
               "Convert each FILE into itself, replacing it only\n"
               "when all went well, as -o does");
  // Reporting on a run.
  // A flag, so that `--stats FILE` leaves FILE an input; --stats=json
  // gives its value.
  app.add_flag("--stats", settings.stats,
               "At the end, say on standard error how many lines\n"
               "(fields, per column, for tables) changed, the\n"
               "malformed bytes and the encoding; --stats=json\n"
               "says it as JSON for scripts")
      ->type_name("[=json]")
      ->check(CLI::Validator(
          [](std::string& value) {
            // "true" is what the flag alone gives, never written by hand.
            return value == "true" || value == "text" || value == "json"
                       ? std::string()
                       : "takes text or json, not " + QuoteName(value);
          },
          ""));
  app.add_option("--changes", settings.changes,
                 "Write each changed line or field to FILE as a\n"
                 "row of TSV: input, line, column, before, after")
      ->type_name("FILE");
  app.add_flag("--progress", settings.progress,
               "Show a progress line on standard error, even when\n"
               "it is no terminal or the run is short");
  app.add_flag("--no-progress", settings.no_progress, "Never show the progress line");
  app.set_version_flag("-V,--version", std::string(kProgram) + " " + ADDRCONV_VERSION,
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
      "        Keep the third column and add its converted form after it.\n"
      "  addrconv -i --csv -d ';' -c 2-3 a.csv b.csv\n"
      "        Convert columns 2 and 3 of two ';'-separated files, each in place.\n"
      "  addrconv -e big5 --csv -n list.csv\n"
      "        List the columns of a Big5 table by number and name.");

  const auto usage_error = [&](std::string_view message) {
    WriteAll(err, std::string(kProgram) + ": " + std::string(message) + "\n" +
                      "Try 'addrconv --help' for more information.\n");
    return 2;
  };
  // Help and the version go to standard output, whose failure fails the run
  // as it does for converted text.
  const auto write_answer = [&](const std::string& text) {
    const int error = WriteAll(out, text);
    // EPIPE means that the reader has left, as `--help | head -1` may do once it has its line;
    // that is no failure. Another error, such as a full disk, is reported and gives 1.
    if (error == 0 || error == EPIPE) return 0;
    WriteAll(err, std::string(kProgram) + ": <stdout>: " + std::strerror(error) + "\n");
    return 1;
  };
  // CLI11 takes "--output=" with nothing after the '=' for "--output" alone,
  // and the next argument, an input, for its value.
  for (const std::string& arg : args) {
    // What follows "--" is a file name, even one that looks like an option.
    if (arg == "--") break;
    // The first '=' must also be the last character. "--output=" is caught, while
    // "--add-column=a=" has its first '=' at index 12 and its last at 14, and so passes with the
    // value "a=".
    if (arg.size() > 3 && arg.starts_with("--") && arg.back() == '=' &&
        arg.find('=') == arg.size() - 1) {
      return usage_error(arg.substr(0, arg.size() - 1) + ": the value after '=' is empty");
    }
  }
  // CLI11 reads "-k=1" as -k followed by the flags "=1", and names an
  // argument "-=1" that was never typed: the one that was, if any. Values
  // of options are skipped, as `-o -k=1` writes to the file -k=1.
  const auto short_flag_with_a_value = [&]() -> std::optional<std::string> {
    // Asks the declared options themselves, so that an option added above needs no second list
    // here. An unknown name counts as taking no value.
    const auto takes_value = [&](const std::string& name) {
      const CLI::Option* option = app.get_option_no_throw(name);
      return option != nullptr && option->get_expected_max() > 0;
    };
    bool is_value = false;
    for (const std::string& arg : args) {
      // Reading the flag also clears it, so just one argument is skipped after an option that
      // waits for its value.
      if (std::exchange(is_value, false)) continue;
      if (arg == "--") break;
      if (arg.starts_with("--")) {
        // "--output=x" brings its value along; "--output" alone takes the next argument.
        is_value = arg.find('=') == std::string::npos && takes_value(arg);
        continue;
      }
      if (arg.size() < 2 || arg[0] != '-') continue;
      // Walks a cluster of short flags letter by letter. In "-kt=1" both k and t are flags, so the
      // '=' at index 3 is blamed on -t. In "-ofile" the walk stops at o, as the rest is its value;
      // in "-ko" o is the last letter, so the next argument is the value.
      for (std::size_t i = 1; i < arg.size(); ++i) {
        if (arg[i] == '=' && i > 1) return QuoteName(arg) + ": -" + arg[i - 1] + " takes no value";
        const std::string name = {'-', arg[i]};
        // An unknown letter ends the search in this argument, which leaves CLI11's own message to
        // name it.
        if (app.get_option_no_throw(name) == nullptr) break;
        if (takes_value(name)) {
          is_value = i + 1 == arg.size();
          break;
        }
      }
    }
    return std::nullopt;
  };
  // This overload of parse() takes its arguments from the back of the vector, so they are handed
  // over in reverse.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    // Help, the version and leftover arguments arrive as exceptions derived from ParseError, so
    // their handlers must stand before the general one, or asking for help would end as a usage
    // error.
    app.parse(std::move(reversed));
  } catch (const CLI::CallForHelp&) {
    return write_answer(app.help());
  } catch (const CLI::CallForVersion& version) {
    return write_answer(std::string(version.what()) + "\n");
  } catch (const CLI::ExtrasError& error) {
    return usage_error(short_flag_with_a_value().value_or(error.what()));
  } catch (const CLI::ParseError& error) {
    return usage_error(error.what());
  }
  if (settings.literal && settings.read)
    return usage_error("--literal and --read exclude each other");
  for (const auto& [given, name] :
       {std::pair{settings.first_only, "--first-only"}, {settings.ignore_case, "--ignore-case"}}) {
    if (given && !settings.literal) {
      return usage_error(std::string(name) + " belongs to the literal conversion: add --literal");
    }
  }
  // Past this check an empty settings.output can only mean that -o was not given, which the checks
  // below rely on.
  if (output->count() > 0 && settings.output.empty()) {
    return usage_error("--output: the file name is empty; use -o - for standard output");
  }
  const bool table = settings.csv || settings.tsv;
  if (settings.csv && settings.tsv) return usage_error("--csv and --tsv exclude each other");
  if (table && settings.columns.empty() && !settings.list_names) {
    return usage_error(std::string(settings.csv ? "--csv" : "--tsv") +
                       " needs a column to convert: -c NAME or -c NUMBER");
  }
  if (!table &&
      (!settings.columns.empty() || !settings.added_names.empty() || settings.no_header)) {
    return usage_error("--column, --add-column and --no-header need --csv or --tsv");
  }
  // A list or a range holds several columns; the header will tell.
  const bool one_column_each = std::none_of(
      settings.columns.begin(), settings.columns.end(),
      [](const std::string& c) { return c.find_first_of(",-") != std::string::npos; });
  // Counts are compared only when no -c holds a comma or a hyphen. `-c 2 -c 5 --add-column a`
  // fails here, one name against two columns; `-c 2-3 --add-column a` passes for now, as does a
  // column named "a-b", which looks like a range until the header is read.
  if (!settings.added_names.empty() && one_column_each &&
      settings.added_names.size() != settings.columns.size()) {
    return usage_error("give one --add-column NAME for each -c COLUMN");
  }
  // -c and the conversion's options are ignored, so that -n can be added to
  // the command line of a conversion; these would promise what -n never
  // does.
  if (settings.list_names) {
    // --stats can be tested by its text, since the flag alone stores "true"; --changes is counted,
    // so that an empty file name is noticed too.
    for (const auto& [given, name] : {std::pair{!settings.stats.empty(), "--stats"},
                                      {app.count("--changes") > 0, "--changes"},
                                      {settings.in_place, "--in-place"}}) {
      if (given) {
        return usage_error(std::string(name) + " does not go with --names, which converts nothing");
      }
    }
  }
  // Reporting on a run.
  if (settings.progress && settings.no_progress) {
    return usage_error("--progress and --no-progress exclude each other");
  }
  if (app.count("--changes") > 0 && settings.changes.empty()) {
    return usage_error("--changes: the file name is empty; use --changes - for standard output");
  }
  // Compares the files, not the spelling, so "out.txt" and "./out.txt" are caught as one. "-" is
  // left out on both sides because it stands for standard output, not for a file of that name.
  if (!settings.changes.empty() && settings.changes != "-" && !settings.output.empty() &&
      settings.output != "-" && NameTheSameFile(settings.changes, settings.output)) {
    return usage_error("--changes and --output name the same file");
  }
  // Must come before the next check: --in-place leaves settings.output empty, and the user would
  // be told to add -o, which --in-place excludes.
  if (settings.changes == "-" && settings.in_place) {
    return usage_error("--changes - does not go with --in-place; name a file for the changes");
  }
  if (settings.changes == "-" && (settings.output.empty() || settings.output == "-")) {
    return usage_error("--changes - needs -o FILE, or the changes would go among the output");
  }
  if (settings.stats == "true") settings.stats = "text";  // --stats alone
  settings.auto_encoding = CLI::detail::to_lower(settings.encoding_name) == "auto";

  const std::string name = CLI::detail::to_lower(settings.encoding_name);
  // Any other accepted name gives UTF-8, "auto" included, so auto_encoding has to be looked at
  // before this value is taken as the user's choice.
  settings.encoding = name == "big5" || name == "cp950" ? Encoding::kBig5 : Encoding::kUtf8;
  // Column selection and in-place conversion.
  if (app.count("--delimiter") > 0) {
    if (!settings.csv) {
      return usage_error(settings.tsv ? "--delimiter is for --csv; --tsv always uses tabs"
                                      : "--delimiter is for --csv");
    }
    const std::string& d = settings.delimiter_text;
    // In a shell, '\t' in quotes arrives as a backslash and a t; a real tab and the word "tab" are
    // taken as well.
    if (d == "\\t" || d == "tab" || d == "\t") {
      settings.delimiter = '\t';
    } else if (d.size() != 1 || static_cast<unsigned char>(d[0]) >= 0x80 || d[0] == '"' ||
               d[0] == '\r' || d[0] == '\n') {
      // The length test also refuses an empty delimiter and a character such as '、', which is
      // three bytes in UTF-8. A quote or a line break already has a meaning of its own in CSV.
      return usage_error("--delimiter takes one ASCII character other than '\"' and a line "
                         "break, or \\t for a tab; not " + QuoteName(d));
    } else {
      settings.delimiter = d[0];
    }
    // 0x40..0x7E is also the second byte of many Big5 characters, which
    // would split them.
    if (settings.encoding == Encoding::kBig5 && settings.delimiter >= 0x40) {
      return usage_error("--delimiter " + QuoteName(d) +
                         " cannot separate Big5 text: it is also the second byte of Big5 "
                         "characters; use ',', ';' or \\t");
    }
  }
  if (settings.list_names && !table) return usage_error("--names needs --csv or --tsv");
  if (settings.list_names && settings.no_header) {
    return usage_error("--names lists the header row, and --no-header says there is none");
  }
  if (settings.in_place) {
    if (output->count() > 0) return usage_error("--in-place and --output exclude each other");
    // Asked while the list is still as typed: once "-" is filled in below, this mistake would be
    // reported as an attempt to replace standard input.
    if (settings.files.empty()) return usage_error("--in-place needs the files to convert");
    if (std::find(settings.files.begin(), settings.files.end(), "-") != settings.files.end()) {
      return usage_error("--in-place cannot replace standard input; name the files");
    }
  }
  // `--add-column list.csv` with no FILE after it took the file for the
  // name, and would wait on the terminal.
  if (settings.files.empty()) {
    for (const std::string& added : settings.added_names) {
      struct stat st;
      // Only the name of an existing regular file is suspicious: `--add-column clean < list.csv`
      // goes through as long as no file is called clean.
      if (::stat(added.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        return usage_error("--add-column takes the new column's name, and " + QuoteName(added) +
                           " is a file with nothing after it: write --add-column NAME " +
                           QuoteName(added));
      }
    }
  }
  // Without --max-line the limit that Settings came with stays.
  if (!settings.max_line_text.empty()) settings.max_line = *ParseSize(settings.max_line_text);
  // After this line the list holds at least one input, so callers need no case for an empty one.
  if (settings.files.empty()) settings.files.emplace_back("-");
  return std::nullopt;
}

}  // namespace addrconv::cli
