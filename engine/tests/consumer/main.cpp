// A program of another project: reads one floor number with the installed
// engine, so that it builds, links and runs only where the install is whole.
#include <cstdio>
#include <string>

#include "addrconv/converter.h"

int main() {
  const addrconv::Converter reading =
      addrconv::Converter::ForReading(addrconv::Encoding::kUtf8, {});
  const std::string floor = reading.Convert("三樓");
  std::printf("%s\n", floor.c_str());
  return floor == "3F" ? 0 : 1;
}
