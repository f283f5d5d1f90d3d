#include <malloc.h>

#include <string>
#include <vector>

#include "FileIo.h"
#include "RunCli.h"

int main(int argc, char** argv) {
  // Before anything opens a file that could take a closed descriptor's place.
  addrconv::cli::OpenClosedStandardDescriptors();
  // Buffers for lines longer than a block are allocated by one thread and
  // freed by another. Above this size they go straight back to the system;
  // otherwise each thread's arena would keep the largest it ever freed, and
  // memory would grow with jobs times the longest line.
  mallopt(M_MMAP_THRESHOLD, 5 << 18);  // 1.25 MiB, just above a block
  const std::vector<std::string> args(argv + 1, argv + argc);
  return addrconv::cli::RunCli(args, 0, 1, 2);
}
