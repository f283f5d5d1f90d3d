// The dispatcher (isa/dispatch.h): what it says this processor runs, and
// that converters take the path ADDRCONV_SCAN forces.
#include "isa/dispatch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "addrconv/tables.h"
#include "scan/single_scan.h"

namespace addrconv {
namespace {

using internal::ScanPath;

// A path runs exactly where nothing it needs is missing, and then every
// kernel it hands out exists; the scalar path needs nothing and always runs.
TEST(DispatchTest, HandsOutKernelsExactlyForThePathsThisProcessorRuns) {
  EXPECT_TRUE(internal::ScanPathNeeds(ScanPath::kScalar).empty());
  EXPECT_TRUE(internal::ScanPathSupported(ScanPath::kScalar));
  EXPECT_TRUE(internal::ScanPathSupported(internal::DefaultScanPath()));
  for (ScanPath path : internal::kScanPaths) {
    SCOPED_TRACE(internal::ScanPathName(path));
    const bool supported = internal::ScanPathSupported(path);
    EXPECT_EQ(internal::MissingFeatures(path).empty(), supported)
        << "missing: " << internal::MissingFeatures(path);
    const bool vector = path != ScanPath::kScalar;
    if (vector) {
      EXPECT_FALSE(internal::ScanPathNeeds(path).empty());
    }
    for (bool big5 : {false, true}) {
      for (bool built_in : {false, true}) {
        EXPECT_EQ(internal::VectorScanFor(path, big5, built_in) != nullptr, vector && supported);
      }
      EXPECT_EQ(internal::WellFormedPrefixFor(path, big5) != nullptr, vector && supported);
    }
  }
}

// ADDRCONV_SCAN forces the path that converters take, so that the whole test
// program can run once per path.
TEST(DispatchTest, EnvironmentChoosesThePath) {
  const char* forced = std::getenv("ADDRCONV_SCAN");
  if (forced == nullptr) GTEST_SKIP() << "ADDRCONV_SCAN is not set";
  const ScanPath* named = nullptr;
  for (const ScanPath& path : internal::kScanPaths) {
    if (std::string_view(internal::ScanPathName(path)) == forced) named = &path;
  }
  ASSERT_NE(named, nullptr) << "ADDRCONV_SCAN=" << forced << " names no path";
  const ScanPath path = internal::DefaultScanPath();
  if (path != *named) {
    ASSERT_FALSE(internal::ScanPathSupported(*named));
    ASSERT_LT(path, *named);
    GTEST_SKIP() << "this processor lacks " << internal::MissingFeatures(*named) << " for the "
                 << forced << " path; " << internal::ScanPathName(path) << " runs instead";
  }
  const internal::SingleScan scan(BuiltInTables(Encoding::kUtf8), Encoding::kUtf8,
                                  {coReplaceAll});
  EXPECT_EQ(scan.path(), path);
}

}  // namespace
}  // namespace addrconv
