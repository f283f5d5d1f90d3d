/*
 * Reads and writes whole files as raw bytes, lists directories, and gives each test a scratch
 * directory that lasts as long as its TempDir object.
 */
#include "TestFiles.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace addrconv::testing {

namespace fs = std::filesystem;

std::string Utf16Bom(bool big) { return big ? "\xFE\xFF" : "\xFF\xFE"; }

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, std::string_view text) {
  std::ofstream file(path, std::ios::binary);
  file.write(text.data(), static_cast<std::streamsize>(text.size()));
  ASSERT_TRUE(file.good()) << path;
}

std::vector<std::string> DirectoryEntries(const fs::path& dir) {
  std::vector<std::string> names;
  // Iteration order is unspecified, hence the sort below.
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TempDir::TempDir() {
  std::string path = (fs::temp_directory_path() / "addrconv-test.XXXXXX").string();
  // mkdtemp overwrites the six X's in place, so path then holds the real name.
  if (::mkdtemp(path.data()) == nullptr) std::abort();
  path_ = path;
}

TempDir::~TempDir() {
  // Tests take write permission away from directories; give it back so that
  // everything can go.
  std::error_code ignored;
  fs::permissions(path_, fs::perms::all, ignored);
  for (const auto& entry : fs::recursive_directory_iterator(path_, ignored)) {
    // The iterator enters a directory only on its next increment, after this line has made it
    // readable.
    if (entry.is_directory(ignored)) fs::permissions(entry.path(), fs::perms::all, ignored);
  }
  fs::remove_all(path_, ignored);
}

}  // namespace addrconv::testing
