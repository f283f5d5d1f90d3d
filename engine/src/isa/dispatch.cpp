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
constexpr CpuFeature kAvx512Vbmi2Needs[] = {kAvx512F, kAvx512Bw, kAvx512Vl, kAvx512Dq,
                                            kAvx512Vbmi2, kBmi, kBmi2, kPopcnt};

// The only questions to the processor in the engine.
bool CpuHas(CpuFeature feature) {
#if defined(__x86_64__)
  switch (feature) {
    case kPopcnt:
      return __builtin_cpu_supports("popcnt");
    case kBmi:
      return __builtin_cpu_supports("bmi");
    case kBmi2:
      return __builtin_cpu_supports("bmi2");
    case kAvx2:
      return __builtin_cpu_supports("avx2");
    case kAvx512F:
      return __builtin_cpu_supports("avx512f");
    case kAvx512Bw:
      return __builtin_cpu_supports("avx512bw");
    case kAvx512Vl:
      return __builtin_cpu_supports("avx512vl");
    case kAvx512Dq:
      return __builtin_cpu_supports("avx512dq");
    case kAvx512Vbmi2:
      return __builtin_cpu_supports("avx512vbmi2");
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
    case kPopcnt:
      return "popcnt";
    case kBmi:
      return "bmi";
    case kBmi2:
      return "bmi2";
    case kAvx2:
      return "avx2";
    case kAvx512F:
      return "avx512f";
    case kAvx512Bw:
      return "avx512bw";
    case kAvx512Vl:
      return "avx512vl";
    case kAvx512Dq:
      return "avx512dq";
    case kAvx512Vbmi2:
      return "avx512vbmi2";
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
  const ScanKernel kernel = !built_in         ? ScanKernel::kProgram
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

}  // namespace addrconv::internal
