// The filter's command line: what a run is asked to do, parsed and checked
// before anything is opened.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "addrconv/encoding.h"

namespace addrconv::cli {

inline constexpr std::string_view kProgram = "addrconv";
inline constexpr std::size_t kDefaultMaxLine = std::size_t{1} << 30;
inline constexpr int kMaxJobs = 1024;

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
  // Column selection and in-place conversion.
  std::string delimiter_text;  // -d as given
  char delimiter = ',';        // the CSV separator it names
  bool list_names = false;     // -n: list the header's columns and exit
  bool in_place = false;       // -i: each FILE is its own output
  // Reporting on a run: --stats, --changes, the progress line.
  bool auto_encoding = false;     // -e auto: chosen per input
  std::string stats;              // "", "text" or "json"
  std::string changes;            // --changes FILE; empty: none
  bool progress = false;          // --progress: always shown
  bool no_progress = false;       // --no-progress: never shown
};

// Parses `args` (the command line without the program name) into
// `settings`. Returns an exit status when the run ends here: 0 after
// writing help or the version to `out`, 2 after writing a usage error to
// `err`; nothing when there is work to do.
//   ParseArgs({"-k", "a.txt"}, 1, 2, settings) sets settings.keep_front and
//   settings.files == {"a.txt"}.
std::optional<int> ParseArgs(std::span<const std::string> args, int out, int err,
                             Settings& settings);

// The processors this process may run on (taskset, cgroups' cpusets).
int UsableCores();

// "2 MiB", "1 byte", "1000 bytes": a size for messages.
std::string SizeLabel(std::size_t bytes);

}  // namespace addrconv::cli
