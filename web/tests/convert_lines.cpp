// Converts standard input with the native engine, for comparing the page's
// WebAssembly build against it where the filter has no option to match:
//   web_convert_lines [--keep-front] [--reading] [--big5] < in > out
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "addrconv/converter.h"
#include "addrconv/tables.h"

int main(int argc, char** argv) {
  using addrconv::Converter;
  bool keep_front = false, reading = false;
  addrconv::Encoding encoding = addrconv::Encoding::kUtf8;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--keep-front") keep_front = true;
    else if (arg == "--reading") reading = true;
    else if (arg == "--big5") encoding = addrconv::Encoding::kBig5;
    else {
      std::cerr << "web_convert_lines: unknown argument " << arg << '\n';
      return 2;
    }
  }
  addrconv::TConvertOptions options{addrconv::coReplaceAll};
  if (keep_front) options.Include(addrconv::coAfterLastNonConversion);
  const Converter converter = reading ? Converter::ForReading(encoding, options)
                                      : Converter(addrconv::BuiltInTables(encoding), encoding, options);
  const std::string in(std::istreambuf_iterator<char>(std::cin), {});
  std::string out;
  converter.ConvertLinesAppend(in, out);
  std::cout << out;
  return std::cout.good() ? 0 : 1;
}
