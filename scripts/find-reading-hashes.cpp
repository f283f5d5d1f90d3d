// Finds the nibble tables of engine/src/isa/generic/reading_hashes.h for the
// characters of reading_chars.h, to paste there when a character is added:
// the compiler only checks them, a search would pass its limits. Build and
// run from the repository's root (UTF-8, with one slot or so to spare, takes
// a minute or two; another seed may find one sooner):
//   g++ -std=c++20 -O2 -Iengine/include -Iengine/src -o /tmp/find-reading-hashes
//       scripts/find-reading-hashes.cpp && /tmp/find-reading-hashes [seed]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string_view>
#include <vector>

#include "reading/reading_chars.h"

namespace {

using addrconv::internal::kReadingChars;
using addrconv::internal::ReadingKind;

// hash = free + first[a] + second[b] (mod 256), as MakeReadingTable has it.
struct Key {
  int free, a, b;
};

std::vector<Key> KeysOf(bool big5) {
  std::set<std::string_view> seen;  // UTF-8 meets 十 and 卅 twice
  std::vector<Key> keys;
  for (const auto& c : kReadingChars) {
    const std::string_view s = big5 ? c.big5 : c.utf8;
    if (c.kind == ReadingKind::kAsciiDigit || c.kind == ReadingKind::kWideDigit) continue;
    if (s.size() < 2 || !seen.insert(s).second) continue;
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    keys.push_back(big5 ? Key{b(0), b(1) % 16, b(1) / 16} : Key{b(1), b(0) % 16, b(2) % 16});
  }
  return keys;
}

// Simulated annealing over the 32 entries, the cost being the keys that
// share a slot or fall outside the 64, with a restart when it cools unsolved.
bool Search(const std::vector<Key>& keys, std::mt19937_64& rng, int (&p)[32]) {
  const auto penalty = [](int slot, int count) {
    return slot < 64 ? (count > 1 ? count - 1 : 0) : count;
  };
  for (int restart = 0; restart < 100000; ++restart) {
    for (int& x : p) x = static_cast<int>(rng() % 256);
    int count[256] = {};
    std::vector<int> hash(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      hash[i] = (keys[i].free + p[keys[i].a] + p[16 + keys[i].b]) & 255;
      ++count[hash[i]];
    }
    int cost = 0;
    for (int s = 0; s < 256; ++s) cost += penalty(s, count[s]);
    constexpr long kSteps = 4000000;
    std::vector<std::size_t> moved;
    for (long step = 0; step < kSteps && cost > 0; ++step) {
      const double temperature = 2.0 * std::pow(0.025, static_cast<double>(step) / kSteps);
      const int k = static_cast<int>(rng() % 32);
      // Half the moves jump anywhere, half step a little.
      const int step_by = static_cast<int>(1 + rng() % 4) * ((rng() & 1) ? 1 : -1);
      const int value = (rng() & 1) ? static_cast<int>(rng() % 256) : (p[k] + step_by) & 255;
      const int delta = (value - p[k]) & 255;
      moved.clear();
      for (std::size_t i = 0; i < keys.size(); ++i) {
        if (k < 16 ? keys[i].a == k : keys[i].b == k - 16) moved.push_back(i);
      }
      int next = cost;
      for (std::size_t i : moved) {
        const int s = hash[i];
        next += penalty(s, count[s] - 1) - penalty(s, count[s]);
        --count[s];
      }
      for (std::size_t i : moved) {
        const int s = (hash[i] + delta) & 255;
        next += penalty(s, count[s] + 1) - penalty(s, count[s]);
        ++count[s];
      }
      if (next <= cost || std::exp((cost - next) / temperature) > (rng() % 1000000) / 1e6) {
        for (std::size_t i : moved) hash[i] = (hash[i] + delta) & 255;
        p[k] = value;
        cost = next;
      } else {
        for (std::size_t i : moved) --count[(hash[i] + delta) & 255];
        for (std::size_t i : moved) ++count[hash[i]];
      }
    }
    if (cost == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::mt19937_64 rng(argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1);
  for (const bool big5 : {false, true}) {
    const std::vector<Key> keys = KeysOf(big5);
    int p[32];
    if (keys.size() > 64 || !Search(keys, rng, p)) {
      std::fprintf(stderr, "no table for the %zu %s characters\n", keys.size(),
                   big5 ? "Big5" : "UTF-8");
      return 1;
    }
    std::printf("%s (%zu characters):\n  {", big5 ? "kReadingTableBig5" : "kReadingTableUtf8",
                keys.size());
    for (int i = 0; i < 32; ++i)
      std::printf("%d%s", p[i], i == 15 ? "},\n  {" : i == 31 ? "}\n" : ", ");
  }
  return 0;
}
