#include <string>
#include <vector>

#include "FileIo.h"
#include "RunCli.h"

int main(int argc, char** argv) {
  // Before anything opens a file that could take a closed descriptor's place.
  addrconv::cli::OpenClosedStandardDescriptors();
  const std::vector<std::string> args(argv + 1, argv + argc);
  return addrconv::cli::RunCli(args, 0, 1, 2);
}
