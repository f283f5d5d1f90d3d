// The vector paths as a test parameter: a test of one runs where this
// processor has what the path needs, and otherwise skips, naming the
// features it lacks.
#pragma once

#include <gtest/gtest.h>

#include "isa/dispatch.h"

namespace addrconv::testing {

class OnEachVectorPath : public ::testing::TestWithParam<internal::ScanPath> {
 protected:
  void SetUp() override {
    const internal::ScanPath path = GetParam();
    if (!internal::ScanPathSupported(path)) {
      GTEST_SKIP() << "this processor lacks " << internal::MissingFeatures(path) << " for the "
                   << internal::ScanPathName(path) << " path";
    }
  }
};

inline const auto kVectorPaths =
    ::testing::Values(internal::ScanPath::kAvx2, internal::ScanPath::kAvx512,
                      internal::ScanPath::kAvx512Vbmi2);

inline std::string VectorPathName(const ::testing::TestParamInfo<internal::ScanPath>& info) {
  return internal::ScanPathName(info.param);
}

}  // namespace addrconv::testing
