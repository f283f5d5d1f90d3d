// Converts standard input with the native engine, for comparing the page's
// WebAssembly build against it in its table cases, whose added column the
// page names itself, "NAME (ASCII)"; the lines and the reading mode are
// compared with the filter:
//   web_convert_lines [--keep-front] [--reading] [--big5]
//                     [--csv N | --tsv N [--no-header] [--add]] < in > out
// With --csv or --tsv only column N (1-based) is converted; --add keeps it and
// inserts the converted copy after it, named as the page names it.
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "addrconv/converter.h"
#include "addrconv/records.h"
#include "addrconv/tables.h"

namespace records = addrconv::records;

int main(int argc, char** argv) {
  using addrconv::Converter;
  bool keep_front = false, reading = false, header = true, add = false;
  addrconv::Encoding encoding = addrconv::Encoding::kUtf8;
  std::optional<records::Format> format;
  std::size_t column = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--keep-front")
      keep_front = true;
    else if (arg == "--reading")
      reading = true;
    else if (arg == "--big5")
      encoding = addrconv::Encoding::kBig5;
    else if ((arg == "--csv" || arg == "--tsv") && i + 1 < argc) {
      format = arg == "--csv" ? records::Format::kCsv : records::Format::kTsv;
      column = std::strtoul(argv[++i], nullptr, 10) - 1;
    } else if (arg == "--no-header")
      header = false;
    else if (arg == "--add")
      add = true;
    else {
      std::cerr << "web_convert_lines: unknown argument " << arg << '\n';
      return 2;
    }
  }
  addrconv::TConvertOptions options{addrconv::coReplaceAll};
  if (keep_front) options.Include(addrconv::coAfterLastNonConversion);
  const Converter converter = reading
                                  ? Converter::ForReading(encoding, options)
                                  : Converter(addrconv::BuiltInTables(encoding), encoding, options);
  if (format) format = format->WithUtf8Mark(encoding != addrconv::Encoding::kBig5);
  const std::string in(std::istreambuf_iterator<char>(std::cin), {});
  std::string out;
  if (!format) {
    converter.ConvertLinesAppend(in, out);
  } else {
    const std::optional<records::Header> h = records::ReadHeader(*format, in, true);
    records::Columns columns;
    columns.indices.push_back(column);
    if (add) {
      const std::string name = header && h && column < h->names.size() ? h->names[column] : "";
      columns.added_names.push_back(name + " (ASCII)");
    }
    const std::size_t start = header ? h->end : records::BomLength(*format, in);
    if (header) {
      records::TransformHeader(*format, std::string_view(in).substr(0, start), columns, out);
    } else {
      out.append(in, 0, start);
    }
    records::TransformBlock(
        *format, std::string_view(in).substr(start), columns,
        [&](std::string_view content, std::string& o) { converter.ConvertAppend(content, o); },
        out);
  }
  std::cout << out;
  return std::cout.good() ? 0 : 1;
}
