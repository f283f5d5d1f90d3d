// The one place that asks the processor what it can run. The engine's vector
// code lives in one folder per instruction set (isa/avx2, isa/avx512), each
// compiled with its own target flags; this dispatcher says which of those
// paths this processor runs, lets ADDRCONV_SCAN force one, and hands out
// each path's kernels. Everything else in the engine asks here.
//
// Shared by files of every target flag: declarations and plain data only
// (see vector.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "isa/vector.h"

namespace addrconv::internal {

// Which implementation of the single scan and the well-formedness check
// runs. The scalar one is the reference that every other must equal byte
// for byte. With the built-in tables, every vector path runs a scan of its
// own (isa/generic/hashed.h) where the processor has BMI2; it gathers its
// output with pext, on AVX-512 with or without VBMI2 alike.
enum class ScanPath : std::uint8_t {
  kScalar,
  kAvx2,
  // AVX-512 (F, BW), compacting the output through 32-bit lanes.
  kAvx512,
  // AVX-512 with VBMI2, which compacts bytes in one instruction.
  kAvx512Vbmi2,
};

// Every path, from the plainest to the widest.
inline constexpr ScanPath kScanPaths[] = {ScanPath::kScalar, ScanPath::kAvx2, ScanPath::kAvx512,
                                          ScanPath::kAvx512Vbmi2};

// The processor features that the paths' code is compiled for.
enum class CpuFeature : std::uint8_t {
  kPopcnt,
  kBmi,
  kBmi2,
  kAvx2,
  kAvx512F,
  kAvx512Bw,
  kAvx512Vl,
  kAvx512Dq,
  kAvx512Vbmi2,
};

// The feature's name as the compiler's -m flag and /proc/cpuinfo spell it
// ("avx512vbmi2").
const char* CpuFeatureName(CpuFeature feature);

// What `path` needs: the features its folder is compiled for (the -m flags
// in engine/CMakeLists.txt, which must list the same). Empty for kScalar.
std::span<const CpuFeature> ScanPathNeeds(ScanPath path);

// The features of ScanPathNeeds(path) that this processor (or its system)
// lacks, as "avx512f, avx512bw"; empty when it can run `path`. Off x86-64
// every vector path lacks all of them.
std::string MissingFeatures(ScanPath path);

// Whether this processor (and its system) can run `path`.
bool ScanPathSupported(ScanPath path);

// The path the engine takes: the best one the processor supports, or the
// one the environment variable ADDRCONV_SCAN names (scalar, avx2, avx512,
// avx512vbmi2) when the processor supports it, else the best below it.
// Read once per process.
ScanPath DefaultScanPath();

// "scalar", "avx2", "avx512", "avx512vbmi2": the names ADDRCONV_SCAN takes.
const char* ScanPathName(ScanPath path);

// The vector scan of `path` for a program of that path (`built_in`: the
// built-in tables' one, which each path has compiled in), or nullptr for
// kScalar and for a path this processor cannot run.
VectorScanFunction VectorScanFor(ScanPath path, bool big5, bool built_in);

// The vector check of whole windows on `path` for Big5 or UTF-8, or nullptr
// for kScalar and for a path this processor cannot run.
WellFormedPrefixFunction WellFormedPrefixFor(ScanPath path, bool big5);

// The reading's marks on `path` for Big5 or UTF-8, or nullptr for kScalar
// and for a path this processor cannot run.
ReadingMarksFunction ReadingMarksFor(ScanPath path, bool big5);

}  // namespace addrconv::internal
