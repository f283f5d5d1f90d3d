#include <string>
#include <vector>

#include "RunCli.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return addrconv::cli::RunCli(args, 0, 1, 2);
}
