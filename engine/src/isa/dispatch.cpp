#include "isa/dispatch.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace addrconv::internal {
namespace {

using enum CpuFeature;

// What each path's folder is compiled for (engine/CMakeLists.txt).
constexpr CpuFeature kAvx2Needs[] = {kAvx2, kBmi, kPopcnt};
constexpr CpuFeature kAvx512Needs[] = {kAvx512F, kAvx512Bw, kAvx512Vl, kAvx512Dq, kBmi, kPopcnt};
constexpr CpuFeature kAvx512Vbmi2Needs[] = {kAvx512F,     kAvx512Bw, kAvx512Vl, kAvx512Dq,
                                            kAvx512Vbmi2, kBmi,      kBmi2,     kPopcnt};

// Each feature with its name, which __builtin_cpu_supports takes only as a
// literal: written once here for both.
#define ADDRCONV_CPU_FEATURES(X) \
  X(kPopcnt, "popcnt")           \
  X(kBmi, "bmi")                 \
  X(kBmi2, "bmi2")               \
  X(kAvx2, "avx2")               \
  X(kAvx512F, "avx512f")         \
  X(kAvx512Bw, "avx512bw")       \
  X(kAvx512Vl, "avx512vl")       \
  X(kAvx512Dq, "avx512dq")       \
  X(kAvx512Vbmi2, "avx512vbmi2")

// The only questions to the processor in the engine.
bool CpuHas(CpuFeature feature) {
#if defined(__x86_64__)
  switch (feature) {
#define ADDRCONV_CPU_HAS(feature, name) \
  case feature:                         \
    return __builtin_cpu_supports(name);
    ADDRCONV_CPU_FEATURES(ADDRCONV_CPU_HAS)
#undef ADDRCONV_CPU_HAS
  }
#else
  // The vector paths are x86-64 code; elsewhere only the scalar one exists.
  (void)feature;
#endif
  return false;
}

// The built-in tables' hashed scan gathers its output with pext: BMI2 on
// top of what the path needs (the VBMI2 path has it already).
bool HashedScanRuns() {
  static const bool bmi2 = CpuHas(kBmi2);
  return bmi2;
}

}  // namespace

const char* CpuFeatureName(CpuFeature feature) {
  switch (feature) {
#define ADDRCONV_CPU_NAME(feature, name) \
  case feature:                          \
    return name;
    ADDRCONV_CPU_FEATURES(ADDRCONV_CPU_NAME)
#undef ADDRCONV_CPU_NAME
  }
  return "?";
}

std::span<const CpuFeature> ScanPathNeeds(ScanPath path) {
  switch (path) {
    case ScanPath::kScalar:
      break;
    case ScanPath::kAvx2:
      return kAvx2Needs;
    case ScanPath::kAvx512:
      return kAvx512Needs;
    case ScanPath::kAvx512Vbmi2:
      return kAvx512Vbmi2Needs;
  }
  return {};
}

std::string MissingFeatures(ScanPath path) {
  std::string missing;
  for (CpuFeature feature : ScanPathNeeds(path)) {
    if (CpuHas(feature)) continue;
    if (!missing.empty()) missing += ", ";
    missing += CpuFeatureName(feature);
  }
  return missing;
}

bool ScanPathSupported(ScanPath path) {
  static const std::array<bool, std::size(kScanPaths)> supported = [] {
    std::array<bool, std::size(kScanPaths)> all{};
    for (ScanPath p : kScanPaths) all[static_cast<std::size_t>(p)] = MissingFeatures(p).empty();
    return all;
  }();
  return supported[static_cast<std::size_t>(path)];
}

const char* ScanPathName(ScanPath path) {
  switch (path) {
    case ScanPath::kScalar:
      return "scalar";
    case ScanPath::kAvx2:
      return "avx2";
    case ScanPath::kAvx512:
      return "avx512";
    case ScanPath::kAvx512Vbmi2:
      return "avx512vbmi2";
  }
  return "?";
}

ScanPath DefaultScanPath() {
  static const ScanPath path = [] {
    std::size_t wanted = std::size(kScanPaths) - 1;
    if (const char* name = std::getenv("ADDRCONV_SCAN")) {
      for (std::size_t i = 0; i < std::size(kScanPaths); ++i) {
        if (std::strcmp(name, ScanPathName(kScanPaths[i])) == 0) wanted = i;
      }
    }
    while (wanted > 0 && !ScanPathSupported(kScanPaths[wanted])) --wanted;
    return kScanPaths[wanted];
  }();
  return path;
}

VectorScanFunction VectorScanFor(ScanPath path, bool big5, bool built_in) {
  if (path == ScanPath::kScalar || !ScanPathSupported(path)) return nullptr;
  const ScanKernel kernel = !built_in ? ScanKernel::kProgram
                            : path == ScanPath::kAvx512Vbmi2 || HashedScanRuns()
                                ? ScanKernel::kHashed
                                : ScanKernel::kBuiltIn;
#if defined(__x86_64__)
  if (path == ScanPath::kAvx2) return Avx2ScanFor(big5, kernel);
  return Avx512ScanFor(big5, path == ScanPath::kAvx512Vbmi2, kernel);
#else
  (void)big5;
  (void)kernel;
  return nullptr;
#endif
}

WellFormedPrefixFunction WellFormedPrefixFor(ScanPath path, bool big5) {
  if (path == ScanPath::kScalar || !ScanPathSupported(path)) return nullptr;
#if defined(__x86_64__)
  return path == ScanPath::kAvx2 ? Avx2WellFormedPrefix(big5) : Avx512WellFormedPrefix(big5);
#else
  (void)big5;
  return nullptr;
#endif
}

ReadingMarksFunction ReadingMarksFor(ScanPath path, bool big5) {
  // The AVX2 kernel serves the AVX-512 paths too: its lookups are byte
  // shuffles of 32-byte rows, which wider registers do not make fewer.
  if (path == ScanPath::kScalar || !ScanPathSupported(path) ||
      !ScanPathSupported(ScanPath::kAvx2)) {
    return nullptr;
  }
#if defined(__x86_64__)
  return Avx2ReadingMarks(big5);
#else
  (void)big5;
  return nullptr;
#endif
}

}  // namespace addrconv::internal
