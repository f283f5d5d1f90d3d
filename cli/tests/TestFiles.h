// Files and directories for tests that run the filter on real files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "TestText.h"

namespace addrconv::testing {

std::string ReadFile(const std::filesystem::path& path);
// Fails the calling test when the file cannot be written.
void WriteFile(const std::filesystem::path& path, std::string_view text);
// The names in `dir`, sorted.
std::vector<std::string> DirectoryEntries(const std::filesystem::path& dir);

// The byte-order mark of UTF-16LE or UTF-16BE (the text itself: ToUtf16 in
// TestText.h).
std::string Utf16Bom(bool big = false);

// A fresh directory under the system's temporary directory, removed with all
// it holds, read-only subdirectories included, when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace addrconv::testing
