// Writes the deterministic address corpus to standard output, for measuring
// the filter on files: addrconv-corpus COUNT [utf-8|big5] [SEED]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Corpus.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: addrconv-corpus COUNT [utf-8|big5] [SEED]\n");
    return 2;
  }
  const std::size_t count = std::strtoull(argv[1], nullptr, 10);
  const bool big5 = argc > 2 && std::strcmp(argv[2], "big5") == 0;
  const auto seed = argc > 3 ? static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 1u;
  // In blocks, so that a corpus of millions of lines needs little memory.
  constexpr std::size_t kBlock = 10'000;
  for (std::size_t done = 0, block = 0; done < count; done += kBlock, ++block) {
    const std::size_t n = count - done < kBlock ? count - done : kBlock;
    const std::string text = addrconv::bench::AddressCorpus(
        n, big5 ? addrconv::Encoding::kBig5 : addrconv::Encoding::kUtf8,
        seed + static_cast<std::uint32_t>(block));
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
